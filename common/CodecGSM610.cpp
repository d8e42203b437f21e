/*
 * Moves whole 33-byte frames and 160-sample blocks through the one GsmState in order and reports
 * back only what was consumed and produced. Without a valid state both directions return false
 * with zero counts.
 */
#include "common/CodecGSM610.h"

#include <algorithm>

namespace {
constexpr size_t kFrameBytes = GsmState::kFrameBytes;
constexpr size_t kFrameSamples = GsmState::kFrameSamples;
} // namespace

// A capacity that is not a whole number of frames only ever gets the whole frames that
// fit: nothing is written beyond it.
bool CodecGSM610::Decode(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, int16_t* dst)
{
    if (!state_.Valid()) {
        srcBytes = dstSamples = 0;
        return false;
    }
    const size_t frames = srcBytes / kFrameBytes;
    const size_t capacity = std::min(dstSamples, frames * kFrameSamples);
    size_t visited = 0, produced = 0;
    // A frame that DecodeFrame rejects is still consumed. Example: 100 bytes and room for 400
    // samples give 3 frames and capacity 400, so two frames decode and the counts become 66 bytes
    // and 320 samples.
    while (visited < frames && produced + kFrameSamples <= capacity) {
        if (state_.DecodeFrame(src + visited * kFrameBytes, dst + produced))
            produced += kFrameSamples;
        ++visited;
    }
    srcBytes = visited * kFrameBytes;
    dstSamples = produced;
    return true;
}

bool CodecGSM610::Encode(size_t& srcSamples, const int16_t* src, size_t& dstBytes, uint8_t* dst)
{
    if (!state_.Valid()) {
        srcSamples = dstBytes = 0;
        return false;
    }
    // Samples beyond the last whole frame stay unconsumed.
    const size_t frames = std::min(srcSamples / kFrameSamples, dstBytes / kFrameBytes);
    for (size_t i = 0; i < frames; ++i)
        state_.EncodeFrame(src + i * kFrameSamples, dst + i * kFrameBytes);
    srcSamples = frames * kFrameSamples;
    dstBytes = frames * kFrameBytes;
    return true;
}

bool CodecGSM610::DecodeFloat(size_t&, const uint8_t*, size_t&, float*)
{
    return false;
}

bool CodecGSM610::EncodeFloat(size_t&, const float*, size_t&, uint8_t*)
{
    return false;
}
