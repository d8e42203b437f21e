#include "recorder/AudioConversions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

extern "C" {
#include <gsm.h>
}

namespace {

uint8_t G711ALawEncode(int sample)
{
    int mask = sample >= 0 ? 0xD5 : 0x55;
    int pcm = sample >= 0 ? sample >> 3 : (-sample - 1) >> 3;
    static const int kSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int seg = 0;
    while (seg < 8 && pcm > kSegEnd[seg])
        ++seg;
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int aval = seg << 4;
    aval |= seg < 2 ? (pcm >> 1) & 0xF : (pcm >> seg) & 0xF;
    return static_cast<uint8_t>(aval ^ mask);
}

int G711ALawDecode(uint8_t code)
{
    int a = code ^ 0x55;
    int t = (a & 0xF) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

uint8_t G711MuLawEncode(int sample)
{
    const int kBias = 0x84;
    int mask = 0xFF;
    int pcm = sample;
    if (pcm < 0) {
        pcm = -pcm;
        mask = 0x7F;
    }
    pcm = std::min(pcm, 32635) + kBias;
    int seg = 0;
    for (int v = pcm >> 8; v > 0 && seg < 7; v >>= 1)
        ++seg;
    int uval = (seg << 4) | ((pcm >> (seg + 3)) & 0xF);
    return static_cast<uint8_t>(uval ^ mask);
}

int G711MuLawDecode(uint8_t code)
{
    int u = ~code & 0xFF;
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

struct Tables
{
    std::array<uint8_t, 4096> alawEncode{};
    std::array<int16_t, 256> alawDecode{};
    std::array<uint8_t, 8192> mulawEncode{};
    std::array<int16_t, 256> mulawDecode{};

    Tables()
    {
        for (int i = 0; i < 4096; ++i)
            alawEncode[i] = G711ALawEncode(static_cast<int16_t>(i << 4));
        for (int i = 0; i < 8192; ++i)
            mulawEncode[i] = G711MuLawEncode(static_cast<int16_t>(i << 3));
        for (int i = 0; i < 256; ++i) {
            alawDecode[i] = static_cast<int16_t>(G711ALawDecode(static_cast<uint8_t>(i)));
            // Stretched so that the outermost codes reach ±32256 like A-law's.
            double v = G711MuLawDecode(static_cast<uint8_t>(i)) * 32256.0 / 32124.0;
            mulawDecode[i] = static_cast<int16_t>(std::lround(v));
        }
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

struct GsmDeleter
{
    void operator()(gsm_state* g) const { gsm_destroy(g); }
};

} // namespace

std::vector<uint8_t> LinearToALaw(std::span<const int16_t> samples)
{
    std::vector<uint8_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = T().alawEncode[static_cast<uint16_t>(samples[i]) >> 4];
    return out;
}

std::vector<int16_t> ALawToLinear(std::span<const uint8_t> bytes)
{
    std::vector<int16_t> out(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = T().alawDecode[bytes[i]];
    return out;
}

std::vector<uint8_t> LinearToMuLaw(std::span<const int16_t> samples)
{
    std::vector<uint8_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = T().mulawEncode[static_cast<uint16_t>(samples[i]) >> 3];
    return out;
}

std::vector<int16_t> MuLawToLinear(std::span<const uint8_t> bytes)
{
    std::vector<int16_t> out(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = T().mulawDecode[bytes[i]];
    return out;
}

size_t GsmFramesLength(size_t samples)
{
    return (samples + 159) / 160 * 33;
}

std::vector<uint8_t> EncodeGsmFrames(std::span<const int16_t> samples)
{
    std::vector<uint8_t> out(GsmFramesLength(samples.size()));
    if (out.empty())
        return out;
    std::unique_ptr<gsm_state, GsmDeleter> encoder(gsm_create());
    if (!encoder)
        return {};
    for (size_t frame = 0; frame * 160 < samples.size(); ++frame) {
        std::array<gsm_signal, 160> block{};
        size_t n = std::min<size_t>(160, samples.size() - frame * 160);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(frame * 160), n, block.begin());
        gsm_encode(encoder.get(), block.data(), out.data() + frame * 33);
    }
    return out;
}

std::vector<uint8_t> ALawToGsm(std::span<const uint8_t> bytes)
{
    return EncodeGsmFrames(ALawToLinear(bytes));
}
std::vector<uint8_t> MuLawToGsm(std::span<const uint8_t> bytes)
{
    return EncodeGsmFrames(MuLawToLinear(bytes));
}

int16_t BoostSample(int16_t sample, int factor)
{
    long v = static_cast<long>(sample) * factor;
    return static_cast<int16_t>(std::clamp<long>(v, -32767, 32767));
}
