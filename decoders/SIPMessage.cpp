#include "decoders/SIPMessage.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "decoders/DecoderLog.h"
#include "decoders/SIPContent.h"
#include "decoders/SIPLogMask.h"

namespace {

const char* const kMessageNames[kSIPMessageNames] = {"UNKNOWN",
                                                     "SIP_MESSAGE_1XX",
                                                     "SIP_MESSAGE_2XX",
                                                     "SIP_MESSAGE_3XX",
                                                     "SIP_MESSAGE_4XX",
                                                     "SIP_MESSAGE_5XX",
                                                     "SIP_MESSAGE_6XX",
                                                     "INVITE",
                                                     "ACK",
                                                     "BYE",
                                                     "CANCEL",
                                                     "REGISTER",
                                                     "OPTIONS",
                                                     "INFO",
                                                     "PRACK",
                                                     "UPDATE",
                                                     "SUBSCRIBE",
                                                     "NOTIFY",
                                                     "REFER",
                                                     "MESSAGE",
                                                     "PUBLISH"};

const char* const kHeaderNames[] = {"UNKNOWN",
                                    "call-id",
                                    "cseq",
                                    "via",
                                    "from",
                                    "to",
                                    "content-length",
                                    "content-type",
                                    "contact",
                                    "max-forwards",
                                    "record-route",
                                    "route",
                                    "expires",
                                    "refer-to",
                                    "user-agent",
                                    "proxy-authorization",
                                    "authorization",
                                    "proxy-authenticate",
                                    "www-authenticate",
                                    "authenticate",
                                    "allow",
                                    "supported",
                                    "mime-version",
                                    "i",
                                    "v",
                                    "f",
                                    "t",
                                    "l",
                                    "c",
                                    "m",
                                    "r",
                                    "k",
                                    "event",
                                    "subscription-state",
                                    "remote-party-id",
                                    "p-asserted-identity"};
constexpr int kHeaderCount = sizeof(kHeaderNames) / sizeof(kHeaderNames[0]);
constexpr size_t kMaxPayload = 8192;

enum Header {
    kCallId = 1,
    kCSeq = 2,
    kFrom = 4,
    kTo = 5,
    kContentLength = 6,
    kContentType = 7,
    kReferTo = 13,
    kProxyAuthorization = 15,
    kAuthorization = 16,
    kCallIdShort = 23,
    kFromShort = 25,
    kToShort = 26,
    kLengthShort = 27,
    kTypeShort = 28,
    kReferToShort = 30,
    kRemotePartyId = 34,
    kAssertedIdentity = 35
};

// The header a line names: its name, ignoring case, then blanks (RFC 3261 HCOLON) and ':';
// 0 for none.
int HeaderIndex(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return 0;
    const std::string name = TrimChars(" \t", line.substr(0, colon));
    for (int i = 1; i < kHeaderCount; ++i) {
        if (EqualsNoCase(name, kHeaderNames[i]))
            return i;
    }
    return 0;
}

// A header line that begins with a blank continues the one before it (folding).
bool IsContinuation(const std::string& rawLine)
{
    return !rawLine.empty() && (rawLine[0] == ' ' || rawLine[0] == '\t');
}

void DumpOffending(const char* text, size_t length)
{
    const std::string shown = SIPLogMask::Dump(std::string(text, length));
    DecoderDump("offending packet", shown.data(), static_cast<int>(shown.size()), 32);
}

// Reads a decimal number as atoi does (blanks, sign, digits), within [low, high].
bool ReadNumber(const std::string& value, int64_t low, int64_t high, int64_t& out)
{
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str()) {
        out = 0;
        return true; // no digits: atoi's 0
    }
    if (errno == ERANGE || n < low || n > high) {
        out = 0;
        return false;
    }
    out = n;
    return true;
}

// Position of the first c outside double-quoted strings (a backslash escapes the next
// character inside them); npos when there is none.
size_t FindUnquoted(const std::string& text, char c)
{
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (quoted && text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            quoted = !quoted;
        else if (!quoted && text[i] == c)
            return i;
    }
    return std::string::npos;
}

std::string DisplayName(const std::string& text)
{
    std::string name = TrimChars(kBlanks, text);
    if (!name.empty() && name.front() == '"')
        name.erase(0, 1);
    if (!name.empty() && name.back() == '"')
        name.pop_back();
    return name;
}

