#pragma once
// For the tests of tones in audio: A-law samples of a sum of tones, as a phone's audio carries
// them, and the power of one tone in linear samples.
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/CodecG711.h"

// Tones are (Hz, linear amplitude) at 8 kHz, starting at sample `offset`.
inline std::vector<uint8_t> Tones(const std::vector<std::pair<double, double>>& tones, int count,
                                  int offset = 0)
{
    constexpr double kPi = 3.14159265358979323846;
    std::vector<int16_t> pcm(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        double v = 0;
        for (const auto& [hz, amp] : tones)
            v += amp * std::sin(2 * kPi * hz * (i + offset) / 8000.0);
        pcm[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v));
    }
    std::vector<uint8_t> alaw(pcm.size());
    LinearToALaw(pcm.data(), alaw.data(), count);
    return alaw;
}

// The power of one frequency (Hz) in 8 kHz samples (Goertzel), per sample.
inline double TonePower(const std::vector<int16_t>& samples, double frequency)
{
    const double k = 2 * std::cos(2 * M_PI * frequency / 8000);
    double s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return samples.empty() ? 0 : (s1 * s1 + s2 * s2 - k * s1 * s2) / double(samples.size());
}
