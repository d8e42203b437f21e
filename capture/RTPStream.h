#pragma once
// One RTP stream of a call (one direction of one side): checks each packet, picks the
// decoder by payload type, decodes to 8-kHz linear audio, handles DTMF as the settings ask
// (remove keys from the audio, or pause and restart the recording), checks sequence numbers
// and places the audio in its jitter buffer, from which the call's audio pump reads.
//
// Threading: used only by the capture thread that owns its call; no locks. Decode_RTP never
// throws: a malformed packet is logged and refused.
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture/AudioDecoder.h"
#include "capture/DTMFDetector.h"
#include "capture/JitterBuffer.h"
#include "capture/Resampler.h"
#include "capture/StreamSettings.h"
#include "decoders/SessionMedia.h"

class CDualChannelPort;
class RTPPacket;

class RTPStream : public DTMF::Listener
{
public:
    // The stream's port may be null (a stream not yet tied to a phone).
    explicit RTPStream(CDualChannelPort* port, const DTMFSettings& settings = GetDTMFSettings(),
                       int pauseTimeout = ReadPauseTimeout());
    ~RTPStream() override;
    RTPStream(const RTPStream&) = delete;
    RTPStream& operator=(const RTPStream&) = delete;

    void SetName(const std::string& name);
    const std::string& Name() const { return name_; }
    void SetLocal(bool local) { local_ = local; }
    bool IsLocal() const { return local_; }
    // Whether the session's address and port are the packets' source (else destination).
    void SetMatchOnSource(bool source)
    {
        matchOnSource_ = source;
        ++routingChanges_;
    }
    bool MatchOnSource() const { return matchOnSource_; }
    void SetAddressFamily(int family) { addressFamily_ = family; }
    int AddressFamily() const { return addressFamily_; }
    void SetMedia(const SessionMedia& media)
    {
        media_ = media;
        lastFormat_ = {-1, nullptr};
        ++routingChanges_;
    }
    // Counts the changes of any stream's address, port or side (and of the streams linked
    // to calls), so that an index of streams by address knows when to be made again.
    static uint64_t RoutingChanges() { return routingChanges_.load(std::memory_order_relaxed); }
    static void NoteRoutingChange() { ++routingChanges_; }
    SessionMedia& Media()
    {
        lastFormat_ = {-1, nullptr}; // the caller may change the payload formats
        return media_;
    }
    const SessionMedia& Media() const { return media_; }
    CDualChannelPort* Port() const { return port_; }

    // Decodes one packet into the jitter buffer; false when the bytes are no valid packet.
    // arrival: when the packet was captured, in 8-kHz samples of the capture clock, where the
    // capture tells it.
    bool Decode_RTP(const uint8_t* bytes, size_t length, int64_t arrival = JitterBuffer::kUnknownArrival);
    bool HasReceivedPackets() const { return packets_ > 0; }
    int CodecId() const { return codecId_; }

    // The audio pump's side of the jitter buffer.
    void Read(std::span<int16_t> out) { buffer_.Read(out); }
    void SetCaughtUp(bool on) { buffer_.SetCaughtUp(on); }
    uint32_t BufferedAhead() const { return buffer_.BufferedAhead(); }
    JitterBuffer& Buffer() { return buffer_; }

    // The recording pause of DTMF stop and restart keys (call state 9 on the port).
    void Pause();
    void Resume();
    bool IsPaused();

    void KeyDown(char key) override;
    void KeyUp() override;
    char CurrentKey() const { return key_; }

    // The payload format of a type: the session's own map first, then the static table.
    const SessionRecord* LookupPayload(int payloadType) const;

    // The clock of "now" in seconds for the pause time-out; tests replace it.
    static void SetClock(std::time_t (*clock)());
    // Makes the tables every stream shares, which otherwise come with the first stream.
    static void MakeTables();

private:
    struct Decoded
    {
        int16_t* audio = nullptr; // the packet's samples: in the jitter buffer or the thread's scratch
        size_t samples = 0;
        bool mute = false;
        int64_t lookback = 0; // samples before the packet to silence as well
    };
    void DecodePacket(const RTPPacket& packet);
    void CreateDecoder(int id);
    size_t CodecDecode(const RTPPacket& packet, Decoded& decoded);
    void TelephoneEvent(const RTPPacket& packet, Decoded& decoded);
    void InBandDTMF(Decoded& decoded);
    void ActOnKey(Decoded& decoded);
    void CheckSequence(uint16_t sequence);
    void PlaceBlock(const RTPPacket& packet, const Decoded& decoded);
    void LogUnknown(int payloadType);

    static inline std::atomic<uint64_t> routingChanges_{0};

    CDualChannelPort* port_;
    DTMFSettings settings_;
    int pauseTimeout_;
    std::string name_;
    bool local_ = false;
    bool matchOnSource_ = false;
    int addressFamily_ = 0;
    SessionMedia media_;
    // The format of the last payload type looked up: a stream's packets carry one type.
    mutable std::pair<int, const SessionRecord*> lastFormat_{-1, nullptr};

    int codecId_ = ID_AUDIO_UNKNOWN; // of the audio decoder; events never change it
    std::unique_ptr<AudioDecoder> decoder_;
    Resampler resampler_;
    int resamplerRate_ = 0;
    std::set<int> unknownLogged_;

    uint16_t lastSequence_ = 0;
    uint64_t packets_ = 0;
    uint64_t packetsPlaced_ = 0;
    int64_t arrival_ = JitterBuffer::kUnknownArrival; // of the packet being decoded
    JitterBuffer buffer_;

    DTMF::Detector detector_;
    char key_ = 0;
    bool keyWentDown_ = false;
    // The last events acted on (time stamp, event): their repeated end packets, even late
    // ones, act no more.
    std::array<std::pair<uint32_t, int>, 8> actedEvents_;
    size_t actedNext_ = 0;

    bool hasSavedState_ = false;
    int savedState_ = 0;
    std::time_t pauseDeadline_ = 0;
};

// The streams of one call by name, as the call holds them.
using RTPStreamMap = std::map<std::string, std::shared_ptr<RTPStream>>;
