#pragma once
// Move-only owner of one libgsm state. Plain states code the 33-byte frames that begin
// with the signature nibble 0xD; a Microsoft-packing state (WAV49) codes 65-byte blocks of
// two frames. libgsm's WAV49 encoder writes the second frame at offset 32 of the block
// while its decoder reads it at offset 33; EncodeBlock and DecodeBlock hide that.
#include <cstdint>

struct gsm_state;

class GsmState
{
public:
    static constexpr int kFrameSamples = 160;
    static constexpr int kFrameBytes = 33;
    static constexpr int kBlockSamples = 320; // Microsoft packing
    static constexpr int kBlockBytes = 65;

    explicit GsmState(bool microsoftPacking = false);
    ~GsmState();
    GsmState(GsmState&& other) noexcept;
    GsmState& operator=(GsmState&& other) noexcept;
    GsmState(const GsmState&) = delete;
    GsmState& operator=(const GsmState&) = delete;

    bool Valid() const { return state_ != nullptr; }
    // Plain frames. DecodeFrame is false for a frame the library rejects.
    void EncodeFrame(const int16_t* samples, uint8_t* frame);
    bool DecodeFrame(const uint8_t* frame, int16_t* samples);
    // Microsoft packing: 320 samples <-> 65 bytes.
    void EncodeBlock(const int16_t* samples, uint8_t* block);
    bool DecodeBlock(const uint8_t* block, int16_t* samples);

private:
    gsm_state* state_ = nullptr;
};
