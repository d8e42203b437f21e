#include "decoders/SDPDecoder.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/IPAddressText.h"
#include "decoders/DecoderLog.h"

namespace {

const StaticPayloadType kStatic[kStaticPayloadTypes] = {
    {"PCMU", 1, 8000}, {"", 0, 0},         {"", 0, 0},         {"GSM", 7, 8000},  {"G723", 6, 8000},
    {"DVI4", 0, 8000}, {"DVI4", 0, 16000}, {"LPC", 0, 8000},   {"PCMA", 2, 8000}, {"G722", 3, 8000},
    {"L16", 0, 44100}, {"L16", 0, 44100},  {"QCELP", 0, 8000}, {"CN", 11, 8000},  {"MPA", 0, 90000},
    {"G728", 0, 8000}, {"DVI4", 0, 11025}, {"DVI4", 0, 22050}, {"G729", 4, 8000}};

const char* const kCodecNames[] = {"UNKNOWN",         "PCMU", "PCMA", "G722", "G729", "G729a", "G723", "GSM",
                                   "telephone-event", "tone", "red",  "CN",   "OPUS"};

std::vector<std::string> Fields(const std::string& value)
{
    std::istringstream in(value);
    std::vector<std::string> out;
    for (std::string f; in >> f;)
        out.push_back(f);
    return out;
}

// The port of an m= line's "<port>[/<number of ports>]" (RFC 4566 5.14); -1 when it is none.
int MediaPort(const std::string& field)
{
    const size_t slash = field.find('/');
    const std::string port = field.substr(0, slash);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    if (slash != std::string::npos &&
        (slash + 1 == field.size() || field.find_first_not_of("0123456789", slash + 1) != std::string::npos))
        return -1;
    const int value = std::atoi(port.c_str());
    return value <= 65535 ? value : -1;
}

void ReadPayloadTypes(SessionMedia& media, std::istringstream& in)
{
    media.payloadType = -1;
    bool first = true;
    // Blanks after the last payload type end the list; they are no missing number.
    while (!(in >> std::ws).eof()) {
        int type = 0;
        if (!(in >> type)) {
            DecoderLog("Error while loading SDP session protocols.\n");
            media.port = 0;
            return;
        }
        if (first)
            media.payloadType = type;
        first = false;
        if (media.payloads.count(type))
            continue;
        SessionRecord r;
        r.payloadType = type;
        if (type >= 0 && type < kStaticPayloadTypes) {
            r.encodingName = kStatic[type].name;
            r.decoderId = kStatic[type].codec;
            r.clockRate = kStatic[type].clockRate;
        }
        media.payloads[type] = r;
    }
}

void RtpMap(SessionMedia& media, const std::string& rest)
{
    SessionRecord r;
    r.packetTime = media.packetTime;
    r.payloadType = std::atoi(rest.c_str());
    const size_t blank = rest.find(' ');
    if (blank == std::string::npos)
        return;
    const size_t start = rest.find_first_not_of(' ', blank);
    if (start == std::string::npos)
        return;
    const size_t slash = rest.find('/', start);
    if (slash == std::string::npos)
        return;
    r.encodingName = rest.substr(start, slash - start);
    r.clockRate = std::atoi(rest.c_str() + slash + 1);
    r.decoderId = CodecIdentifier(r.encodingName);
    if (r.decoderId < 0) {
        DecoderLog("Decode_SDP_ATTRIBUTES: Unsupported audio protocol '%s'\n", r.encodingName.c_str());
        r.decoderId = 0;
    }
    // Attributes come in any order (RFC 4566): an fmtp read before its rtpmap stays.
    const auto known = media.payloads.find(r.payloadType);
    if (known != media.payloads.end())
        r.formatParameters = known->second.formatParameters;
    media.payloads[r.payloadType] = r;
}

void Fmtp(SessionMedia& media, const std::string& rest)
{
    const int type = std::atoi(rest.c_str());
    size_t at = rest.find_first_of(" \t");
    at = at == std::string::npos ? at : rest.find_first_not_of(" \t", at);
    const std::string params = at == std::string::npos ? std::string() : rest.substr(at);
    auto it = media.payloads.find(type);
    if (it == media.payloads.end()) {
        SessionRecord r;
        r.payloadType = type;
        r.formatParameters = params;
        media.payloads[type] = r;
    } else if (!params.empty()) {
        it->second.formatParameters = params;
    }
}

// Which media section the walk is in: "c=" and "a=" lines belong to the section they stand in,
// so the lines of a video or second stream never change the audio description.
struct SectionWalk
{
    enum Section { kSession, kAudio, kOther } section = kSession;
    bool sawMedia = false;
    bool audioTaken = false; // an audio section with a port has been read
    // The session-level values every media section starts from.
    std::array<int, 4> address{};
    int addressFamily = 0;
    int direction = 0;

