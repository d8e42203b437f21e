#pragma once
// GSM 06.10 full rate (recording format 49) in plain 33-byte frames, 160 samples each.
// One libgsm state decodes and encodes, so a file's frames must pass through in order to
// give the continuous signal. A frame with a wrong signature is skipped: the output is
// then 160 samples shorter.
#include "common/Codec.h"
#include "common/GsmState.h"

class CodecGSM610 : public Codec
{
public:
    CodecGSM610() = default;

    const char* GetName() const override { return "GSM.610"; }
    uint8_t GetPayloadType() const override { return 255; }
    double GetSampleRate() const override { return 8000.0; }
    int GetBitsPerSample() const override { return 8; }
    size_t GetBlockSize() const override { return GsmState::kFrameBytes; }
    size_t GetSamplesPerBlock() const override { return GsmState::kFrameSamples; }

    bool Decode(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, int16_t* dst) override;
    bool Encode(size_t& srcSamples, const int16_t* src, size_t& dstBytes, uint8_t* dst) override;
    bool DecodeFloat(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, float* dst) override;
    bool EncodeFloat(size_t& srcSamples, const float* src, size_t& dstBytes, uint8_t* dst) override;

    bool HasState() const { return state_.Valid(); }

private:
    GsmState state_;
};
