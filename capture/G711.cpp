#include "capture/G711.h"

#include <array>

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

constexpr std::array<uint8_t, 4096> kEncoder = [] {
    std::array<uint8_t, 4096> t{};
    for (int i = 0; i < 4096; ++i) {
        int sample = static_cast<int16_t>(static_cast<uint16_t>(i << 4));
        t[i] = EncodeALaw13(sample >> 3);
    }
    return t;
}();

constexpr std::array<int16_t, 256> kDecoder = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = DecodeALaw(static_cast<uint8_t>(i));
    return t;
}();

static_assert(kEncoder[0] == 0xD5 && kEncoder[4095] == 0x55);
static_assert(kDecoder[0xD5] == 8 && kDecoder[0x55] == -8 && kDecoder[0xAA] == 32256 &&
              kDecoder[0x2A] == -32256);

} // namespace

uint8_t LinearToALaw(int16_t sample)
{
    return kEncoder[static_cast<uint16_t>(sample) >> 4];
}

int16_t ALawToLinear(uint8_t alaw)
{
    return kDecoder[alaw];
}

void LinearToALaw(const int16_t* samples, uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = LinearToALaw(samples[i]);
}

void ALawToLinear(const uint8_t* bytes, int16_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = kDecoder[bytes[i]];
}
