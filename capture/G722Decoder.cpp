/*
 * Hands each G.722 payload to the codec-library decoder.
 */
#include "capture/G722Decoder.h"

namespace {
int ValidMode(int mode)
{
    return mode >= 1 && mode <= 3 ? mode : 1;
}
} // namespace

// mode_ is already set here because it is declared before decoder_; modes 1, 2 and 3 give 8, 7 and
// 6 bits per codeword.
G722Decoder::G722Decoder(int mode)
    : mode_(ValidMode(mode)), decoder_(AvCodecDecoder::Codec::G722, kRate, {{"bits_per_codeword", 9 - mode_}})
{
}

size_t G722Decoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    return decoder_.Decode(payload, out);
}