    void EnterMedia(SIPMessage& m, const std::string& value)
    {
        if (!sawMedia) {
            address = m.media.address;
            addressFamily = m.media.addressFamily;
            direction = m.media.direction;
            sawMedia = true;
        }
        std::string kind = value.substr(0, value.find_first_of(" \t"));
        ToUpper(kind);
        if (kind != "AUDIO" || audioTaken) {
            if (kind == "AUDIO")
                DecoderLog("Skipping further audio media descriptor.\n");
            else
                Decode_SDP_MEDIA(m, value); // logs the skip
            section = kOther;
            return;
        }
        // A new audio section (the first, or one after a refused stream of port 0).
        m.media.address = address;
        m.media.addressFamily = addressFamily;
        m.media.direction = direction;
        m.media.payloads.clear();
        section = kAudio;
        Decode_SDP_MEDIA(m, value);
        audioTaken = m.media.port != 0;
    }
};

void DispatchLine(SIPMessage& m, const std::string& line, SectionWalk& walk)
{
    // The indent before the brace that closes an H.248 Local or Remote, or blanks after a
    // body's last line, are no line of the description: nothing to report.
    if (line.find_first_not_of(" \t") == std::string::npos)
        return;
    // An empty "i=" or a line of one or two characters describes nothing: it is logged and
    // changes no port.
    if (line.size() <= 2) {
        DecoderLog("*** ERROR *** SDP line is too short.  data: '%s'.\n", line.c_str());
        return;
    }
    if (line[1] != '=') {
        DecoderLog("*** ERROR *** Malformed SDP line.  data: '%s'.\n", line.c_str());
        return;
    }
    const std::string value = line.substr(2);
    switch (line[0]) {
    case 'a':
    case 'A':
        if (walk.section != SectionWalk::kOther)
            Decode_SDP_ATTRIBUTES(m, value);
        break;
    case 'c':
    case 'C':
        if (walk.section != SectionWalk::kOther)
            Decode_SDP_CONNECTION(m, value);
        break;
    case 'm':
    case 'M':
        walk.EnterMedia(m, value);
        break;
    default:
        break;
    }
}

} // namespace

const StaticPayloadType& StaticPayloadTypes(int type)
{
    return kStatic[type >= 0 && type < kStaticPayloadTypes ? type : 1];
}

int CodecIdentifier(const std::string& name)
{
    for (int i = 0; i < static_cast<int>(sizeof(kCodecNames) / sizeof(kCodecNames[0])); ++i) {
        if (EqualsNoCase(name, kCodecNames[i]))
            return i;
    }
    return -1;
}

