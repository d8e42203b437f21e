#pragma once
// G.729 Annex A frames (10 bytes, 80 samples each) through bcg729. Annex B silence frames
// (the 2 bytes left over after the voice frames) are dropped, once-logged per decoder.
#include "capture/AudioDecoder.h"

struct bcg729DecoderChannelContextStruct_struct;

class G729Decoder : public AudioDecoder
{
public:
    static constexpr size_t kFrameBytes = 10;
    static constexpr size_t kFrameSamples = 80;

    G729Decoder();
    ~G729Decoder() override;
    G729Decoder(const G729Decoder&) = delete;
    G729Decoder& operator=(const G729Decoder&) = delete;

    bool IsValid() const { return context_ != nullptr; }
    size_t Decode(std::span<const uint8_t> payload, std::span<int16_t> out) override;

private:
    bcg729DecoderChannelContextStruct_struct* context_;
    bool truncationLogged_ = false;
};
