#pragma once
// GSM 06.10 full-rate frames (33 bytes, 160 samples each) through the shared libgsm owner.
#include "capture/AudioDecoder.h"
#include "common/GsmState.h"

class GSMDecoder : public AudioDecoder
{
public:
    bool IsValid() const { return state_.Valid(); }
    // A payload that is not a whole number of frames decodes to nothing.
    size_t Decode(std::span<const uint8_t> payload, std::span<int16_t> out) override;

private:
    GsmState state_;
};
