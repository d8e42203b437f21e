#include "decoders/SCCPMessage.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "common/QVLogger.h"
#include "decoders/DecoderLog.h"
#include "decoders/SDPDecoder.h"

namespace {

// The message's bytes: every read checks the field against the message's end.
struct Fields
{
    const uint8_t* data;
    uint64_t size; // length + 8

    // Whether `width` bytes at `at` lie inside the message.
    bool Holds(uint64_t at, uint64_t width) const { return at + width <= size; }
    uint32_t U32(uint64_t at) const
    {
        if (!Holds(at, 4))
            return 0;
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
               uint32_t(data[at + 3]) << 24;
    }
    int Int(uint64_t at) const { return static_cast<int>(U32(at)); }
    // A value of an enumeration 0..max; anything else counts as 0.
    int Enum(uint64_t at, uint32_t max) const { return U32(at) <= max ? static_cast<int>(U32(at)) : 0; }
    void Address(uint64_t at, std::array<int, 4>& out) const
    {
        for (int i = 0; i < 4; ++i)
            out[i] = at + 4 <= size ? data[at + i] : 0;
    }
    // The NUL-terminated text at `at`, cut at the end of the message and, for a text in a
    // field of fixed width, at the field's end: a number that fills its field has no NUL.
    std::string Text(uint64_t at, uint64_t width = UINT64_MAX) const
    {
        if (at >= size)
            return {};
        const char* p = reinterpret_cast<const char*>(data + at);
        return std::string(p, strnlen(p, std::min(size - at, width)));
    }
    // Newer phones write an address as its type (0 IPv4, 1 IPv6) and 16 bytes, of which an
    // IPv4 address takes the first four. An IPv6 address goes to `v6` as text, none of it
    // to the IPv4 octets.
    void TypedAddress(uint64_t at, std::array<int, 4>& out, std::string& v6) const
    {
        v6.clear();
        if (U32(at) != 1) {
            Address(at + 4, out);
            return;
        }
        out = {};
        char text[INET6_ADDRSTRLEN] = {};
        if (Holds(at + 4, 16) && inet_ntop(AF_INET6, data + at + 4, text, sizeof text))
            v6 = text;
    }
    // Where the text after the text at `at` begins.
    uint64_t After(uint64_t at) const { return at + Text(at).size() + 1; }
};

std::string IpText(const std::array<int, 4>& a, const std::string& v6 = {})
{
    return v6.empty() ? FormatText("%d.%d.%d.%d", a[0], a[1], a[2], a[3]) : v6;
}

int PayloadType(int capability)
{
    const int codec = SCCPCapabilityCodec(capability);
    for (int t = 0; t < kStaticPayloadTypes; ++t) {
        if (StaticPayloadTypes(t).codec == codec)
            return t;
    }
    return 0;
}

// A message that carries a call reference of 0 concerns no call, so no party either.
void SetPartyText(SCCPMessage& m, bool carriesCall = true)
{
    if (carriesCall && m.callId == 0)
        m.partyId = 0;
    m.partyIdText = FormatText("%08x", m.partyId);
}

bool HidesKeys(int id)
{
    return id == 3 || id == 295 || id == 296;
}

// Where the SRTP master key of a message begins (its salt follows it, 16 bytes each), 0 for a
// message that carries none. The media messages, and their multimedia forms, carry the
// encryption information after their media parameters: its algorithm, the key's and the
// salt's lengths, the key and the salt. In the transmission messages it moves with the typed
// address of newer phones; StartMediaTransmission's short form of 40 bytes ends before it.
// OpenMultiMediaReceiveChannel's media parameters are those of its payload type's kind (audio,
// video, H.264 and its kin, data), each of its own length, so its key moves with that type.
uint64_t MultiMediaReceiveKeyAt(uint32_t payloadType)
{
    if (payloadType <= 98)
        return 100;
    if (payloadType >= 100 && payloadType <= 103)
        return 88;
    if (payloadType >= 104 && payloadType <= 115)
        return 64;
    if (payloadType >= 120)
        return 96;
    return 52;
}

uint64_t MasterKeyAt(const SCCPMessage& m, const Fields& f)
{
    switch (m.messageId) {
    case 261:
        return 48;
    case 305:
        return MultiMediaReceiveKeyAt(f.U32(36));
    case 306:
        return m.headerVersion < 17 ? 104 : 120;
    case 138:
        return m.dataLength == 40 ? 0 : m.headerVersion < 17 ? 64 : 80;
    default:
        return 0;
    }
}

void Trace(const SCCPMessage& m, const Fields& f)
{
    if (HidesKeys(m.messageId) && GetDecoderSettings().debugLevel < 2) {
        DecoderLog("\t(key message bytes not shown)\n");
        return;
    }
    // The key and the salt, whatever lengths the message gives them, are never shown.
    const uint64_t key = MasterKeyAt(m, f);
    std::string line;
    for (uint64_t i = 0; i < f.size; ++i) {
        line += key && i >= key && i < key + 32 ? std::string("0x**") : FormatText("0x%02x", f.data[i]);
        if (i + 1 < f.size)
            line += ", ";
        if (i % 4 == 3)
            line += "  ";
        if (i % 32 == 31 || i + 1 == f.size) {
            DecoderLog("\t%04x: %s\n", static_cast<unsigned>(i - i % 32), line.c_str());
            line.clear();
        }
    }
}

void KeyPad(SCCPMessage& m, const Fields& f)
{
    const uint32_t code = f.U32(12);
    m.lineId = f.U32(16);
    m.callId = f.U32(20);
    m.key = code <= 9    ? '0' + static_cast<int>(code)
            : code == 14 ? '*'
            : code == 15 ? '#'
                         : static_cast<int>(code);
    m.keys += static_cast<char>(m.key);
    DecoderLog("KeyPadButtonMessage Key='%c' LineID=0x%08x CallID=0x%08x\n",
               LogDigit(static_cast<char>(m.key)), m.lineId, m.callId);
}

void Hook(SCCPMessage& m, const Fields& f, bool off)
{
    m.lineId = f.U32(12);
    m.callId = f.U32(16);
    m.callState = off ? 1 : 2;
    m.hookEvent = off ? 2 : 1;
    DecoderLog(off ? "StationOffHookMessage  LineId=0x%08x, CallID=0x%08x\n"
                   : "StationOnHookMessage  LineId=0x%08x, CallID=0x%08x\n",
               m.lineId, m.callId);
}

void OpenReceiveChannelAck(SCCPMessage& m, const Fields& f)
{
    m.status = f.Int(12);
    // From version 17 on the address is typed and 16 bytes wide; the older form has four.
    // Versions 17 to 19 end after the party (32 bytes), later ones add the call reference.
    const bool typed = m.headerVersion >= 17 && m.dataLength >= 28;
    const uint64_t party = typed ? 40 : 24;
    if (typed) {
        f.TypedAddress(16, m.localIp, m.localIpv6);
        m.localPort = f.Int(36);
    } else {
        // Status, address, port, party and call reference follow each other; a shorter
        // acknowledgement ends before the call reference, or before the party too.
        m.localIpv6.clear();
        f.Address(16, m.localIp);
        m.localPort = f.Int(20);
    }
    m.partyId = f.U32(party);
    m.callId = f.U32(party + 4);
    // Without a call reference in the message the party id alone names the channel.
    SetPartyText(m, f.Holds(party + 4, 4));
    DecoderLog(
        "OpenReceiveChannelAckMessage Status=0x%08x CallId=0x%08x, PartyID=0x%08x\n\tLocal RTP IP=%s:%d\n",
        m.status, m.callId, m.partyId, IpText(m.localIp, m.localIpv6).c_str(), m.localPort);
}

void SoftKeyEvent(SCCPMessage& m, const Fields& f)
{
    m.softKey = f.Enum(12, 23);
    m.lineId = f.U32(16);
    m.callId = f.U32(20);
    if (m.softKey == 1 || m.softKey == 2 || m.softKey == 11) {
        m.callState = 1;
        m.hookEvent = 2;
    } else if (m.softKey == 9) {
        m.callState = 2;
        m.hookEvent = 1;
    }
    DecoderLog("SoftKeyEventMessage LineId=0x%08x, CallID=0x%08x, State=0x%08x ('%s')\n", m.lineId, m.callId,
               m.softKey, SCCPSoftKeyName(m.softKey));
}

void StartTone(SCCPMessage& m, const Fields& f)
{
    // Tone, output direction, line and call reference; older phones end after the tone.
    const uint32_t tone = f.U32(12);
    m.lineId = f.U32(20);
    m.callId = f.U32(24);
    if (tone == 33) {
        m.callState = 1;
        m.hookEvent = 2;
    }
    DecoderLog("StationStartToneMessage Tone=%d\n", static_cast<int>(tone));
}

void StartMedia(SCCPMessage& m, const Fields& f)
{
    m.partyId = f.U32(16);
    // From version 17 on the remote address is typed and 16 bytes wide, whatever the length;
    // a message of 40 bytes is the short old form.
    const bool old = m.dataLength == 40 || m.headerVersion < 17;
    if (old) {
        m.remoteIpv6.clear();
        f.Address(20, m.remoteIp);
    } else {
        f.TypedAddress(20, m.remoteIp, m.remoteIpv6);
    }
    m.remotePort = f.Int(old ? 24 : 40);
    const uint64_t rest = old ? 28 : 44;
    m.msPerPacket = f.Int(rest);
    const int capability = f.Enum(rest + 4, 20);
    m.precedence = f.Int(rest + 8);
    m.silenceSuppression = f.Int(rest + 12);
    const bool withCall = m.dataLength != 40 && f.Holds(rest + 24, 4);
    if (m.dataLength != 40) {
        m.maxFramesPerPacket = f.Int(rest + 16);
        m.g723BitRate = f.Int(rest + 20);
        m.callId = f.U32(rest + 24);
    }
    m.payload = PayloadType(capability);
    // The short form carries no call reference: its party id alone names the channel.
    SetPartyText(m, withCall);
    DecoderLog("StartMediaTransmissionMessage CallId=0x%08x, PartyID=0x%08x, MSPerPacker=%d, PayLoad='%s', "
               "SilenceSupp=%s, G723BitRate=(0x%02x)'%s'\n\tRemote RTP IP=%s:%d\n",
               m.callId, m.partyId, m.msPerPacket, SCCPCapabilityName(capability),
               m.silenceSuppression ? "On" : "Off", m.g723BitRate, SCCPG723Name(m.g723BitRate),
               IpText(m.remoteIp, m.remoteIpv6).c_str(), m.remotePort);
}

void StopMedia(SCCPMessage& m, const Fields& f)
{
    // Conference, party, call reference and the port-handling flag.
    m.callId = f.U32(m.headerVersion > 21 ? 12 : 20);
    DecoderLog("StopMediaTransmissionMessage ConfId=0x%08x, PartyID=0x%08x\n", f.U32(12), f.U32(16));
}

void CallInformation(SCCPMessage& m, const Fields& f)
{
    m.callType = f.Enum(148, 3);
    m.lineId = f.U32(140);
    m.callId = f.U32(144);
    // Calling name, calling number, called name and called number: 40 and 24 bytes each.
    if (m.callType == 1 || m.callType == 3)
        m.number = f.Text(52, 24);
    if (m.callType == 2)
        m.number = f.Text(116, 24);
    m.callingNumber = m.number;
    DecoderLog("StationCallInformationMessage LineId=0x%08x, CallID=0x%08x, CallType='%s', Number='%s'\n",
               m.lineId, m.callId, SCCPCallTypeName(m.callType), m.number.c_str());
}

void OpenReceiveChannel(SCCPMessage& m, const Fields& f)
{
    // Conference, party, packet time, capability, echo cancellation, G.723 rate, then the
    // call reference; a message that ends before it names the call by its conference.
    m.callId = f.U32(f.Holds(36, 4) ? 36 : 12);
    m.partyId = f.U32(16);
    m.msPerPacket = f.Int(20);
    const int capability = f.Enum(24, 20);
    m.echoCancel = f.Int(28);
    m.g723BitRate = f.Int(32);
    m.payload = PayloadType(capability);
    SetPartyText(m);
    DecoderLog("OpenReceiveChannelMessage CallId=0x%08x, PartyID=0x%08x, MSPerPacker=%d, PayLoad='%s', "
               "EchoCancel=%s, G723BitRate='%s'\n",
               m.callId, m.partyId, m.msPerPacket, SCCPCapabilityName(capability),
               m.echoCancel ? "On" : "Off", SCCPG723Name(m.g723BitRate));
}

void CloseReceiveChannel(SCCPMessage& m, const Fields& f)
{
    // Conference, party and call reference (then the port-handling flag of newer phones); a
    // message that ends before the call reference names the call by its conference.
    const bool withReference = m.dataLength >= 12;
    m.callId = f.U32(withReference ? 20 : 12);
    m.partyId = f.U32(16);
    SetPartyText(m);
    DecoderLog("CloseReceiveChannelMessage CallId=0x%08x, PartyID=0x%08x\n", m.callId, m.partyId);
}

uint32_t StationKey(const SCCPMessage& m)
{
    uint32_t key = 0;
    for (int i = 3; i >= 0; --i)
        key = key << 8 | static_cast<uint8_t>(m.stationAddress[i]);
    return key;
}

void CallState(SCCPMessage& m, const Fields& f)
{
    const uint32_t state = f.U32(12);
    m.lineId = f.U32(16);
    m.callId = f.U32(20);
    m.callState = state <= 14 ? static_cast<int>(state) : 0;
    if (m.callState == 1 || m.callState == 3 || m.callState == 4)
        m.hookEvent = 2;
    if (m.callState == 2)
        m.hookEvent = 1;
    if (m.callState == 5)
        SCCPCallMap()[StationKey(m)] = m.callId;
    if (m.callState == 2)
        SCCPCallMap().erase(StationKey(m));
    DecoderLog("CallStateMessage LineId=0x%08x, CallID=0x%08x, State=0x%08x ('%s')\n", m.lineId, m.callId,
               state, SCCPCallStateName(m.callState));
}

void DialledNumber(SCCPMessage& m, const Fields& f)
{
    // The number field is 24 bytes, 25 in the longer message of newer phones.
    const bool wide = m.dataLength > 32;
    m.number = f.Text(12, wide ? 25 : 24);
    m.callingNumber = m.number;
    m.lineId = f.U32(wide ? 37 : 36);
    m.callId = f.U32(wide ? 41 : 40);
    DecoderLog("DialledNumberMessage Number='%s', LineId=0x%08x, CallID=0x%08x\n", m.number.c_str(), m.lineId,
               m.callId);
}

void CallInfoSM5(SCCPMessage& m, const Fields& f)
{
    m.lineId = f.U32(12);
    m.callId = f.U32(16);
    m.callType = f.Enum(20, 3);
    if (m.callType == 1)
        m.callingNumber = f.Text(44);
    if (m.callType == 2) {
        uint64_t at = f.After(44);
        if (m.headerVersion > 16)
            at = f.After(at);
        m.number = f.Text(at);
    }
    DecoderLog("Sm5CallInfoMessage LineID=0x%08x, CallID=0x%08x, CallType='%s', Number='%s'\n", m.lineId,
               m.callId, SCCPCallTypeName(m.callType),
               (m.callType == 1 ? m.callingNumber : m.number).c_str());
}

void DecodeBody(SCCPMessage& m, const Fields& f)
{
    switch (m.messageId) {
    case 3:
        KeyPad(m, f);
        break;
    case 6:
        Hook(m, f, true);
        break;
    case 7:
        Hook(m, f, false);
        break;
    case 34:
        OpenReceiveChannelAck(m, f);
        break;
    case 35:
        m.callId = f.U32(m.dataLength >= 193 ? 40 : 36);
        m.lineId = f.U32(12);
        m.callState = 2;
        m.hookEvent = 1;
        DecoderLog("StationConnectionStatisticsResponseMessage  LineId=0x%08x, CallID=0x%08x\n", m.lineId,
                   m.callId);
        break;
    case 38:
        SoftKeyEvent(m, f);
        break;
    case 130:
        StartTone(m, f);
        break;
    case 131:
        m.lineId = f.U32(12), m.callId = f.U32(16);
        break;
    case 133:
        m.lineId = f.U32(20), m.callId = f.U32(24);
        break;
    case 138:
        StartMedia(m, f);
        break;
    case 139:
        StopMedia(m, f);
        break;
    case 143:
        CallInformation(m, f);
        break;
    case 261:
        OpenReceiveChannel(m, f);
        break;
    case 262:
        CloseReceiveChannel(m, f);
        break;
    case 272:
        m.lineId = f.U32(12);
        m.callId = f.U32(16);
        if (m.callState == 1)
            m.hookEvent = 2;
        if (m.callState == 2)
            m.hookEvent = 1;
        DecoderLog("SelectSoftKeyMessage LineId=0x%08x, CallID=0x%08x, State=0x%08x\n", m.lineId, m.callId,
                   f.U32(20));
        break;
    case 273:
        CallState(m, f);
        break;
    case 285:
        DialledNumber(m, f);
        break;
    case 330:
        CallInfoSM5(m, f);
        break;
    default:
        if (!SCCPMessageKnown(m.messageId))
            DecoderLog("Unknown SCCP MessageID=0x%08x\n", m.messageId);
        break;
    }
}

} // namespace

