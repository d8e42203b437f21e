#pragma once
// Move-only owner of one SpeexDSP resampler (one channel, quality 10) that brings a
// stream's decoded audio to 8000 Hz. Created on first use; the rates are fixed from then on.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

struct SpeexResamplerState_;

class Resampler
{
public:
    static constexpr int kQuality = 10;

    Resampler() = default;
    ~Resampler();
    Resampler(Resampler&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Resampler& operator=(Resampler&& other) noexcept;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool IsCreated() const { return state_ != nullptr; }
    // Converts input at inputRate to outputRate into output; returns the samples
    // produced. Logs when the resampler left input unconsumed (output too short).
    size_t Process(std::span<const int16_t> input, int inputRate, int outputRate, std::span<int16_t> output);

private:
    bool Create(int inputRate, int outputRate);

    SpeexResamplerState_* state_ = nullptr;
};

// The stream's rate conversion: an empty input gives an empty output.
size_t ResampleAudio(std::span<const int16_t> input, int outputRate, Resampler& resampler, int inputRate,
                     std::span<int16_t> output);
