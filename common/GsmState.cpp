/*
 * Wraps libgsm's create, option, encode, decode and destroy calls for one state, which a move
 * hands on and the destructor frees once.
 */
#include "common/GsmState.h"

#include <gsm.h>

#include <utility>

GsmState::GsmState(bool microsoftPacking) : state_(gsm_create())
{
    // A failed gsm_create leaves the state null, so the option is skipped and Valid reports false.
    if (state_ && microsoftPacking) {
        int one = 1;
        gsm_option(state_, GSM_OPT_WAV49, &one);
    }
}

GsmState::~GsmState()
{
    if (state_)
        gsm_destroy(state_);
}

GsmState::GsmState(GsmState&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

GsmState& GsmState::operator=(GsmState&& other) noexcept
{
    // A move onto itself is skipped, since destroying first would free the state it then takes
    // back.
    if (this != &other) {
        if (state_)
            gsm_destroy(state_);
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

void GsmState::EncodeFrame(const int16_t* samples, uint8_t* frame)
{
    gsm_encode(state_, const_cast<gsm_signal*>(samples), frame);
}

bool GsmState::DecodeFrame(const uint8_t* frame, int16_t* samples)
{
    return gsm_decode(state_, const_cast<gsm_byte*>(frame), samples) == 0;
}

void GsmState::EncodeBlock(const int16_t* samples, uint8_t* block)
{
    // The first call writes 32.5 bytes; the second continues at byte 32.
    gsm_encode(state_, const_cast<gsm_signal*>(samples), block);
    gsm_encode(state_, const_cast<gsm_signal*>(samples + kFrameSamples), block + 32);
}

bool GsmState::DecodeBlock(const uint8_t* block, int16_t* samples)
{
    bool first = gsm_decode(state_, const_cast<gsm_byte*>(block), samples) == 0;
    // The second frame is read from byte 33, not 32 where the encoder wrote it, and it is decoded
    // even when the first frame fails.
    bool second = gsm_decode(state_, const_cast<gsm_byte*>(block + 33), samples + kFrameSamples) == 0;
    return first && second;
}