void ToUpper(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// CR, LF and CRLF each end a line: SIP peers write CRLF or a bare LF, and H.248's text
// grammar lets a gateway end the lines of its Local and Remote descriptors with CR alone.
SIPMessage& Decode_SDP(SIPMessage& m, std::string& sdp, int64_t ts)
{
    try {
        SectionWalk walk;
        int index = 0;
        for (size_t pos = sdp.find_first_not_of("\r\n"); pos != std::string::npos;
             pos = sdp.find_first_not_of("\r\n", pos)) {
            const size_t end = std::min(sdp.find_first_of("\r\n", pos), sdp.size());
            const std::string line = sdp.substr(pos, end - pos);
            DecoderLog("%" PRIu64 " %02d SDP: '%s'\n", static_cast<uint64_t>(ts), index++, line.c_str());
            DispatchLine(m, line, walk);
            pos = end;
        }
    } catch (...) {
        m.media.port = 0;
    }
    m.hasAudio = m.media.port != 0;
    return m;
}

void Decode_SDP_MEDIA(SIPMessage& m, const std::string& value)
{
    std::istringstream in(value);
    std::string media, transport;
    in >> media;
    ToUpper(media);
    if (media != "AUDIO") {
        DecoderLog("Skippping non_audio media descriptor.\n");
        return;
    }
    std::string portField;
    in >> portField;
    const int port = MediaPort(portField);
    if (port < 0) {
        DecoderLog("*** ERROR *** SDP media port out of range.\n");
        m.media.port = 0;
        return;
    }
    m.media.port = port;
    DecoderLog("New SDP Session on port %d\n", m.media.port);
    in >> transport;
    ToUpper(transport);
    // Plain RTP, with or without feedback (RFC 4585); secure RTP cannot be recorded.
    if (transport != "RTP/AVP" && transport != "RTP/AVPF") {
        DecoderLog("Skippping non RTP media descriptor.\n");
        m.media.port = 0;
        return;
    }
    ReadPayloadTypes(m.media, in);
}

void Decode_SDP_CONNECTION(SIPMessage& m, const std::string& value)
{
    std::vector<std::string> f = Fields(value);
    f.resize(std::max<size_t>(f.size(), 3));
    ToUpper(f[0]);
    if (f[0] != "IN") {
        DecoderLog("SDP connection: expected 'IN', found '%s' instead, skipping record\n", f[0].c_str());
        return;
    }
    m.media.addressFamily = 0;
    ToUpper(f[1]);
    const int family = f[1] == "IP4" ? 1 : f[1] == "IP6" ? 2 : 0;
    if (family == 0) {
        DecoderLog("SDP connection: expected 'IP4' or 'IP6', found '%s' instead, skipping record\n",
                   f[1].c_str());
        return;
    }
    // Numbers only: a host name in captured traffic is never looked up.
    IPAddressHolder address;
    const std::string text = f[2].substr(0, f[2].find('/'));
    if (family == 1) {
        uint8_t b[4];
        if (AddressFromText(kAddressTextV4, text.c_str(), b) != 1)
            return;
        address.SetV4(b[0], b[1], b[2], b[3]);
    } else if (AddressFromText(kAddressTextV6, text.c_str(), address.raw.data()) != 1) {
        return;
    }
    std::memcpy(m.media.address.data(), address.raw.data(), sizeof m.media.address);
    m.media.addressFamily = family;
}

void Decode_SDP_ATTRIBUTES(SIPMessage& m, const std::string& value)
{
    if (StartsWithNoCase(value, "rtpmap:")) {
        RtpMap(m.media, value.substr(7));
    } else if (StartsWithNoCase(value, "ptime:")) {
        m.media.packetTime = std::atoi(value.c_str() + 6);
        for (auto& [type, record] : m.media.payloads)
            record.packetTime = m.media.packetTime;
    } else if (StartsWithNoCase(value, "fmtp:")) {
        Fmtp(m.media, value.substr(5));
    }
    static const char* const kDirections[] = {"sendrecv", "recvonly", "sendonly", "inactive"};
    for (int i = 0; i < 4; ++i) {
        if (StartsWithNoCase(value, kDirections[i]))
            m.media.direction = i;
    }
}

void SessionMedia::FromSDP(const std::string& sdp)
{
    SIPMessage message;
    std::string copy = sdp;
    Decode_SDP(message, copy, 0);
    *this = message.media;
}
