#pragma once
// The G.722 adapter: every payload byte is one code word and decodes to two samples at
// 16000 Hz. Modes 1, 2 and 3 are 64, 56 and 48 kbit/s (the low band keeps 6, 5 or 4 bits
// of each word); any other mode given at creation becomes 1.
#include "capture/AudioDecoder.h"
#include "capture/AvCodecDecoder.h"

class G722Decoder : public AudioDecoder
{
public:
    static constexpr int kRate = 16000;

    explicit G722Decoder(int mode);

    bool IsValid() const { return decoder_.IsValid(); }
    int Mode() const { return mode_; }
    size_t Decode(std::span<const uint8_t> payload, std::span<int16_t> out) override;
    int SampleRate() const override { return kRate; }

private:
    int mode_;
    AvCodecDecoder decoder_;
};
