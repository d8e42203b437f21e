#pragma once
// G.711 A-law and µ-law, one table lookup per sample in each direction. The compression
// tables are indexed by the top bits of the sample (A-law: 13, µ-law: 14), which is all
// the resolution either coding has.
#include "common/Codec.h"

class CodecG711 : public Codec
{
public:
    uint8_t GetPayloadType() const override { return payloadType_; }
    double GetSampleRate() const override { return 8000.0; }
    int GetBitsPerSample() const override { return 8; }
    size_t GetBlockSize() const override { return 1; }
    size_t GetSamplesPerBlock() const override { return 1; }

    bool Decode(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, int16_t* dst) override;
    bool Encode(size_t& srcSamples, const int16_t* src, size_t& dstBytes, uint8_t* dst) override;
    bool DecodeFloat(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, float* dst) override;
    bool EncodeFloat(size_t& srcSamples, const float* src, size_t& dstBytes, uint8_t* dst) override;

protected:
    struct Tables
    {
        const int16_t* expand;   // 256 entries
        const uint8_t* compress; // 1 << indexBits entries
        int shift;               // sample >> shift, + half the table = index
        int indexBits;
        float floatScale; // largest magnitude of the coding
    };
    CodecG711(uint8_t payloadType, const Tables& tables) : payloadType_(payloadType), tables_(tables) {}

private:
    uint8_t payloadType_;
    Tables tables_;
};

// The ITU-T G.711 conversions the tables are built from, for other users of the coding.
uint8_t LinearToALaw(int16_t sample);
int16_t ALawToLinear(uint8_t code);
// Block forms, beside the tables so that each sample is one lookup and no call.
void LinearToALaw(const int16_t* samples, uint8_t* out, int count);
void ALawToLinear(const uint8_t* bytes, int16_t* out, int count);
uint8_t LinearToMuLaw(int16_t sample);
int16_t MuLawToLinear(uint8_t code);