std::map<uint32_t, uint32_t>& SCCPCallMap()
{
    static std::map<uint32_t, uint32_t> map;
    return map;
}

bool Decode_SCCP(SCCPMessage& m, const uint8_t* payload, uint32_t count)
{
    const uint32_t length = payload && count >= 4 ? le::Get32(payload) : 0;
    const uint64_t size = uint64_t(length) + 8;
    m.dataLength = static_cast<int>(std::clamp<int64_t>(int64_t(length) - 4, INT32_MIN, INT32_MAX));
    m.callId = 0;
    m.lineId = 0;
    m.callKey.clear();
    if (!payload || count < size) {
        DecoderLog("Decode_SCCP: Packet too small\n");
        return false;
    }
    const Fields f{payload, size};
    m.headerVersion = f.Int(4);
    m.messageId = f.Int(8);
    m.hookEvent = 0;
    DecoderLog("\n");
    DecoderLog(
        "Skinny Packet Src=%s:%d Dst=%s:%d VLANID=%d Len=0x%04x, Reserved=0x%04x, MessId=0x%04x (%s)\n",
        m.srcIpText.c_str(), m.srcPort, m.dstIpText.c_str(), m.dstPort, m.vlanId,
        static_cast<unsigned>(length), static_cast<unsigned>(m.headerVersion),
        static_cast<unsigned>(m.messageId), SCCPMessageName(m.messageId));
    Trace(m, f);
    DecodeBody(m, f);
    const bool fromManager = m.srcPort >= 2000 && m.srcPort <= 2002;
    m.callKey = FormatText("%s:%d:%08x", (fromManager ? m.dstIpText : m.srcIpText).c_str(),
                           fromManager ? m.dstPort : m.srcPort, m.callId);
    DecoderLog("Skinny Packet CalID=(0x%08x) \"%s\".\n", m.callId, m.callKey.c_str());
    return true;
}
