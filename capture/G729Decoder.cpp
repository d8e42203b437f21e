/*
 * Decodes a G.729 payload as back-to-back 10-byte frames through one bcg729 channel, filling the
 * output 80 samples per frame until input or output runs out.
 */
#include "capture/G729Decoder.h"

extern "C" {
#include <bcg729/decoder.h>
}

#include "capture/PluginLog.h"

G729Decoder::G729Decoder() : context_(initBcg729DecoderChannel()) {}

G729Decoder::~G729Decoder()
{
    if (context_)
        closeBcg729DecoderChannel(context_);
}

size_t G729Decoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    if (!context_)
        return 0;
    // Only the first such payload per decoder logs; the trailing bytes are skipped every time.
    if (payload.size() % kFrameBytes != 0 && !truncationLogged_) {
        // A silence frame rides on every packet of a quiet stretch; one line says it all.
        truncationLogged_ = true;
        PluginLog().Printf(
            "CodecDecode - ### WARNING ### G.729 packet size not a multiple of 10.  Truncating...\n");
    }
    size_t produced = 0;
    for (size_t pos = 0; pos + kFrameBytes <= payload.size(); pos += kFrameBytes) {
        // Stops before a frame whose 80 samples would not fit, so the output is never overrun.
        if (out.size() - produced < kFrameSamples)
            break;
        bcg729Decoder(context_, payload.data() + pos, kFrameBytes, 0, 0, 0, out.data() + produced);
        produced += kFrameSamples;
    }
    return produced;
}
