#include "capture/RTPStream.h"

#include <algorithm>
#include <exception>

#include "capture/DualChannelPort.h"
#include "capture/PluginLog.h"
#include "capture/RTPPacket.h"

namespace {
constexpr char kEventKeys[] = "0123456789*#ABCD";
// In-band keys are confirmed this many samples after their tone began.
constexpr int64_t kDetectionLag = DTMF::Detector::kBlock + DTMF::Detector::kDownCount * DTMF::Detector::kHop;

std::time_t SystemClock()
{
    return std::time(nullptr);
}
std::time_t (*g_clock)() = SystemClock;

const std::map<int, SessionRecord>& StaticPayloads()
{
    static const std::map<int, SessionRecord> table = [] {
        struct Row
        {
            int type;
            const char* name;
            int codec, rate;
        };
        static const Row rows[] = {{0, "PCMU", 1, 8000},   {3, "GSM", 7, 8000},    {4, "G723", 6, 8000},
                                   {5, "DVI4", 0, 8000},   {6, "DVI4", 0, 16000},  {7, "LPC", 0, 8000},
                                   {8, "PCMA", 2, 8000},   {9, "G722", 3, 8000},   {10, "L16", 0, 44100},
                                   {11, "L16", 0, 44100},  {12, "QCELP", 0, 8000}, {13, "CN", 11, 8000},
                                   {14, "MPA", 0, 90000},  {15, "G728", 0, 8000},  {16, "DVI4", 0, 11025},
                                   {17, "DVI4", 0, 22050}, {18, "G729", 4, 8000}};
        std::map<int, SessionRecord> t;
        for (const auto& r : rows)
            t[r.type] = SessionRecord{r.type, r.rate, r.name, r.codec, "", 20};
        return t;
    }();
    return table;
}
// The decoding scratch of a thread: a stream whose packets' length in samples is not known
// before decoding (G.711's is: it decodes into its jitter buffer) decodes a packet into it
// and copies the audio into its jitter buffer before the next packet is decoded, so one
// pair serves all the streams of the thread and stays in the cache. Left uninitialised: a
// packet's audio is written before it is read, and short packets never touch most pages.
struct Scratch
{
    std::unique_ptr<int16_t[]> decoded = std::make_unique_for_overwrite<int16_t[]>(kMaxDecodedSamples);
    std::unique_ptr<int16_t[]> resampled = std::make_unique_for_overwrite<int16_t[]>(kMaxDecodedSamples);
};

Scratch& ThreadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

} // namespace

void RTPStream::SetClock(std::time_t (*clock)())
{
    g_clock = clock ? clock : SystemClock;
}

void RTPStream::MakeTables()
{
    StaticPayloads();
    DTMF::Detector::MakeTables();
}

RTPStream::RTPStream(CDualChannelPort* port, const DTMFSettings& settings, int pauseTimeout)
    : port_(port), settings_(settings), pauseTimeout_(ClampPauseTimeout(pauseTimeout)), detector_(this)
{
    actedEvents_.fill({0, -1});
    if (settings_.processDTMF < 0 || settings_.processDTMF > 3)
        settings_.processDTMF = 0;
    StaticPayloads();
}

RTPStream::~RTPStream()
{
    buffer_.Clear();
    const auto& a = media_.address;
    PluginLog().Printf("RTPStream::~RTPStream - stream %s %s:%d.%d.%d.%d:%d : Free Buffers: %d/%d.\n",
                       local_ ? "local " : "remote", matchOnSource_ ? "from" : "  to", a[0], a[1], a[2], a[3],
                       media_.port & 0xFFFF, static_cast<int>(buffer_.FreeSlots()),
                       static_cast<int>(buffer_.SlotCount()));
}

void RTPStream::SetName(const std::string& name)
{
    name_ = name;
    buffer_.SetName(name);
}

const SessionRecord* RTPStream::LookupPayload(int payloadType) const
{
    if (lastFormat_.first == payloadType)
        return lastFormat_.second;
    const SessionRecord* format = nullptr;
    if (auto it = media_.payloads.find(payloadType); it != media_.payloads.end()) {
        format = &it->second;
    } else {
        const auto& table = StaticPayloads();
        auto found = table.find(payloadType);
        format = found != table.end() ? &found->second : nullptr;
    }
    lastFormat_ = {payloadType, format};
    return format;
}

bool RTPStream::Decode_RTP(const uint8_t* bytes, size_t length, int64_t arrival)
{
    ++packets_;
    arrival_ = arrival;
    try {
        RTPPacket packet(bytes, length);
        DecodePacket(packet);
        return true;
    } catch (const std::exception& e) {
        PluginLog().Printf("Decode_RTP: ### ERROR ### %s\n", e.what());
    } catch (...) {
        PluginLog().Printf("Decode_RTP: ### ERROR ### unspecified\n");
    }
    return false;
}