// The host of "host[:port][;parameters][?headers]"; an IPv6 reference keeps its brackets.
std::string HostOf(const std::string& hostPort)
{
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        return hostPort.substr(0, close == std::string::npos ? close : close + 1);
    }
    return hostPort.substr(0, hostPort.find_first_of(":;?"));
}

// A tel URI (RFC 3966), as carrier trunks and IMS cores name parties: no host, and the
// number is the subscriber before its parameters, which are kept apart so that the URI stays
// the one written.
SIPAddress TelAddress(const std::string& name, const std::string& uri)
{
    SIPAddress a;
    a.name = name;
    a.scheme = uri.substr(0, 3);
    const std::string subscriber = uri.substr(4);
    a.user = subscriber.substr(0, subscriber.find(';'));
    if (a.user.empty())
        return {};
    a.parameters = subscriber.substr(a.user.size());
    return a;
}

void SetAddress(const std::string& value, std::string& name, std::string& uri, std::string& user,
                std::string& host)
{
    const SIPAddress a = ParseSIPAddress(value);
    name = a.name;
    uri = EqualsNoCase(a.scheme, "tel") ? a.scheme + ":" + a.user + a.parameters
                                        : a.scheme + ":" + a.user + "@" + a.host;
    user = a.user;
    host = a.host;
}

void ApplyHeader(SIPMessage& m, int header, const std::string& value)
{
    switch (header) {
    case kCallId:
    case kCallIdShort:
        m.callId = value;
        break;
    case kCSeq:
        Decode_SIP_CSEQ(m, value);
        break;
    case kFrom:
    case kFromShort:
        Decode_SIP_FROM(m, value);
        break;
    case kTo:
    case kToShort:
        Decode_SIP_TO(m, value);
        break;
    case kContentLength:
    case kLengthShort:
        Decode_SIP_CONTENT_LENGTH(m, value);
        break;
    case kContentType:
    case kTypeShort:
        Decode_SIP_CONTENT_TYPE(m, value);
        break;
    case kReferTo:
    case kReferToShort:
        Decode_SIP_REFER_TO(m, value);
        break;
    case kRemotePartyId:
        Decode_SIP_RPID(m, value);
        break;
    case kAssertedIdentity:
        Decode_SIP_PAI(m, value);
        break;
    default:
        break;
    }
}

// A header as the peer may have folded it over several lines (RFC 3261 7.3.1): its lines are
// joined with one blank, and it takes effect once its last line has been read.
class FoldedHeader
{
public:
    void Add(SIPMessage& m, const std::string& raw, const std::string& line)
    {
        if (IsContinuation(raw) && !text_.empty()) {
            text_ += ' ';
            text_ += line;
            return;
        }
        Apply(m);
        text_ = line;
    }

    void Apply(SIPMessage& m)
    {
        const int header = HeaderIndex(text_);
        if (header) {
            const std::string value = TrimChars(kBlanks, text_.substr(text_.find(':') + 1));
            ApplyHeader(m, header, value);
            int64_t length = 0;
            if ((header == kContentLength || header == kLengthShort) &&
                ReadNumber(value, 0, INT32_MAX, length))
                length_ = static_cast<size_t>(length);
        }
        text_.clear();
    }

    // The body's length as Content-Length gives it; npos when the message gives none.
    size_t BodyLength() const { return length_; }

private:
    std::string text_;
    size_t length_ = std::string::npos;
};

void DecodeRequestLine(SIPMessage& m, const std::string& line, int64_t ts)
{
    m.isRequest = true;
    for (int i = kSIPFirstMethod; i < kSIPMessageNames; ++i) {
        const size_t n = std::strlen(kMessageNames[i]);
        if (line.size() > n && line.compare(0, n, kMessageNames[i]) == 0 &&
            std::isspace(static_cast<unsigned char>(line[n]))) {
            m.type = i;
            break;
        }
    }
    DecoderLog("%" PRId64 "\tCommand=%d (%s)\n", ts, m.type, SIPMessageName(m.type));
}

