#include "capture/Resampler.h"

#include <speex/speex_resampler.h>

#include "capture/PluginLog.h"

Resampler::~Resampler()
{
    if (state_) speex_resampler_destroy(state_);
}

Resampler& Resampler::operator=(Resampler&& other) noexcept
{
    if (this != &other) {
        if (state_) speex_resampler_destroy(state_);
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

bool Resampler::Create(int inputRate, int outputRate)
{
    int error = 0;
    state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(inputRate),
                                  static_cast<spx_uint32_t>(outputRate), kQuality, &error);
    if (!state_) PluginLog().Printf("ResampleAudio: ### ERROR ### resampler initialization error: %d\n", error);
    return state_ != nullptr;
}

void Resampler::Process(std::span<const int16_t> input, int inputRate, int outputRate,
                        std::vector<int16_t>& output)
{
    output.clear();
    if (input.empty() || inputRate <= 0 || outputRate <= 0) return;
    if (!state_ && !Create(inputRate, outputRate)) return;
    output.resize(static_cast<size_t>(int64_t(outputRate) * int64_t(input.size()) / inputRate + 128));
    auto in = static_cast<spx_uint32_t>(input.size());
    auto out = static_cast<spx_uint32_t>(output.size());
    speex_resampler_process_int(state_, 0, input.data(), &in, output.data(), &out);
    output.resize(out);
    if (in != input.size())
        PluginLog().Printf("ResampleAudio: Not all Samples Processed (in=%d, Processed=%d, Out=%d)\n",
                           static_cast<int>(input.size()), static_cast<int>(in), static_cast<int>(out));
}

size_t ResampleAudio(std::span<const int16_t> input, int outputRate, Resampler& resampler,
                     int inputRate, std::vector<int16_t>& output)
{
    resampler.Process(input, inputRate, outputRate, output);
    return output.size();
}
