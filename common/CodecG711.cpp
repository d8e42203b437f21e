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

uint8_t LinearToALaw(int16_t sample)
{
    static constexpr std::array<int, 8> kEnds{0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int value = sample >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int seg = SegmentOf(value, kEnds);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = (seg << 4) | ((seg < 2 ? value >> 1 : value >> seg) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

int16_t ALawToLinear(uint8_t code)
{
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    t += seg == 0 ? 8 : 0x108;
    if (seg > 1)
        t <<= seg - 1;
    return static_cast<int16_t>((a & 0x80) ? t : -t);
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