void RTPStream::LogUnknown(int payloadType)
{
    // Once per type and stream: a stream of an unknown type would fill the log otherwise.
    if (unknownLogged_.insert(payloadType).second)
        PluginLog().Printf("RTPStream '%s': Unknown codec type in RTP packet. ID: %d.\n", name_.c_str(),
                           payloadType);
}

void RTPStream::DecodePacket(const RTPPacket& packet)
{
    const SessionRecord* format = LookupPayload(packet.PayloadType());
    if (!format)
        return LogUnknown(packet.PayloadType());
    const int id = format->decoderId;
    if (id < ID_AUDIO_PCMU || id > ID_AUDIO_OPUS) {
        // A known type whose codec this stream cannot decode: no audio decoder.
        return CreateDecoder(id);
    }
    Decoded decoded;
    decoded.audio = ThreadScratch().decoded.get();
    if (IsAudioCodec(id)) {
        CreateDecoder(id);
        decoded.samples = CodecDecode(packet, decoded);
        InBandDTMF(decoded);
    } else {
        if (id == ID_AUDIO_TE)
            TelephoneEvent(packet, decoded);
        if (id == ID_AUDIO_TONE)
            PluginLog().Printf("AudioToRawPCM: ID_AUDIO_TONE\n");
        if (id == ID_AUDIO_RED)
            PluginLog().Printf("AudioToRawPCM: ID_AUDIO_RED\n");
    }
    ActOnKey(decoded);
    if (!IsAudioCodec(id))
        key_ = 0; // an event's key lasts for its own packet only
    if (decoded.samples > 0 && (IsPaused() || decoded.mute))
        std::fill_n(decoded.audio, decoded.samples, int16_t(0));
    CheckSequence(packet.Sequence());
    PlaceBlock(packet, decoded);
}

void RTPStream::CreateDecoder(int id)
{
    if (id == codecId_)
        return;
    decoder_.reset();
    if (id < ID_AUDIO_PCMU || id > ID_AUDIO_OPUS) {
        PluginLog().Printf("RTPStream: %s. ### WARNING ###  Codec = ID_AUDIO_UNKNOWN.\n", name_.c_str());
        codecId_ = ID_AUDIO_UNKNOWN;
        return;
    }
    PluginLog().Printf("RTPStream: %s.  Codec = ID_AUDIO_%s.\n", name_.c_str(), CodecLogName(id));
    decoder_ = CreateAudioDecoder(id, DecoderOptions{media_.packetTime, settings_.forceG722Mode});
    // An Opus decoder that could not be made is tried again with the next packet.
    codecId_ = id == ID_AUDIO_OPUS && !decoder_ ? ID_AUDIO_UNKNOWN : id;
    buffer_.SetRate(id == ID_AUDIO_OPUS ? 48000 : 8000);
}

size_t RTPStream::CodecDecode(const RTPPacket& packet, Decoded& decoded)
{
    if (!decoder_)
        return 0;
    const int rate = decoder_->SampleRate();
    std::span<int16_t> target(decoded.audio, kMaxDecodedSamples);
    // Audio whose length is known before decoding goes straight into the jitter buffer.
    const size_t known = rate == 8000 ? decoder_->DecodedSize(packet.Payload().size()) : 0;
    if (known > 0 && known <= kMaxDecodedSamples) {
        target = buffer_.BlockSpace(known);
        decoded.audio = target.data();
    }
    const size_t n = decoder_->Decode(packet.Payload(), target);
    if (rate == 8000 || n == 0)
        return n;
    if (rate != resamplerRate_) {
        resampler_ = Resampler();
        resamplerRate_ = rate;
    }
    // The converted audio becomes the packet's decoded audio, without a copy back.
    int16_t* resampled = ThreadScratch().resampled.get();
    const size_t out = ResampleAudio(std::span<const int16_t>(decoded.audio, n), 8000, resampler_, rate,
                                     std::span(resampled, kMaxDecodedSamples));
    decoded.audio = resampled;
    return out;
}

void RTPStream::InBandDTMF(Decoded& decoded)
{
    if (!local_ || settings_.processDTMF == 0 || settings_.method != 2)
        return;
    key_ = 0;
    keyWentDown_ = false;
    const bool wasDown = detector_.CurrentKey() != 0;
    detector_.Feed(std::span<const int16_t>(decoded.audio, decoded.samples));
    if (settings_.processDTMF != 1)
        return;
    // The whole key leaves the recording: from the tone's start, found only once the key
    // was confirmed, to the packet in which it went up.
    if (wasDown || keyWentDown_ || detector_.CurrentKey() != 0)
        decoded.mute = true;
    if (keyWentDown_)
        decoded.lookback = kDetectionLag;
}

