#pragma once
// SIPCall: one call of one phone as call tracking follows it: the terminal it belongs to,
// whether it was placed or received, its RTP streams by session id, and when it was last
// heard from. The terminal database's call map holds it under its call id.
// Threading: used only by the owning capture thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/QVIP.h"
#include "capture/RTPStream.h"
#include "decoders/SessionMedia.h"

class CDualChannelPort;
class Terminal;

class SIPCall
{
public:
    static constexpr int kNoStream = 255;

    SIPCall(const std::shared_ptr<Terminal>& terminal, bool flag, int64_t now);

    // The channel of the call's terminal; -1 once the terminal is gone.
    int StreamPort() const;
    // callId@address&port&out (outgoing side) or ...&in.
    std::string MakeSessionId(int family, const IPAddressHolder& address, int port, bool outgoingSide) const;
    // Creates one RTP stream of the call for the port and registers it.
    void LinkStream(CDualChannelPort* port, const SessionMedia& media, int family,
                    const IPAddressHolder& address, int rtpPort, bool local, bool invert);
    // Registers a stream under its name, or updates the media of the one already there.
    void SIPCommand(const std::shared_ptr<RTPStream>& stream);

    // Recording pause of all the call's streams. The port's state before the pause is kept
    // once per call and only that state comes back on resume.
    void Pause();
    void Resume();
    bool IsPaused() const { return paused; }

    std::weak_ptr<Terminal> terminal;
    std::string callId;
    bool outgoing = false;
    bool flag = false;
    std::string callerText;
    RTPStreamMap streams;
    int64_t lastPacketTime = 0;
    bool existing = false;
    bool started = false;
    bool paused = false;
    int64_t createdSeconds = 0;
    int createdMilliseconds = 0;
    uint16_t lastRTPPort = 0;
    int rxStreamId = kNoStream;
    int txStreamId = kNoStream;
    // When the call's first audio was decoded (none yet: the epoch), and whether its pumps
    // wait for the host (see TerminalManager::HoldForHost).
    std::chrono::steady_clock::time_point firstAudioAt{};
    bool heldForHost = false;
    bool loggedUnmonitored = false;

private:
    CDualChannelPort* PausedPort() const;

    int savedState_ = -1; // the port's state before the pause; -1 none
};

// The payload formats a stream gets when its media names none (RFC 3551 static types with
// a decoder).
void AddDefaultPayloadFormats(SessionMedia& media);
