/*
 * Decodes GSM frames through the owned GsmState until the payload ends, a frame fails, or the
 * output cannot take another frame.
 */
#include "capture/GSMDecoder.h"

size_t GSMDecoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    constexpr size_t frameBytes = GsmState::kFrameBytes, frameSamples = GsmState::kFrameSamples;
    if (!state_.Valid() || payload.size() % frameBytes != 0)
        return 0;
    size_t produced = 0;
    for (size_t pos = 0; pos < payload.size() && out.size() - produced >= frameSamples; pos += frameBytes) {
        if (!state_.DecodeFrame(payload.data() + pos, out.data() + produced))
            break;
        produced += frameSamples;
    }
    return produced;
}
