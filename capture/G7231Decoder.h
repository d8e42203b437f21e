#pragma once
// The G.723.1 adapter: frames of 24 bytes (6.3 kbit/s) and 20 bytes (5.3 kbit/s) decode to
// 240 samples each, with the post filter on; 4-byte silence descriptors update the
// decoder's comfort-noise state but give no samples. Each frame's size comes from the low
// two bits of its first byte; type 3 (untransmitted) and a partial frame end the payload.
#include "capture/AudioDecoder.h"
#include "capture/AvCodecDecoder.h"

class G7231Decoder : public AudioDecoder
{
public:
    static constexpr size_t kFrameSamples = 240;

    G7231Decoder();

    bool IsValid() const { return decoder_.IsValid(); }
    size_t Decode(std::span<const uint8_t> payload, std::span<int16_t> out) override;
    // Decodes one frame; returns 240 for a voice frame, 0 for anything else.
    size_t DecodeFrame(std::span<const uint8_t> frame, std::span<int16_t> out);
    // The size of the frame whose first byte is given; 0 for type 3.
    static size_t FrameSize(uint8_t firstByte);

private:
    AvCodecDecoder decoder_;
    int16_t scratch_[kFrameSamples];
};
