/*
 * Reads SDP text field by field into records. FindSDPLine finds each line of one letter at a line
 * start, and SplitTokens cuts its value. The per-kind parsers then check every token with the
 * character-class predicates and ReadUnsigned before filling a record. Each parser searches the
 * text from position 0, so the calls share no state and need no order.
 */
#include "decoders/SDPRecords.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "decoders/DecoderLog.h"

namespace {

// True when every character passes ok; an empty string also passes.
bool Consists(const std::string& s, bool (*ok)(unsigned char))
{
    for (unsigned char c : s) {
        if (!ok(c))
            return false;
    }
    return true;
}
bool AlNum(unsigned char c)
{
    return std::isalnum(c) != 0;
}
bool Alpha(unsigned char c)
{
    return std::isalpha(c) != 0;
}
bool Digit(unsigned char c)
{
    return std::isdigit(c) != 0;
}
bool PortChar(unsigned char c)
{
    return std::isdigit(c) || c == '/';
}
// An encoding name is a token: "telephone-event", "G729.1", "AMR-WB".
bool TokenChar(unsigned char c)
{
    // The c != 0 test is needed because strchr also finds the string's terminator, so a NUL byte
    // would otherwise count as a token character.
    return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`{|}~", c) != nullptr);
}
bool AddressChar(unsigned char c)
{
    // Hex digits, dots and colons cover the IPv4 dotted and IPv6 text forms; any letter past a-f,
    // as in a host name, fails the check.
    return std::isxdigit(c) || c == '.' || c == ':';
}

// A run of digits as an unsigned number within max; false when it does not fit.
bool ReadUnsigned(const std::string& digits, unsigned long max, unsigned long& out)
{
    if (digits.empty() || !Consists(digits, Digit))
        return false;
    // errno is cleared first so that an ERANGE left by an earlier call is not taken for an
    // overflow here; out is written even when the check fails. With max 65535, "65536" gives
    // false.
    errno = 0;
    out = std::strtoul(digits.c_str(), nullptr, 10);
    return errno != ERANGE && out <= max;
}

bool Fail(const char* format, const std::string& s)
{
    // Logs the text and returns false, so a parser can fail with a single return statement.
    DecoderLog(format, s.c_str());
    return false;
}

bool ParseConnection(const std::string& value, SDPConnection& c)
{
    std::vector<std::string> t;
    SplitTokens(value, t, " \t/");
    if (t.size() < 3 || t.size() > 5)
        return false;
    if (!Consists(t[0], AlNum))
        return Fail("*** ERROR *** SDP parser: network address family error s:'%s'.\n", t[0]);
    if (!Consists(t[1], AlNum))
        return Fail("*** ERROR *** SDP parser: network address type error s:'%s'.\n", t[1]);
    if (!Consists(t[2], AddressChar))
        return Fail("*** ERROR *** SDP parser: network address error s:'%s'.\n", t[2]);
    unsigned long n = 0;
    if (t.size() > 3) {
        if (!ReadUnsigned(t[3], UINT32_MAX, n))
            return Fail("*** ERROR *** SDP parser: network TTL error s:'%s'.\n", t[2]);
        c.ttl = static_cast<unsigned>(n);
    }
    if (t.size() > 4) {
        if (!ReadUnsigned(t[4], UINT32_MAX, n))
            return Fail("*** ERROR *** SDP parser: network multicast range error s:'%s'.\n", t[2]);
        c.multicastRange = static_cast<unsigned>(n);
    }
    c.networkType = t[0];
    c.addressType = t[1];
    c.address = t[2];
    return true;
}

bool ParseRtpMap(const std::string& value, SDPRtpMap& r)
{
    std::vector<std::string> t;
    SplitTokens(value, t, " \t");
    // Exactly two blank-separated tokens: "96 telephone-event/8000/1" gives payload type "96" and
    // codec "telephone-event/8000/1".
    if (t.size() != 2) {
        DecoderLog("*** ERROR *** SDP parser: rtp map error. Wrong number of arguments:%d.\n",
                   static_cast<int>(t.size()));
        return false;
    }
    unsigned long n = 0;
    if (!ReadUnsigned(t[0], UINT32_MAX, n))
        return Fail("*** ERROR *** SDP parser: rtpmap codec error s:'%s'.\n", t[0]);
    r.payloadType = static_cast<unsigned>(n);
    std::vector<std::string> codec;
    // Empty pieces between slashes are dropped, so "PCMU//8000" splits like "PCMU/8000". The name
    // and clock rate are required, and a third piece is the channel count. Pieces after it are not
    // read.
    SplitTokens(t[1], codec, "/");
    if (codec.size() < 2) {
        DecoderLog("*** ERROR *** SDP parser: rtp map error. Wrong number of arguments for codec:%d.\n",
                   static_cast<int>(codec.size()));
        return false;
    }
    if (!Consists(codec[0], TokenChar))
        return Fail("*** ERROR *** SDP parser: rtpmap codec name error s:'%s'.\n", codec[0]);
    r.encodingName = codec[0];
    if (!ReadUnsigned(codec[1], UINT32_MAX, n))
        return Fail("*** ERROR *** SDP parser: rtpmap codec bitrate error s:'%s'.\n", codec[1]);
    r.clockRate = static_cast<unsigned>(n);
    r.channels = 1;
    if (codec.size() > 2) {
        if (!ReadUnsigned(codec[2], UINT32_MAX, n))
            return Fail("*** ERROR *** SDP parser: rtpmap codec channels error s:'%s'.\n", codec[2]);
        r.channels = static_cast<unsigned>(n);
    }
    return true;
}

bool ParseMediaLine(const std::string& value, SDPMedia& m)
{
    std::vector<std::string> t;
    SplitTokens(value, t, " \t");
    // "audio 49170/2 RTP/AVP 0 8" yields media, port field, transport and at least one format
    // token, so fewer than four tokens fail.
    if (t.size() < 4)
        return false;
    if (!Consists(t[0], Alpha))
        return Fail("*** ERROR *** SDP parser: media type error s:'%s'.\n", t[0]);
    if (!Consists(t[1], PortChar))
        return Fail("*** ERROR *** SDP parser: media port error s:'%s'.\n", t[1]);
    const size_t slash = t[1].find('/');
    // At most one slash: "5000/2" gives port 5000 and count 2, while "5000/2/1" fails.
    if (slash != std::string::npos && t[1].find('/', slash + 1) != std::string::npos)
        return Fail("*** ERROR *** SDP parser: media ports range error s:'%s'.\n", t[1]);
    unsigned long port = 0, count = 1;
    // An empty side of the slash, as in "/2" or "5000/", fails ReadUnsigned; both numbers must be
    // within 65535, so the uint16_t casts below keep their value.
    if (!ReadUnsigned(t[1].substr(0, slash), 65535, port) ||
        (slash != std::string::npos && !ReadUnsigned(t[1].substr(slash + 1), 65535, count)))
        return Fail("*** ERROR *** SDP parser: media port error s:'%s'.\n", t[1]);
    m.media = t[0];
    m.port = static_cast<uint16_t>(port);
    m.portCount = static_cast<uint16_t>(count);
    m.transport = t[2];
    for (size_t i = 3; i < t.size(); ++i) {
        unsigned long f = 0;
        // Formats are bounded by INT32_MAX so the cast to int keeps the value.
        if (!ReadUnsigned(t[i], INT32_MAX, f))
            return Fail("*** ERROR *** SDP parser: media codec error s:'%s'.\n", t[i]);
        m.formats.push_back(static_cast<int>(f));
    }
    return true;
}

// Every line of the letter into one record each; true when there was one and all were good.
template <typename Record>
bool ParseEachLine(const std::string& sdp, char letter, std::list<Record>& out,
                   bool (*parse)(const std::string&, Record&))
{
    // out is cleared first; when a line fails, the records read before it stay in out and false is
    // returned. A text with no line of the letter also gives false.
    out.clear();
    size_t pos = 0;
    std::string value;
    bool any = false;
    while (FindSDPLine(sdp, pos, letter, value)) {
        Record record;
        if (!parse(value, record))
            return false;
        out.push_back(record);
        any = true;
    }
    return any;
}

} // namespace

void SDPTrim(std::string& value)
{
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) {
        value.clear();
        return;
    }
    // Only blanks and tabs are stripped from both ends; a value of blanks alone becomes empty.
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

void SplitTokens(std::string text, std::vector<std::string>& out, const char* delimiters)
{
    // A run of delimiters counts as one and leading or trailing ones yield no token, so no token
    // is ever empty; tokens are appended to out, which is not cleared.
    size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
}

bool FindSDPLine(const std::string& text, size_t& position, char letter, std::string& value)
{
    // at + 3 <= size leaves room for the letter, the '=' and at least the line break. A match
    // counts only at the text's start or right after a CR or LF, and the letter is compared
    // case-sensitively.
    for (size_t at = position; at + 3 <= text.size(); ++at) {
        if (text[at] != letter || text[at + 1] != '=' ||
            (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r'))
            continue;
        const size_t end = text.find_first_of("\r\n", at + 2);
        if (end == std::string::npos)
            return false; // a value must end with a line break
        value = text.substr(at + 2, end - at - 2);
        SDPTrim(value);
        // position is left on the line break, which cannot begin a match, so a repeated call finds
        // the next line. For "v=0\r\no=x\r\n" the first call for 'v' gives "0" and position 3.
        position = end;
        return true;
    }
    return false;
}

bool ParseSDPVersion(const std::string& sdp, unsigned& version)
{
    size_t pos = 0;
    std::string value;
    if (!FindSDPLine(sdp, pos, 'v', value))
        return false;
    // The first run of digits in the value is the version, wherever it stands: "0" gives 0 and "
    // 12x" gives 12; a value with no digit fails.
    const size_t first = value.find_first_of("0123456789");
    if (first == std::string::npos)
        return false;
    const size_t end = value.find_first_not_of("0123456789", first);
    unsigned long n = 0;
    if (!ReadUnsigned(value.substr(first, end == std::string::npos ? end : end - first), UINT32_MAX, n))
        return false;
    version = static_cast<unsigned>(n);
    return true;
}

bool ParseSDPConnections(const std::string& sdp, std::list<SDPConnection>& out)
{
    return ParseEachLine(sdp, 'c', out, ParseConnection);
}

bool ParseSDPAttributes(const std::string& sdp, std::list<SDPAttribute>& out)
{
    out.clear();
    size_t pos = 0;
    std::string value;
    while (FindSDPLine(sdp, pos, 'a', value)) {
        std::vector<std::string> t;
        // "rtpmap:96 PCMU/8000" gives name "rtpmap" and value "96 PCMU/8000"; a flag such as
        // "sendrecv" gives an empty value. Colons inside the value are put back, but a run of them
        // collapses to one.
        SplitTokens(value, t, ":");
        // An "a=" line whose value is empty after trimming fails the whole parse.
        if (value.empty() || t.empty())
            return false;
        SDPAttribute a;
        a.name = t[0];
        for (size_t i = 1; i < t.size(); ++i)
            a.value += (i > 1 ? ":" : "") + t[i];
        SDPTrim(a.name);
        SDPTrim(a.value);
        if (a.name.empty())
            return false;
        out.push_back(a);
    }
    // Unlike ParseEachLine, this returns true also when there is no attribute line at all.
    return true;
}

bool ParseSDPRtpMaps(const std::string& sdp, std::list<SDPRtpMap>& out)
{
    std::list<SDPAttribute> attributes;
    if (!ParseSDPAttributes(sdp, attributes) || attributes.empty())
        return false;
    // The rtpmap records are appended to out without clearing it; one bad rtpmap fails the whole
    // call, and no rtpmap at all gives false.
    bool any = false;
    for (const SDPAttribute& a : attributes) {
        // Other attributes ("sendrecv", "ptime") may stand before, between and after the maps.
        if (!EqualsNoCase(a.name, "rtpmap"))
            continue;
        SDPRtpMap r;
        if (!ParseRtpMap(a.value, r))
            return false;
        out.push_back(r);
        any = true;
    }
    return any;
}

bool ParseSDPMedia(const std::string& sdp, std::list<SDPMedia>& out)
{
    return ParseEachLine(sdp, 'm', out, ParseMediaLine);
}