void RTPStream::TelephoneEvent(const RTPPacket& packet, Decoded& decoded)
{
    const auto payload = packet.Payload();
    if (!local_ || settings_.processDTMF == 0 || payload.size() < 2)
        return;
    const int event = payload[0];
    const bool end = (payload[1] & 0x80) != 0;
    if (event >= 16)
        return;
    if (settings_.processDTMF == 1 && settings_.method == 1 && payload.size() >= 4) {
        const int64_t duration = int64_t(payload[2] << 8 | payload[3]) * 8000 / buffer_.Rate();
        if (auto index = buffer_.IndexOf(packet.Timestamp()))
            buffer_.Mute(*index, *index + duration);
        decoded.mute = true;
    }
    // Every end packet of an event repeats it; the event counts once.
    const std::pair<uint32_t, int> id{packet.Timestamp(), event};
    if (!end || std::find(actedEvents_.begin(), actedEvents_.end(), id) != actedEvents_.end())
        return;
    actedEvents_[actedNext_++ % actedEvents_.size()] = id;
    PluginLog().Printf("RTPStream '%s': DTMF TE Codec: key pressed : '%c'.\n", name_.c_str(),
                       DTMF::kLoggedKey);
    if (settings_.method == 1)
        KeyDown(kEventKeys[event]);
}

void RTPStream::ActOnKey(Decoded& decoded)
{
    if (key_ == 0)
        return;
    if (settings_.processDTMF == 1)
        decoded.mute = true;
    if (settings_.processDTMF != 3)
        return;
    const bool paused = IsPaused();
    if (!paused && key_ == settings_.stopKey)
        Pause();
    else if (paused && key_ == settings_.restartKey)
        Resume();
}

void RTPStream::CheckSequence(uint16_t sequence)
{
    if (packetsPlaced_ > 0) {
        const auto d = static_cast<int16_t>(sequence - lastSequence_);
        if (d > 1) {
            PluginLog().Printf("RTPStream '%s': Detected %d missing packet(s).\n", name_.c_str(), d - 1);
            if (d > 100)
                buffer_.RequestResync();
        } else if (d < 0) {
            PluginLog().Printf("RTPStream '%s': Detected out of order packet, offset: %d.\n", name_.c_str(),
                               d);
            if (d < -100)
                buffer_.RequestResync();
        }
    }
    lastSequence_ = sequence;
    ++packetsPlaced_;
}

void RTPStream::PlaceBlock(const RTPPacket& packet, const Decoded& decoded)
{
    const auto index =
        buffer_.Place(packet.Timestamp(), std::span<const int16_t>(decoded.audio, decoded.samples), arrival_);
    if (index && decoded.lookback > 0)
        buffer_.Mute(*index - decoded.lookback, *index);
}

void RTPStream::KeyDown(char key)
{
    PluginLog().Printf("RTPStream '%s': DTMF Key down '%c'.\n", name_.c_str(), DTMF::kLoggedKey);
    key_ = key;
    keyWentDown_ = true;
}

void RTPStream::KeyUp()
{
    PluginLog().Printf("RTPStream '%s': DTMF Key up.\n", name_.c_str());
    key_ = 0;
}

void RTPStream::Pause()
{
    PluginLog().Printf("RTPStream '%s': Pausing recording.\n", name_.c_str());
    if (port_ && port_->GetCallState() != CALL_PAUSED) {
        savedState_ = port_->GetCallState();
        hasSavedState_ = true;
        port_->SetCallState(CALL_PAUSED);
    }
    pauseDeadline_ = pauseTimeout_ > 0 ? g_clock() + pauseTimeout_ : 0;
}

void RTPStream::Resume()
{
    PluginLog().Printf("RTPStream '%s': Resuming recording.\n", name_.c_str());
    // Only the stream that paused the port knows the state to go back to; another
    // stream of the call must not put the port into a state of its own.
    if (port_ && port_->GetCallState() == CALL_PAUSED && hasSavedState_)
        port_->SetCallState(savedState_);
    hasSavedState_ = false;
    pauseDeadline_ = 0;
}

bool RTPStream::IsPaused()
{
    if (!port_)
        return false;
    if (pauseDeadline_ != 0 && g_clock() > pauseDeadline_)
        Resume();
    return port_->GetCallState() == CALL_PAUSED;
}