void DecodeReplyLine(SIPMessage& m, const std::string& line, int64_t ts)
{
    m.isRequest = false;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return;
    int64_t code = 0;
    ReadNumber(line.substr(blank + 1), INT32_MIN, INT32_MAX, code);
    m.replyCode = static_cast<int>(code);
    // Only 100 to 699 name a reply class; anything else is no known kind.
    m.type = (code >= 100 && code <= 699) ? static_cast<int>(code / 100) : 0;
    m.reason = line.substr(line.rfind(' ') + 1);
    DecoderLog("%" PRId64 "\tReply=%d (%s) %s\n", ts, m.replyCode, SIPMessageName(m.type), m.reason.c_str());
}

// Classifies the first line: 1 reply, 2 request, 0 not SIP (logged, dumped where due).
int StartLineKind(const std::string& first, const char* text, size_t length, int64_t ts)
{
    const size_t at = first.find("SIP/2.0");
    if (at == std::string::npos) {
        DecoderLog("Decode_SIP: Not SIP (no version)\n");
        return 0;
    }
    if (at == 0) {
        DecoderLog("%" PRId64 " Decode_SIP: SIP Reply\n", ts);
        return 1;
    }
    if (at + 7 == first.size()) {
        DecoderLog("%" PRId64 " Decode_SIP: SIP Command\n", ts);
        return 2;
    }
    DecoderLog("%" PRId64 " Decode_SIP: Not SIP (SIP command out of place)\n", ts);
    DumpOffending(text, length);
    return 0;
}

} // namespace

SIPMessage::SIPMessage()
{
    (void)GetDecoderSettings();
}

const char* SIPMessageName(int type)
{
    return type >= 0 && type < kSIPMessageNames ? kMessageNames[type] : kMessageNames[0];
}

bool Decode_SIP(SIPMessage& m, const uint8_t* data, int length, int64_t ts)
{
    if (!data || length < 1 || static_cast<size_t>(length) > kMaxPayload)
        return false;
    // A NUL is a byte like any other: a quoted-pair may carry one in a display name (RFC 3261
    // 25.1), and a binary part (an ISUP message) may hold zero bytes before the SDP.
    const char* payload = reinterpret_cast<const char*>(data);
    const std::string text(payload, static_cast<size_t>(length));

    size_t pos = text.find_first_not_of('\n');
    if (pos == std::string::npos) {
        DecoderLog("%" PRId64 " Decode_SIP: Not SIP (no newline)\n", ts);
        DumpOffending(payload, static_cast<size_t>(length));
        return false;
    }
    bool headers = true;
    SIPLogMask mask;
    FoldedHeader folded;
    // CRLF, a bare CR and a bare LF each end a line, whichever the peer ends its other lines
    // with (RFC 3261 7.5 asks for CRLF; tshark reads all three), so a stray one never joins two
    // headers. Only an empty line ends the header section: a line of blanks within it is an
    // empty fold of the header before it.
    for (int index = 0; pos < text.size(); ++index) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string raw = text.substr(pos, end - pos);
        const std::string line = TrimChars(kBlanks, raw);
        const size_t next = end >= text.size()                  ? std::string::npos
                            : text.compare(end, 2, "\r\n") == 0 ? end + 2
                                                                : end + 1;
        if (index == 0) {
            const int kind = StartLineKind(line, payload, static_cast<size_t>(length), ts);
            if (kind == 0)
                return false;
            DecoderLog("%" PRId64 " %02d: '%s'\n", ts, index, mask.Line(raw).c_str());
            if (kind == 2)
                DecodeRequestLine(m, line, ts);
            else
                DecodeReplyLine(m, line, ts);
        } else if (raw.empty() || (!headers && line.empty())) {
            DecoderLog("%" PRId64 " %02d: '%s'\n", ts, index, line.c_str());
            if (headers)
                DecoderLog("%" PRId64 "\t*** Message Body\n", ts);
            mask.EndHeaders();
            folded.Apply(m);
            headers = false;
            if (next != std::string::npos && next < text.size()) {
                // Bytes past Content-Length belong to no message (RFC 3261 18.3); without the
                // header the body runs to the datagram's end.
                std::string body = text.substr(next, folded.BodyLength());
                if (!body.empty())
                    Decode_SIP_CONTENT(m, m.contentType, body, ts);
                break;
            }
        } else {
            DecoderLog("%" PRId64 " %02d: '%s'\n", ts, index, mask.Line(raw).c_str());
            if (headers)
                folded.Add(m, raw, line);
        }
        if (next == std::string::npos)
            break;
        pos = next;
    }
    folded.Apply(m);
    DecoderLog("%" PRId64 " Decode_SIP: Done Packet\n", ts);
    return true;
}

