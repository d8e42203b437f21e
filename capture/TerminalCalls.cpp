// The calls of the terminal database: the call map, the dead-call scan and the routing of
// RTP packets to the calls' streams. The terminal table is in TerminalManager.cpp.
#include <algorithm>
#include <ctime>
#include <optional>

#include "capture/CallAudioPump.h"
#include "capture/Device.h"
#include "capture/DualChannelPort.h"
#include "capture/PluginLog.h"
#include "capture/TerminalManager.h"
#include "common/NumberText.h"

namespace {

std::string LocalTimeText(int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FormatText("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
}

} // namespace

std::shared_ptr<SIPCall> TerminalManager::FindCall(const std::string& callKey) const
{
    auto found = calls_.find(callKey);
    return found == calls_.end() ? nullptr : found->second;
}

void TerminalManager::EraseCall(const std::string& callId)
{
    auto found = calls_.find(callId);
    if (found == calls_.end())
        return;
    PluginLog().Printf("TerminalManager: deleting call: %s.\n", callId.c_str());
    if (CDualChannelPort* port = PortAt(found->second->StreamPort()))
        port->EndKept(found->second.get());
    if (device_)
        device_->ClearRTPFilter(found->second->StreamPort());
    calls_.erase(found);
    InvalidateRoutes();
}

bool TerminalManager::OtherCall(const SIPCall& call, const std::function<bool(const SIPCall&)>& sameLine)
{
    bool found = false;
    for (const auto& [id, other] : calls_) {
        if (other.get() == &call || !other->started || !sameLine(*other) || other->callId == call.callId)
            continue;
        PluginLog().Printf(
            "CheckForOtherCallOnLine CallId='%s', Channel=%d, Other CallId='%s', nEntries=%d\n",
            call.callId.c_str(), other->StreamPort(), other->callId.c_str(), static_cast<int>(calls_.size()));
        found = true;
        break;
    }
    DumpCallMap();
    return found;
}

bool TerminalManager::CheckForOtherCallOnLine(const SIPCall& call)
{
    auto terminal = call.terminal.lock();
    return OtherCall(call, [&](const SIPCall& other) { return other.terminal.lock() == terminal; });
}

bool TerminalManager::CheckForOtherCallOnChannel(int channel, const std::string& callId)
{
    SIPCall probe(nullptr, false, Now());
    probe.callId = callId;
    return OtherCall(probe, [&](const SIPCall& other) { return other.StreamPort() == channel; });
}

void TerminalManager::DumpCallMap()
{
    auto& log = PluginLog();
    if (!log.IsEnabled())
        return;
    // One line per call, at every call's start and end: the table goes out in one write.
    CQVLogger::Group table(log);
    log.Printf("\n");
    log.Printf("***** Call Map ******\n");
    // Calls last heard from in the same second, as a rule most of them, share the text of
    // their time.
    std::optional<int64_t> shownTime;
    std::string shown;
    // "CallId='%s', Channel=%d, CurrCallState=%d, LastPacketTime=%s\n" made without printf:
    // at 160 phones the table has 13 000 lines a pass.
    std::string line;
    for (const auto& [id, call] : calls_) {
        if (call->lastPacketTime != shownTime) {
            shownTime = call->lastPacketTime;
            shown = LocalTimeText(call->lastPacketTime);
        }
        const int channel = call->StreamPort();
        CDualChannelPort* port = PortAt(channel);
        line.assign("CallId='").append(id.c_str()).append("', Channel=");
        AppendDecimal(line, channel);
        line.append(", CurrCallState=");
        AppendDecimal(line, port ? port->GetCallState() : -1);
        line.append(", LastPacketTime=").append(shown).append("\n");
        log.Print(line);
    }
    log.Printf("\n");
}

void TerminalManager::CleanupDeadCalls()
{
    int64_t now = Now();
    if (now - lastScan_ <= kScanIntervalSeconds)
        return;
    PluginLog().Printf("Cleaning up dead calls...\n");
    lastScan_ = now;
    std::optional<std::string> lastRemoved;
    for (bool again = true; again;) {
        again = false;
        for (const auto& [id, call] : calls_) {
            if (now - call->lastPacketTime <= kDeadCallSeconds)
                continue;
            if (id == lastRemoved) {
                PluginLog().Printf("*** ERROR *** Call %s was already removed!\n", id.c_str());
                break;
            }
            PluginLog().Printf("Call %s has timed out. Removing.\n", id.c_str());
            lastRemoved = id;
            EndDeadCall(call);
            again = true;
            break;
        }
    }
    DumpCallMap();
}

// A call whose Close Audio Stream never came: the host must still see it end, with the
// audio that was left in its streams.
void TerminalManager::EndDeadCall(const std::shared_ptr<SIPCall>& call)
{
    std::shared_ptr<SIPCall> hold = call;
    CDualChannelPort* port = PortAt(hold->StreamPort());
    bool wasStarted = hold->started;
    hold->started = false;
    if (port && wasStarted) {
        PumpCall(*hold, 0, *port);
        if (!CheckForOtherCallOnLine(*hold))
            port->SetCallState(CALL_IDLE);
        port->SetCallerID("");
    }
    if (auto t = hold->terminal.lock(); t && t->callId == hold->callId)
        t->callId.clear();
    EraseCall(hold->callId);
}

void TerminalManager::EndOpenCalls()
{
    // Ending a call erases it from the map: the map is walked on a copy.
    const CallMap open = calls_;
    for (const auto& [id, call] : open) {
        PluginLog().Printf("Call %s ended: its device went.\n", id.c_str());
        EndDeadCall(call);
    }
}

void TerminalManager::PumpOpenCalls(int channel)
{
    for (const auto& [id, call] : calls_) {
        if (!call->started || (channel >= 0 && call->StreamPort() != channel))
            continue;
        if (CDualChannelPort* port = PortAt(call->StreamPort()))
            CallAudioPump(call->streams, 0, *port);
    }
}

bool TerminalManager::StreamMatches(const RTPStream& stream, const CQVIP& packet)
{
    if (!packet.UDPHeader())
        return false;
    const SessionMedia& m = stream.Media();
    bool source = stream.MatchOnSource();
    uint16_t port = source ? packet.SourcePort() : packet.DestPort();
    const IPAddressHolder& address = source ? packet.SourceAddress() : packet.DestAddress();
    if (port != static_cast<uint16_t>(m.port))
        return false;
    for (int i = 0; i < 4; ++i)
        if (address.V4(i) != m.address[i])
            return false;
    return true;
}

void TerminalManager::LogFirstPacket(const RTPStream& stream, const CQVIP& packet)
{
    PluginLog().Printf("RTP Packet From %s:%d To %s:%d SessionID=%s\n",
                       packet.SourceAddressText(false).c_str(), packet.SourcePort(),
                       packet.DestAddressText(false).c_str(), packet.DestPort(), stream.Name().c_str());
}

void TerminalManager::RebuildRoutes()
{
    routesBuiltAt_ = RTPStream::RoutingChanges();
    routes_.Clear();
    uint32_t order = 0;
    for (auto& [id, call] : calls_) {
        for (auto& [name, stream] : call->streams) {
            // The index holds what StreamMatches compares: the address words and the port.
            const SessionMedia& m = stream->Media();
            IPAddressHolder address;
            address.SetV4(m.address[0], m.address[1], m.address[2], m.address[3]);
            routes_.Add(
                RouteIndex::MakeKey(address.raw, static_cast<uint16_t>(m.port), stream->MatchOnSource()),
                {call.get(), stream.get(), &name, order++});
        }
    }
    routes_.Build();
    routesStale_ = false;
}

// Decodes the packet into the first of the call's candidate streams that takes it; true
// when decoded.
bool TerminalManager::RouteToCall(SIPCall& call, std::span<const Route* const> candidates,
                                  const CQVIP& packet, int64_t now)
{
    for (const Route* route : candidates) {
        RTPStream* stream = route->stream;
        call.lastPacketTime = now;
        CDualChannelPort* port = stream->Port();
        if (!port || port->GetCallState() == CALL_IDLE)
            continue;
        if (!stream->HasReceivedPackets()) {
            if (call.firstAudioAt == std::chrono::steady_clock::time_point{})
                call.firstAudioAt = std::chrono::steady_clock::now();
            LogFirstPacket(*stream, packet);
            stream->Buffer().SetExtension(jitterExtension_ + (call.heldForHost ? kHostHoldSamples : 0));
            int64_t sisterEnd = 0;
            for (const auto& [name, sister] : call.streams)
                if (sister.get() != stream)
                    sisterEnd = std::max(sisterEnd, sister->Buffer().NewestEnd());
            stream->Buffer().SetSisterEnd(sisterEnd);
        }
        bool pausedBefore = stream->IsPaused();
        auto payload = packet.UDPPayload();
        const int64_t arrival =
            packet.HasCaptureTime() ? packet.CaptureMicros() / 125 : JitterBuffer::kUnknownArrival;
        if (!stream->Decode_RTP(payload.data(), payload.size(), arrival)) {
            PluginLog().Printf("TerminalManager::ProcessRTPPacket: *** ERROR *** While decoding RTP packet, "
                               "SessionID: %s.\n",
                               route->name->c_str());
            return false;
        }
        if (pausedBefore != stream->IsPaused()) {
            if (stream->IsPaused())
                call.Pause();
            else
                call.Resume();
        }
        // The call's port is looked up (through its terminal) only when there is a second
        // to pump, not for every packet.
        if (stream->BufferedAhead() < static_cast<uint32_t>(jitterExtension_ + kPumpAheadSamples)) {
            if (call.heldForHost)
                SetCallExtension(call, jitterExtension_);
            return true;
        }
        if (CDualChannelPort* callPort = PortAt(call.StreamPort());
            callPort && !HoldForHost(call, *stream, *callPort))
            PumpCall(call, 8000, *callPort);
        return true;
    }
    return false;
}

// A call whose start reached the plug-in late may bring more audio, or its end, before the
// host could turn the port's audio monitor on: the port keeps that audio for the host, as long
// as the host may still answer the call's start. After that, a monitor that is off means the
// host does not record the call.
void TerminalManager::PumpCall(SIPCall& call, int count, CDualChannelPort& port)
{
    // A monitor that is on may be for an earlier call whose kept audio the host is still
    // taking (calls that came at once): this call's audio is then kept apart as well.
    const bool recent = call.firstAudioAt != std::chrono::steady_clock::time_point{} &&
                        std::chrono::steady_clock::now() - call.firstAudioAt < CDualChannelPort::kKeptWait;
    const bool off = port.GetAudioMonitor() == 0;
    const bool keep = recent && (off || port.KeepsOtherCalls(&call));
    port.KeepFor(keep ? &call : nullptr);
    CallAudioPump(call.streams, count, port);
    port.KeepFor(nullptr);
    if (!off || keep)
        return;
    port.DropKept(&call);
    if (!call.loggedUnmonitored) {
        call.loggedUnmonitored = true;
        PluginLog().Printf("Call %s: the port's audio monitor is off; its audio is not kept.\n",
                           call.callId.c_str());
    }
}

// A call whose start reached the plug-in late (its capture held up) brings seconds of audio at
// once, before the host could answer the call's start by turning the monitor on. Its pumps
// wait for the monitor, as long as the host would have had for a call on time and while the
// streams have room; the streams take the held audio where its time stamps put it. What comes
// beyond that room, or with the call's end, the port keeps for the host (PumpCall). True
// while the pump waits.
bool TerminalManager::HoldForHost(SIPCall& call, const RTPStream& stream, const CDualChannelPort& port)
{
    const bool monitored = port.GetAudioMonitor() != 0;
    const bool hold = !monitored && std::chrono::steady_clock::now() - call.firstAudioAt < kHostAnswerTime &&
                      stream.BufferedAhead() < static_cast<uint32_t>(jitterExtension_ + kPumpAheadSamples +
                                                                     kHostHoldSamples - 8000);
    if (hold && !call.heldForHost) {
        PluginLog().Printf(
            "Call %s: its audio came late and at once; held for the host, which has not turned "
            "the port's audio monitor on yet.\n",
            call.callId.c_str());
        SetCallExtension(call, jitterExtension_ + kHostHoldSamples);
    }
    return hold;
}

// The streams' look-ahead: raised while audio is held for the host (held blocks stay where
// their time stamps put them), back to the setting once they hold no more than it.
void TerminalManager::SetCallExtension(SIPCall& call, int extension)
{
    call.heldForHost = extension != jitterExtension_;
    for (const auto& [name, stream] : call.streams)
        stream->Buffer().SetExtension(extension);
}

// The streams that take the packet are found through the index, by its source (streams
// matched on the source) and its destination; each started call among them gets it once,
// in the order of the call map and the call's streams.
bool TerminalManager::ProcessRTPPacket(const CQVIP& packet)
{
    if (!packet.UDPHeader())
        return false;
    if (routesStale_ || routesBuiltAt_ != RTPStream::RoutingChanges())
        RebuildRoutes();
    const auto bySource =
        routes_.Find(RouteIndex::MakeKey(packet.SourceAddress().raw, packet.SourcePort(), true));
    const auto byDest = routes_.Find(RouteIndex::MakeKey(packet.DestAddress().raw, packet.DestPort(), false));
    if (bySource.empty() && byDest.empty())
        return false;
    // Both lists are in route order: merged, the candidates of one call are neighbours.
    candidates_.clear();
    auto a = bySource.begin(), b = byDest.begin();
    while (a != bySource.end() || b != byDest.end()) {
        if (b == byDest.end() || (a != bySource.end() && a->order < b->order))
            candidates_.push_back(&*a++);
        else
            candidates_.push_back(&*b++);
    }
    const int64_t now = Now();
    bool decoded = false;
    for (size_t first = 0; first < candidates_.size();) {
        SIPCall* call = candidates_[first]->call;
        size_t end = first;
        while (end < candidates_.size() && candidates_[end]->call == call)
            ++end;
        if (call->started &&
            RouteToCall(*call, std::span(candidates_).subspan(first, end - first), packet, now))
            decoded = true;
        first = end;
    }
    return decoded;
}
