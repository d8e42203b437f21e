#pragma once
// The decoder interface of the RTP streams. Each codec library sits behind one adapter
// (one file pair each); nothing else includes a codec library's header. An adapter turns a
// whole RTP payload into 16-bit linear samples at its own rate and never writes past the
// output span; malformed payloads give fewer samples or none, never an error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Codec ids of the RTP decoder selection; payload maps carry them as decoder ids.
enum CodecId : int {
    ID_AUDIO_UNKNOWN = 0,
    ID_AUDIO_PCMU = 1,
    ID_AUDIO_PCMA = 2,
    ID_AUDIO_G722 = 3,
    ID_AUDIO_G729 = 4,
    ID_AUDIO_G729A = 5,
    ID_AUDIO_G723 = 6,
    ID_AUDIO_GSM = 7,
    ID_AUDIO_TE = 8, // RFC 2833 telephone events
    ID_AUDIO_TONE = 9,
    ID_AUDIO_RED = 10,
    ID_AUDIO_CN = 11,
    ID_AUDIO_OPUS = 12,
};

// The name of a codec id in log lines ("PCMU", "G729", ...); "UNKNOWN" outside 1 ... 12.
const char* CodecLogName(int codecId);

// True for the ids that carry audio (the others are events, tones or comfort noise).
bool IsAudioCodec(int codecId);

// The largest number of samples any payload of an RTP packet can decode to: 20-byte
// G.723.1 frames give 240 samples each, the densest of the codecs.
constexpr size_t kMaxDecodedSamples = 1536 / 20 * 240;

class AudioDecoder
{
public:
    virtual ~AudioDecoder() = default;
    // Decodes one RTP payload; returns the number of samples written to out.
    virtual size_t Decode(std::span<const uint8_t> payload, std::span<int16_t> out) = 0;
    // Samples a second of the decoded audio.
    virtual int SampleRate() const { return 8000; }
    // The samples a payload of this many bytes decodes to, when that is known before it is
    // decoded (0 otherwise): the caller can then decode straight into where the audio goes.
    virtual size_t DecodedSize(size_t /*payloadBytes*/) const { return 0; }
};

struct DecoderOptions
{
    int packetTime = 20; // milliseconds, for the expected G.711 payload length
    int g722Mode = 1;
};

// The decoder of an audio codec id, or nullptr when the id has none or its library fails.
std::unique_ptr<AudioDecoder> CreateAudioDecoder(int codecId, const DecoderOptions& options);
