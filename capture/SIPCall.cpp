/*
 * Keeps one call's RTP streams and its recording pause. LinkStream builds a stream from the
 * signalled media and address, names it with MakeSessionId and passes it to SIPCommand. SIPCommand
 * either registers the stream in the streams map and flags a routing change, or only updates the
 * media of the stream already under that name. Pause and Resume switch every stream together and
 * park and restore the call state of the port found through the streams; the paused flag makes
 * repeated calls do nothing.
 */
#include "capture/SIPCall.h"

#include <chrono>

#include "capture/DualChannelPort.h"
#include "capture/MultiZyR.h"
#include "capture/PluginLog.h"
#include "capture/Terminal.h"
#include "capture/UnistimPacket.h"

namespace {

struct DefaultFormat
{
    int payloadType;
    const char* name;
    int decoderId;
};

// Rows of the RFC 3551 table that have a decoder; the others are left out.
const DefaultFormat kDefaultFormats[] = {{0, "PCMU", 1}, {3, "GSM", 7},  {4, "G723", 6}, {8, "PCMA", 2},
                                         {9, "G722", 3}, {13, "CN", 11}, {18, "G729", 4}};

const char* Bool(bool b)
{
    return b ? "true" : "false";
}

} // namespace

// Fills the media's payload map from kDefaultFormats, keyed by payload type, so a table row
// overwrites any entry already under its type; other types are left as they are.
void AddDefaultPayloadFormats(SessionMedia& media)
{
    for (const DefaultFormat& f : kDefaultFormats) {
        SessionRecord r;
        r.payloadType = f.payloadType;
        r.encodingName = f.name;
        r.decoderId = f.decoderId;
        media.payloads[f.payloadType] = r;
    }
}

SIPCall::SIPCall(const std::shared_ptr<Terminal>& t, bool creationFlag, int64_t now)
    : terminal(t), flag(creationFlag), lastPacketTime(now)
{
    // Only the sub-second part comes from the system clock; the seconds are the caller's now.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    createdSeconds = now;
    createdMilliseconds = static_cast<int>(ms % 1000);
}

int SIPCall::StreamPort() const
{
    auto t = terminal.lock();
    return t ? t->channel : -1;
}

std::string SIPCall::MakeSessionId(int family, const IPAddressHolder& address, int port,
                                   bool outgoingSide) const
{
    int textFamily = family == 2 ? CQVIP::kIPv6Family : CQVIP::kIPv4Family;
    return callId + "@" + CQVIP::AddressToText(address, false, textFamily) + "&" + std::to_string(port) +
           (outgoingSide ? "&out" : "&in");
}

void SIPCall::LinkStream(CDualChannelPort* port, const SessionMedia& media, int family,
                         const IPAddressHolder& address, int rtpPort, bool local, bool invert)
{
    auto& log = PluginLog();
    std::string sessionId = MakeSessionId(family, address, rtpPort, local);
    auto t = terminal.lock();
    if (!t) { // the table was cleared while the call lived: nothing to record it on
        log.Printf("SIPCall::LinkStream: ### WARNING ### terminal of call '%s' is gone, "
                   "session %s not linked.\n",
                   callId.c_str(), sessionId.c_str());
        return;
    }
    log.Printf("%d SessionID=%s, active=%s\n", static_cast<int>(t->serial), sessionId.c_str(), Bool(started));
    auto stream = std::make_shared<RTPStream>(port);
    stream->SetName(sessionId);
    stream->SetAddressFamily(family);
    // invert swaps only which side the stream reports as local; SetMatchOnSource below still
    // follows the unswapped local flag, so routing does not change with invert.
    stream->SetLocal(invert ? !local : local);
    SessionMedia m = media;
    m.port = rtpPort;
    // These four address words and the port are what RebuildRoutes indexes and StreamMatches
    // compares against a packet.
    for (int i = 0; i < 4; ++i)
        m.address[i] = address.V4(i);
    if (m.payloads.empty())
        AddDefaultPayloadFormats(m);
    // Only a type the session knows is kept (the log line names its codec).
    if (m.payloads.find(m.payloadType) == m.payloads.end())
        m.payloadType = 0;
    stream->SetMedia(m);
    stream->SetMatchOnSource(local);
    int textFamily = family == 1 ? CQVIP::kIPv4Family : CQVIP::kIPv6Family;
    log.Printf("%d %s RTP %s:%d Enc=%s active=%s\n", static_cast<int>(t->serial),
               stream->IsLocal() ? "Local" : "Remote",
               CQVIP::AddressToText(address, false, textFamily).c_str(), rtpPort, CodecName(m.payloadType),
               Bool(started));
    // When the session id already exists, only its media is taken; this new stream object, with
    // its port and local flag, is then dropped.
    SIPCommand(stream);
    lastRTPPort = static_cast<uint16_t>(rtpPort);
}

void SIPCall::SIPCommand(const std::shared_ptr<RTPStream>& stream)
{
    // A new name bumps the routing counter that ProcessRTPPacket checks, so its index is rebuilt
    // to include the stream before the next packet.
    auto found = streams.find(stream->Name());
    if (found == streams.end()) {
        PluginLog().Printf("SIPCommand: Registering RTP session '%s'.\n", stream->Name().c_str());
        streams.emplace(stream->Name(), stream);
        RTPStream::NoteRoutingChange();
        return;
    }
    PluginLog().Printf("SIPCommand: RTP session '%s' already exists, updating SDP.\n",
                       stream->Name().c_str());
    found->second->SetMedia(stream->Media());
}

// Returns the port of the first stream in map order that has one, or null when none does.
CDualChannelPort* SIPCall::PausedPort() const
{
    for (const auto& [name, stream] : streams)
        if (stream->Port())
            return stream->Port();
    return nullptr;
}

void SIPCall::Pause()
{
    if (paused)
        return;
    paused = true;
    // The state is saved only when the port is not already paused, so CALL_PAUSED is never stored
    // as the state to restore.
    CDualChannelPort* port = PausedPort();
    if (port && port->GetCallState() != CALL_PAUSED)
        savedState_ = port->GetCallState();
    for (auto& [name, stream] : streams)
        stream->Pause();
}

void SIPCall::Resume()
{
    if (!paused)
        return;
    paused = false;
    for (auto& [name, stream] : streams)
        stream->Resume();
    CDualChannelPort* port = PausedPort();
    // Restores only if the port is still paused and a positive state was saved; savedState_ is
    // reset either way so the next pause saves afresh.
    if (port && port->GetCallState() == CALL_PAUSED && savedState_ > 0)
        port->SetCallState(savedState_);
    savedState_ = -1;
}
