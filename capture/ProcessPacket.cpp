/*
 * Decodes captured UDP packets and routes them to call tracking. A packet on a UNISTIM port (5000,
 * 5100 or 7000) whose payload's fifth byte is 2 has its header decoded, then each of its commands
 * in turn. In setup mode a command may register the phone it names and set its codec text.
 * Otherwise the command goes to UnistimCallHandler once for each matching terminal. Other packets
 * go to the RTP routing unless in setup mode or sent to a group address, and every packet that
 * gets past the payload checks ends with a sweep of dead calls.
 */
#include "capture/ProcessPacket.h"

#include <algorithm>

#include "capture/DualChannelPort.h"
#include "capture/PluginLog.h"
#include "capture/QVIP.h"
#include "capture/TerminalManager.h"
#include "capture/UnistimCallHandler.h"
#include "capture/UnistimDecoder.h"

namespace {

bool IsUnistimPort(uint16_t port)
{
    return port == 5000 || port == 7000 || port == 5100;
}

// Only 10.x.x.x and 192.168.x.x count as private here.
bool IsPrivate(const IPAddressHolder& a)
{
    return a.V4(0) == 10 || (a.V4(0) == 192 && a.V4(1) == 168);
}

void RegisterSeenPhone(const CQVIP& packet, const UnistimPacket& r, TerminalManager& terminals,
                       bool fromServer, std::span<CDualChannelPort> ports)
{
    // Only open-audio-stream commands between two private addresses register a phone.
    if (!r.IsOpenAudioStream() || !IsPrivate(r.sourceAddress) || !IsPrivate(r.destAddress))
        return;
    // A command sent by a phone counts only when it is addressed to the configured server.
    if (!fromServer && !(r.destAddress == terminals.ServerAddress()))
        return;
    // The phone's own hardware address: the frame's destination when the server sends,
    // its source when the phone does.
    int64_t mac = TerminalManager::FrameMAC(packet, !fromServer);
    auto t = fromServer ? terminals.RegisterPhone(r.destText, r.destAddress, r.destPort,
                                                  packet.IPVersion() == 4, r.vlanId, mac)
                        : terminals.RegisterPhone(r.sourceText, r.sourceAddress, r.sourcePort,
                                                  packet.IPVersion() == 4, r.vlanId, mac);
    int codec = r.sessionMedia.payloadType;
    // No codec text is set when no terminal was registered, when the payload type is 0, or when
    // CodecName gives an empty name for it.
    if (!t || codec == 0 || *CodecName(codec) == '\0')
        return;
    // A negative channel, or one past the port span, has no port, so only the log line follows.
    if (t->channel >= 0 && static_cast<size_t>(t->channel) < ports.size())
        ports[t->channel].SetCodecText(CodecName(codec));
    PluginLog().Printf("\tSetSessionEnc(\"%s\")\n", CodecName(codec));
}

void HandleCommand(const CQVIP& packet, UnistimPacket& r, TerminalManager& terminals, int64_t now,
                   std::span<CDualChannelPort> ports, CUSBHost* tapHost)
{
    std::shared_ptr<Terminal> a, b;
    if (!terminals.MatchTerminals(packet, a, b))
        return;
    // The call key comes from the first terminal's call id; the second is asked only if that one
    // has none.
    if (r.callKey.empty() && a && !a->callId.empty())
        r.callKey = a->callId;
    if (r.callKey.empty() && b && !b->callId.empty())
        r.callKey = b->callId;
    // A terminal direction of 1 becomes 1 and any other known value (not -1) becomes 2; the first
    // terminal wins here too.
    if (r.direction == 0 && a && a->GetDirection() != -1)
        r.direction = a->GetDirection() == 1 ? 1 : 2;
    if (r.direction == 0 && b && b->GetDirection() != -1)
        r.direction = b->GetDirection() == 1 ? 1 : 2;
    // A call's id is its terminal's call name: each terminal finds its own call through it,
    // so a phone known by a configured name still sees its call end.
    auto found = terminals.FindCall(r.callKey);
    // The call found by key is reused only if it belongs to this terminal; otherwise the
    // terminal's own call name is looked up.
    auto callOf = [&](const std::shared_ptr<Terminal>& t) {
        if (found && found->terminal.lock() == t)
            return found;
        return terminals.FindCall(t->CallName());
    };
    std::shared_ptr<SIPCall> callA = a ? callOf(a) : nullptr, callB = b ? callOf(b) : nullptr;
    // The first terminal is handled with true and before the second, which gets false; both see
    // the same decoded packet.
    if (a)
        UnistimCallHandler(terminals, ports, r, callA, a, true, now, tapHost);
    if (b)
        UnistimCallHandler(terminals, ports, r, callB, b, false, now, tapHost);
}

void FillAddresses(const CQVIP& packet, UnistimPacket& r)
{
    r.sourceAddress = packet.SourceAddress();
    r.destAddress = packet.DestAddress();
    r.sourcePort = packet.SourcePort();
    r.destPort = packet.DestPort();
    r.vlanId = packet.GetVLANId();
    // Both texts are always made in the IPv4 dotted form, whatever the packet's IP version.
    r.sourceText = CQVIP::AddressToText(r.sourceAddress, false, CQVIP::kIPv4Family);
    r.destText = CQVIP::AddressToText(r.destAddress, false, CQVIP::kIPv4Family);
}

} // namespace

void ProcessPacket(const CQVIP& packet, TerminalManager& terminals, bool setupMode, bool fromServer,
                   int64_t /*serialNumber*/, std::span<CDualChannelPort> ports, CUSBHost* tapHost)
{
    // TCP (and anything that is not UDP) carries nothing the call logic reads.
    if (!packet.UDPHeader())
        return;
    std::span<const uint8_t> payload = packet.UDPPayload();
    // For example, a 2000-byte payload is examined as its first 1536 bytes.
    payload = payload.first(std::min(payload.size(), kUnistimMaxPayload));
    bool unistim = IsUnistimPort(packet.SourcePort()) || IsUnistimPort(packet.DestPort());
    if (payload.empty())
        return;
    // Such packets return here, before both the RTP routing and the dead-call cleanup.
    if (unistim && (payload.size() < 5 || payload[4] != 2))
        return; // acknowledgements and the like
    // Read once, so every command of one packet is handled at the same time.
    int64_t now = terminals.Now();
    bool decoded = false;
    if (unistim) {
        UnistimPacket r;
        FillAddresses(packet, r);
        ByteReader in(payload);
        decoded = UnistimDecodeHeader(r, in);
        while (decoded && !in.Empty()) {
            // A command that fails to decode is passed over; the loop ends only once the reader is
            // empty.
            if (!UnistimDecodeCommand(r, in))
                continue;
            if (setupMode)
                RegisterSeenPhone(packet, r, terminals, fromServer, ports);
            else
                HandleCommand(packet, r, terminals, now, ports, tapHost);
        }
    }
    // The low bit of the frame's first byte is the group bit of the Ethernet destination, so
    // multicast and broadcast frames never reach the RTP routing.
    if (!decoded && !setupMode && !(packet.GetLinkAddress() & 1))
        terminals.ProcessRTPPacket(packet);
    terminals.CleanupDeadCalls();
}
