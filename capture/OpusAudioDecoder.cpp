/*
 * Wraps one mono 48 kHz libopus decoder. The constructor creates it and records any error, Decode
 * turns one packet into samples, and the destructor frees it.
 */
#include "capture/OpusAudioDecoder.h"

#include <opus.h>

#include <algorithm>

#include "capture/PluginLog.h"

OpusAudioDecoder::OpusAudioDecoder()
{
    decoder_ = opus_decoder_create(kRate, 1, &initError_);
    // A decoder returned together with an error is freed, so decoder_ is set only when creation
    // succeeded.
    if (initError_ != OPUS_OK && decoder_) {
        opus_decoder_destroy(decoder_);
        decoder_ = nullptr;
    }
    // A missing decoder reported as OPUS_OK is still recorded as a failure.
    if (!decoder_ && initError_ == OPUS_OK)
        initError_ = OPUS_ALLOC_FAIL;
}

OpusAudioDecoder::~OpusAudioDecoder()
{
    if (decoder_)
        opus_decoder_destroy(decoder_);
}

size_t OpusAudioDecoder::Decode(std::span<const uint8_t> payload, std::span<int16_t> out)
{
    if (!decoder_ || payload.empty())
        return 0;
    const auto length = static_cast<opus_int32>(payload.size());
    int samples = opus_decoder_get_nb_samples(decoder_, payload.data(), length);
    if (samples > 0) {
        // At most the smaller of out's size and 5760 samples (120 ms) is decoded.
        const int room = static_cast<int>(std::min(out.size(), kMaxPacketSamples));
        samples = opus_decode(decoder_, payload.data(), length, out.data(), room, 0);
    }
    // A libopus error is logged and counted as zero samples.
    if (samples < 0) {
        PluginLog().Printf("RTPStream::CodecDecode: ### ERROR ### OPUS decoder reports an error, ec:%d.\n",
                           samples);
        return 0;
    }
    return static_cast<size_t>(samples);
}
