/*
 * Walks a G.723.1 payload frame by frame, sizing each from its first byte, and appends the 240
 * samples of each voice frame that fits the output.
 */
#include "capture/G7231Decoder.h"

#include <algorithm>

G7231Decoder::G7231Decoder() : decoder_(AvCodecDecoder::Codec::G7231, 8000, {{"postfilter", 1}}) {}

size_t G7231Decoder::FrameSize(uint8_t firstByte)
{
    // Indexed by the low two bits: 0 gives 24 bytes, 1 gives 20, 2 gives 4.
    static constexpr size_t sizes[4] = {24, 20, 4, 0};
    return sizes[firstByte & 3];
}

size_t G7231Decoder::DecodeFrame(std::span<const uint8_t> frame, std::span<int16_t> out)
{
    // Always decoded into the adapter's own 240 samples, so a short output cannot be overrun.
    const size_t n = decoder_.Decode(frame, scratch_);
    if (frame.size() == 4 || n != kFrameSamples || out.size() < kFrameSamples)
        return 0;
    std::copy_n(scratch_, kFrameSamples, out.data());
    return kFrameSamples;
}

size_t G7231Decoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    size_t produced = 0;
    size_t pos = 0;
    while (pos < payload.size()) {
        const size_t size = FrameSize(payload[pos]);
        // Type 3 or a partial frame stops the walk; samples already produced are kept.
        if (size == 0 || size > payload.size() - pos)
            break;
        produced += DecodeFrame(payload.subspan(pos, size), out.subspan(produced));
        pos += size;
    }
    return produced;
}
