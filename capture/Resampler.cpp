#include "capture/Resampler.h"

#include <speex/speex_resampler.h>

#include "capture/PluginLog.h"

Resampler::~Resampler()
{
    if (state_)
        speex_resampler_destroy(state_);
}

Resampler& Resampler::operator=(Resampler&& other) noexcept
{
    if (this != &other) {
        if (state_)
            speex_resampler_destroy(state_);
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

bool Resampler::Create(int inputRate, int outputRate)
{
    int error = 0;
    state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(inputRate),
                                  static_cast<spx_uint32_t>(outputRate), kQuality, &error);
    if (!state_)
        PluginLog().Printf("ResampleAudio: ### ERROR ### resampler initialization error: %d\n", error);
    return state_ != nullptr;
}

size_t Resampler::Process(std::span<const int16_t> input, int inputRate, int outputRate,
                          std::span<int16_t> output)
{
    if (input.empty() || inputRate <= 0 || outputRate <= 0)
        return 0;
    if (!state_ && !Create(inputRate, outputRate))
        return 0;
    auto in = static_cast<spx_uint32_t>(input.size());
    auto out = static_cast<spx_uint32_t>(output.size());
    speex_resampler_process_int(state_, 0, input.data(), &in, output.data(), &out);
    if (in != input.size())
        PluginLog().Printf("ResampleAudio: Not all Samples Processed (in=%d, Processed=%d, Out=%d)\n",
                           static_cast<int>(input.size()), static_cast<int>(in), static_cast<int>(out));
    return out;
}

size_t ResampleAudio(std::span<const int16_t> input, int outputRate, Resampler& resampler, int inputRate,
                     std::span<int16_t> output)
{
    return resampler.Process(input, inputRate, outputRate, output);
}
