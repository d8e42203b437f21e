/*
 * Turns codec ids into log names, separates the audio codecs from the event, tone and
 * comfort-noise ids, and builds the decoder for an id. G.711 decoders are built directly with the
 * packet time. G.722, G.729, G.723.1 and GSM go through Checked, and Opus goes through CreateOpus,
 * so a decoder whose library failed to start comes back as nullptr.
 */
#include "capture/AudioDecoder.h"

#include "capture/G711Decoder.h"
#include "capture/G722Decoder.h"
#include "capture/G7231Decoder.h"
#include "capture/G729Decoder.h"
#include "capture/GSMDecoder.h"
#include "capture/OpusAudioDecoder.h"
#include "capture/PluginLog.h"

const char* CodecLogName(int codecId)
{
    static const char* const names[] = {"UNKNOWN", "PCMU", "PCMA", "G722", "G729", "G729", "G723",
                                        "GSM",     "TE",   "TONE", "TONE", "CN",   "OPUS"};
    // Ids outside 0 to ID_AUDIO_OPUS, such as -1 or 13, give "UNKNOWN" instead of reading past the
    // table.
    return codecId >= 0 && codecId <= ID_AUDIO_OPUS ? names[codecId] : "UNKNOWN";
}

bool IsAudioCodec(int codecId)
{
    switch (codecId) {
    case ID_AUDIO_PCMU:
    case ID_AUDIO_PCMA:
    case ID_AUDIO_G722:
    case ID_AUDIO_G729:
    case ID_AUDIO_G729A:
    case ID_AUDIO_G723:
    case ID_AUDIO_GSM:
    case ID_AUDIO_OPUS:
        return true;
    default:
        return false;
    }
}

namespace {
// Builds the decoder from the forwarded arguments and returns nullptr when its IsValid reports
// failure, so a caller never receives a decoder that cannot decode.
template <class Decoder, class... Args> std::unique_ptr<AudioDecoder> Checked(Args&&... args)
{
    auto decoder = std::make_unique<Decoder>(std::forward<Args>(args)...);
    if (!decoder->IsValid())
        return nullptr;
    return decoder;
}

std::unique_ptr<AudioDecoder> CreateOpus()
{
    auto decoder = std::make_unique<OpusAudioDecoder>();
    // A zero init error means success; any other value is logged with the error code and the
    // decoder is dropped.
    if (decoder->InitError() == 0)
        return decoder;
    PluginLog().Printf("RTPStream::CreateDecoder: ### ERROR ### OPUS initialization error: %d.\n",
                       decoder->InitError());
    return nullptr;
}
} // namespace

std::unique_ptr<AudioDecoder> CreateAudioDecoder(int codecId, const DecoderOptions& options)
{
    switch (codecId) {
    case ID_AUDIO_PCMU:
        return std::make_unique<G711Decoder>(G711Decoder::Law::Mu, options.packetTime);
    case ID_AUDIO_PCMA:
        return std::make_unique<G711Decoder>(G711Decoder::Law::A, options.packetTime);
    case ID_AUDIO_G722:
        return Checked<G722Decoder>(options.g722Mode);
    case ID_AUDIO_G729:
    case ID_AUDIO_G729A:
        return Checked<G729Decoder>();
    case ID_AUDIO_G723:
        return Checked<G7231Decoder>();
    case ID_AUDIO_GSM:
        return Checked<GSMDecoder>();
    case ID_AUDIO_OPUS:
        return CreateOpus();
    default:
        return nullptr;
    }
}
