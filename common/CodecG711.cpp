#include "common/CodecG711.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

int SegmentOf(int value, const std::array<int, 8>& ends)
{
    for (int i = 0; i < 8; ++i)
        if (value <= ends[static_cast<size_t>(i)])
            return i;
    return 8;
}

} // namespace

namespace {

// ITU-T G.711 A-law of a 13-bit linear value (sample >> 3).
constexpr uint8_t EncodeALaw13(int value)
{
    uint8_t mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    for (int limit = 0x1F; segment < 8 && value > limit; limit = (limit << 1) | 1)
        ++segment;
    if (segment >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int mantissa = segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

constexpr int16_t DecodeALaw(uint8_t code)
{
    int a = code ^ 0x55;
    int mantissa = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    int value = segment == 0 ? mantissa + 8 : (mantissa + 0x108) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) ? value : -value);
}

// The lowest bit of the 13-bit value never reaches an A-law code, so 12 bits index the
// encoder: the sample's bits (as unsigned) shifted right by 4.
constexpr std::array<uint8_t, 4096> kALawEncoder = [] {
    std::array<uint8_t, 4096> t{};
    for (int i = 0; i < 4096; ++i)
        t[static_cast<size_t>(i)] = EncodeALaw13(static_cast<int16_t>(static_cast<uint16_t>(i << 4)) >> 3);
    return t;
}();

constexpr std::array<int16_t, 256> kALawDecoder = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = DecodeALaw(static_cast<uint8_t>(i));
    return t;
}();

static_assert(kALawEncoder[0] == 0xD5 && kALawEncoder[4095] == 0x55);
static_assert(kALawDecoder[0xD5] == 8 && kALawDecoder[0x55] == -8 && kALawDecoder[0xAA] == 32256 &&
              kALawDecoder[0x2A] == -32256);

} // namespace

uint8_t LinearToALaw(int16_t sample)
{
    return kALawEncoder[static_cast<uint16_t>(sample) >> 4];
}

int16_t ALawToLinear(uint8_t code)
{
    return kALawDecoder[code];
}

void LinearToALaw(const int16_t* samples, uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = kALawEncoder[static_cast<uint16_t>(samples[i]) >> 4];
}

void ALawToLinear(const uint8_t* bytes, int16_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = kALawDecoder[bytes[i]];
}

uint8_t LinearToMuLaw(int16_t sample)
{
    static constexpr std::array<int, 8> kEnds{0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    int value = sample >> 2;
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    value = std::min(value, 8159) + (0x84 >> 2);
    int seg = SegmentOf(value, kEnds);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

int16_t MuLawToLinear(uint8_t code)
{
    int u = static_cast<uint8_t>(~code);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

bool CodecG711::Decode(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, int16_t* dst)
{
    size_t n = std::min(srcBytes, dstSamples);
    for (size_t i = 0; i < n; ++i)
        dst[i] = tables_.expand[src[i]];
    srcBytes = dstSamples = n;
    return true;
}

bool CodecG711::Encode(size_t& srcSamples, const int16_t* src, size_t& dstBytes, uint8_t* dst)
{
    size_t n = std::min(srcSamples, dstBytes);
    const int half = 1 << (tables_.indexBits - 1);
    for (size_t i = 0; i < n; ++i)
        dst[i] = tables_.compress[(src[i] >> tables_.shift) + half];
    srcSamples = dstBytes = n;
    return true;
}

bool CodecG711::DecodeFloat(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, float* dst)
{
    size_t n = std::min(srcBytes, dstSamples);
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(tables_.expand[src[i]]) / tables_.floatScale;
    srcBytes = dstSamples = n;
    return true;
}

bool CodecG711::EncodeFloat(size_t& srcSamples, const float* src, size_t& dstBytes, uint8_t* dst)
{
    size_t n = std::min(srcSamples, dstBytes);
    const int half = 1 << (tables_.indexBits - 1);
    const double limit = 2.0 * half - 1.0;
    for (size_t i = 0; i < n; ++i) {
        double index = std::floor(static_cast<double>(src[i]) * half + 0.5) + half;
        if (!(index >= 0.0))
            index = 0.0; // also catches NaN
        dst[i] = tables_.compress[static_cast<size_t>(std::min(index, limit))];
    }
    srcSamples = dstBytes = n;
    return true;
}
