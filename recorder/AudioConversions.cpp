/*
 * Converts 16-bit linear samples to and from G.711 A-law and mu-law through lookup tables built
 * once from the codec's single-sample functions. It also packs linear samples into GSM 06.10
 * frames with libgsm; the A-law and mu-law helpers decode first and then use the same encoder.
 */
#include "recorder/AudioConversions.h"

#include "common/CodecG711.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

extern "C" {
#include <gsm.h>
}

namespace {

struct Tables
{
    std::array<uint8_t, 4096> alawEncode{};
    std::array<int16_t, 256> alawDecode{};
    std::array<uint8_t, 8192> mulawEncode{};
    std::array<int16_t, 256> mulawDecode{};

    Tables()
    {
        // The A-law table is indexed by the top 12 bits of a sample's bit pattern, and i << 4
        // rebuilds a sample with those bits. As int16 the upper half of the indexes is negative:
        // index 4095 stands for -16.
        for (int i = 0; i < 4096; ++i)
            alawEncode[i] = ::LinearToALaw(static_cast<int16_t>(i << 4));
        // Mu-law keeps 13 bits, so its table is indexed by the sample shifted right by 3.
        for (int i = 0; i < 8192; ++i)
            mulawEncode[i] = ::LinearToMuLaw(static_cast<int16_t>(i << 3));
        for (int i = 0; i < 256; ++i) {
            alawDecode[i] = ::ALawToLinear(static_cast<uint8_t>(i));
            // Stretched so that the outermost codes reach ±32256 like A-law's.
            double v = ::MuLawToLinear(static_cast<uint8_t>(i)) * 32256.0 / 32124.0;
            mulawDecode[i] = static_cast<int16_t>(std::lround(v));
        }
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

} // namespace

std::vector<uint8_t> LinearToALaw(std::span<const int16_t> samples)
{
    std::vector<uint8_t> out(samples.size());
    // Casting to uint16_t before shifting turns a negative sample into a valid index: -1 becomes
    // 0xFFFF, which is index 4095.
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
    // Each frame takes 160 samples and gives 33 bytes, rounded up: 161 samples make 2 frames and
    // 66 bytes, and 0 samples give none.
    return (samples + 159) / 160 * 33;
}

GsmFrameEncoder::GsmFrameEncoder() : state_(gsm_create()) {}

GsmFrameEncoder::~GsmFrameEncoder()
{
    if (state_)
        gsm_destroy(state_);
}

std::vector<uint8_t> GsmFrameEncoder::Encode(std::span<const int16_t> samples)
{
    if (!state_)
        return {};
    std::vector<uint8_t> out(GsmFramesLength(samples.size()));
    for (size_t frame = 0; frame * 160 < samples.size(); ++frame) {
        // Zero-filled, so a short last frame is padded with silence.
        std::array<gsm_signal, 160> block{};
        size_t n = std::min<size_t>(160, samples.size() - frame * 160);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(frame * 160), n, block.begin());
        gsm_encode(state_, block.data(), out.data() + frame * 33);
    }
    return out;
}

std::vector<uint8_t> EncodeGsmFrames(std::span<const int16_t> samples)
{
    // A new encoder for each call, so no codec state carries from one call's audio into another's.
    return GsmFrameEncoder().Encode(samples);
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
    // Multiplied as long so the product cannot wrap: 20000 times 2 gives 40000, which is clamped
    // to 32767. The result never reaches -32768.
    long v = static_cast<long>(sample) * factor;
    return static_cast<int16_t>(std::clamp<long>(v, -32767, 32767));
}
