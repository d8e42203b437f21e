#pragma once
// The audio codings a recording may hold, behind one interface. Every operation works on
// whole blocks only; both counts are in-out (source consumed, destination produced).
// Codecs never throw: an operation a coding cannot do returns false. Samples are 16-bit
// linear at 8000 Hz.
#include <cstddef>
#include <cstdint>
#include <memory>

class Codec
{
public:
    virtual ~Codec() = default;

    virtual const char* GetName() const = 0;
    virtual uint8_t GetPayloadType() const = 0; // 255 when the coding has none here
    virtual double GetSampleRate() const = 0;
    virtual int GetBitsPerSample() const = 0;
    virtual size_t GetBlockSize() const = 0; // bytes per block
    virtual size_t GetSamplesPerBlock() const = 0;

    virtual bool Decode(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, int16_t* dst) = 0;
    virtual bool Encode(size_t& srcSamples, const int16_t* src, size_t& dstBytes, uint8_t* dst) = 0;
    virtual bool DecodeFloat(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, float* dst) = 0;
    virtual bool EncodeFloat(size_t& srcSamples, const float* src, size_t& dstBytes, uint8_t* dst) = 0;
};

// Recording format numbers (the header's "format").
enum CodecFormat : int {
    kFormatALaw = 6,
    kFormatMuLaw = 7,
    kFormatImaAdpcm = 17,
    kFormatGsm610 = 49,
};