SIPAddress ParseSIPAddress(std::string value)
{
    SIPAddress a;
    std::string uri;
    // A quoted display name may hold ';' and '<' of its own.
    const size_t angle = FindUnquoted(value, '<');
    if (angle != std::string::npos) {
        const std::string before = value.substr(0, angle);
        a.name = before.find_first_not_of(kBlanks) == std::string::npos ? before : DisplayName(before);
        const size_t close = value.find('>', angle);
        uri = value.substr(angle + 1, close == std::string::npos ? close : close - angle - 1);
    } else {
        // Without angle brackets the parameters after ';' are the header's (RFC 3261 20.10).
        uri = value.substr(0, value.find(';'));
    }
    uri = TrimChars(kBlanks, uri);
    if (StartsWithNoCase(uri, "tel:"))
        return TelAddress(a.name, uri);
    const size_t colon = uri.find(':');
    const size_t at = colon == std::string::npos ? colon : uri.find('@', colon + 1);
    if (at == std::string::npos)
        return {};
    a.scheme = uri.substr(0, colon);
    // The user part may hold ';' (telephone-subscriber parameters); a password after ':' is
    // no part of it.
    const std::string userInfo = uri.substr(colon + 1, at - colon - 1);
    a.user = userInfo.substr(0, userInfo.find(':'));
    a.host = HostOf(uri.substr(at + 1));
    return a;
}

void Decode_SIP_TO(SIPMessage& m, const std::string& v)
{
    SetAddress(v, m.toName, m.toUri, m.toUser, m.toHost);
}
void Decode_SIP_FROM(SIPMessage& m, const std::string& v)
{
    SetAddress(v, m.fromName, m.fromUri, m.fromUser, m.fromHost);
}
void Decode_SIP_PAI(SIPMessage& m, const std::string& v)
{
    SetAddress(v, m.paiName, m.paiUri, m.paiUser, m.paiHost);
}
void Decode_SIP_RPID(SIPMessage& m, const std::string& v)
{
    SetAddress(v, m.rpidName, m.rpidUri, m.rpidUser, m.rpidHost);
}
void Decode_SIP_REFER_TO(SIPMessage& m, const std::string& v)
{
    SetAddress(v, m.referToName, m.referToUri, m.referToUser, m.referToHost);
}

void Decode_SIP_CSEQ(SIPMessage& m, const std::string& value)
{
    m.cseqMethod = 0;
    // A sequence number is a 32-bit unsigned value; anything else is not trusted.
    if (!ReadNumber(value, 0, UINT32_MAX, m.cseqNumber))
        DecoderLog("### WARNING ### Decode_SIP: CSeq number out of range, taken as 0.\n");
    const size_t blank = value.find_last_of(" \t");
    if (blank == std::string::npos)
        return;
    const std::string method = value.substr(blank + 1);
    for (int i = kSIPFirstMethod; i < kSIPMessageNames; ++i) {
        if (method.compare(0, std::strlen(kMessageNames[i]), kMessageNames[i]) == 0) {
            m.cseqMethod = i;
            return;
        }
    }
}

void Decode_SIP_CONTENT_LENGTH(SIPMessage& m, const std::string& value)
{
    int64_t n = 0;
    if (!ReadNumber(value, 0, INT32_MAX, n))
        DecoderLog("### WARNING ### Decode_SIP: Content-Length out of range, taken as 0.\n");
    m.contentLength = static_cast<int>(n);
}

void Decode_SIP_CONTENT_TYPE(SIPMessage& m, const std::string& value)
{
    m.contentType = ContentTypeIndex(value);
    if (m.contentType != kContentMultipart)
        return;
    bool found = false;
    const std::string b = MediaTypeParameter(value, "boundary", found);
    if (!found)
        return;
    m.boundary = "--" + b;
    m.endBoundary = m.boundary + "--";
}
