#pragma once
// IMA ADPCM (recording format 17): 256-byte mono blocks of 504 samples. The block's
// initial predictor seeds the decoder and is not itself an output sample. Recordings are
// decoded only; WAV export encodes the standard blocks of 505 samples, whose first sample
// is the header's predictor.
#include <vector>

#include "common/Codec.h"

class CodecIntelADPCM : public Codec
{
public:
    static constexpr size_t kBlockBytes = 256;
    static constexpr size_t kBlockSamples = 504;

    const char* GetName() const override { return "IMAADPCI"; }
    uint8_t GetPayloadType() const override { return 255; }
    double GetSampleRate() const override { return 8000.0; }
    int GetBitsPerSample() const override { return 8; }
    size_t GetBlockSize() const override { return kBlockBytes; }
    size_t GetSamplesPerBlock() const override { return kBlockSamples; }

    bool Decode(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, int16_t* dst) override;
    bool Encode(size_t& srcSamples, const int16_t* src, size_t& dstBytes, uint8_t* dst) override;
    bool DecodeFloat(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, float* dst) override;
    bool EncodeFloat(size_t& srcSamples, const float* src, size_t& dstBytes, uint8_t* dst) override;

    static constexpr size_t kWavBlockSamples = 505;

    // One block into 504 samples.
    static void DecodeBlock(const uint8_t* block, int16_t* samples);
    // 505 samples into one block; the step index carries from block to block (start at 0).
    static void EncodeBlock(const int16_t* samples, uint8_t* block, int& stepIndex);
    // Whole blocks of 505 samples, the last one completed with silence; false for none.
    static bool EncodeWav(const int16_t* samples, size_t count, std::vector<uint8_t>& data);
};
