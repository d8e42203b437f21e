/*
 * Maps a Content-Type value to a SIPContentType index by prefix and hands the body to the decoder
 * for that index. It also decodes the DTMF relay, plain DTMF and keyset-info bodies into the
 * message's dialled digits and caller ID. NextContentLine is the line reader the body decoders
 * share. FindNECRecord, IsNonPartyName and ParkPositionNames look up the message's NEC records and
 * fixed name sets.
 */
#include "decoders/SIPContent.h"

#include <cinttypes>
#include <cstring>
#include <map>

#include "decoders/DecoderLog.h"
#include "decoders/SDPDecoder.h"

namespace {

// Positions match the SIPContentType values, and the match is by prefix with the first hit
// winning. So "application/dtmf-relay" must stand before "application/dtmf", which is a prefix of
// it, and "multipart/" takes any subtype.
const char* const kContentNames[] = {"UNKNOWN",
                                     "application/sdp",
                                     "application/X-NECSIPEXT2MLv1",
                                     "multipart/",
                                     "audio/telephone-event",
                                     "audio/tone",
                                     "application/dtmf-relay",
                                     "application/dtmf",
                                     "application/keyset-info+xml"};
constexpr int kContentCount = sizeof(kContentNames) / sizeof(kContentNames[0]);

} // namespace

// The line at pos up to "\n" (or the end), cut at its first "\r"; pos moves past the "\n".
std::string NextContentLine(const std::string& text, size_t& pos)
{
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
        end = text.size();
    // A CR anywhere in the line ends it, so text after a lone CR is dropped; at the body's end the
    // line is empty and pos stays at size(). "a\r\nb" read from 0 gives "a" and pos 3.
    std::string line = text.substr(pos, end - pos);
    const size_t cr = line.find('\r');
    if (cr != std::string::npos)
        line.erase(cr);
    pos = end < text.size() ? end + 1 : text.size();
    return line;
}

int ContentTypeIndex(const std::string& value)
{
    // The loop starts at 1 so that 0 is only ever the no-match result.
    for (int i = 1; i < kContentCount; ++i) {
        if (StartsWithNoCase(value, kContentNames[i]))
            return i;
    }
    return 0;
}

void Decode_SIP_CONTENT(SIPMessage& m, int contentType, std::string& body, int64_t ts)
{
    switch (contentType) {
    case kContentSDP:
        Decode_SDP(m, body, ts);
        break;
    case kContentNEC2MLV1:
        Decode_SIP_CONTENT_NEC_2MLV1(m, body, ts);
        break;
    case kContentMultipart:
        Decode_SIP_CONTENT_MULTIPART(m, body, ts);
        break;
    case kContentDTMFRelay:
        Decode_SIP_CONTENT_DTMF_RELAY(m, body, ts);
        break;
    case kContentDTMF:
        Decode_SIP_CONTENT_DTMF(m, body, ts);
        break;
    case kContentKeysetInfo:
        Decode_SIP_CONTENT_KEYSET_INFO_XML(m, body, ts);
        break;
    // Telephone-event and tone bodies, like unknown ones, are left undecoded.
    default:
        break;
    }
}

void Decode_SIP_CONTENT_DTMF_RELAY(SIPMessage& m, std::string& body, int64_t ts)
{
    DecoderLog("%" PRId64 ": Decoding DTMF Relay block\n", ts);
    size_t pos = 0;
    // Lines are read until the first empty one or the body's end; "Signal=1\r\nDuration=160\r\n"
    // adds '1' and only logs the Duration line.
    for (int index = 0; pos < body.size(); ++index) {
        const std::string line = NextContentLine(body, pos);
        if (line.empty())
            break;
        const size_t eq = line.find('=');
        // The label before '=' only has to begin with "Signal", ignoring case, so "signal =5"
        // counts too.
        const bool signal = eq != std::string::npos && StartsWithNoCase(line.substr(0, eq), "Signal");
        DecoderLog("%" PRId64 " %02d: '%s'\n", ts, index, signal ? LogDigits(line).c_str() : line.c_str());
        if (!signal)
            continue;
        const std::string value = TrimChars(" \t", line.substr(eq + 1));
        if (value.empty())
            continue;
        // Only the first character of the trimmed value is taken as the digit.
        m.dialledDigits += value[0];
        DecoderLog("%" PRId64 ": Dialled digit : %c\n", ts, LogDigit(value[0]));
    }
}

void Decode_SIP_CONTENT_DTMF(SIPMessage& m, const std::string& body, int64_t ts)
{
    DecoderLog("%" PRId64 ": DTMF content block\n", ts);
    // The first character not in kBlanks is the digit; an empty or all-blank body adds nothing,
    // and the characters after it are ignored.
    const size_t first = body.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return;
    m.dialledDigits += body[first];
    DecoderLog("Dialled digit '%c'\n", LogDigit(body[first]));
}

void Decode_SIP_CONTENT_KEYSET_INFO_XML(SIPMessage& m, const std::string& body, int64_t ts)
{
    DecoderLog("%" PRId64 ": Cisco keyset xml content block\n", ts);
    DecoderLog("%s", body.c_str());
    static const std::string open = "<di:remote-uri>", close = "</di:remote-uri>";
    const size_t at = body.find(open);
    if (at == std::string::npos)
        return;
    const size_t start = at + open.size();
    const size_t end = body.find(close, start);
    if (end == std::string::npos) {
        DecoderLog("Decode_SIP_CONTENT_KEYSET_INFO_XML: ### WARNING ### incomplete xml tag in "
                   "keyset-info+xml contents.\n");
        return;
    }
    // From "sip:1234@host" the user info between the first ':' and the '@' after it is "1234"; a
    // URI lacking either one gives the warning above.
    const std::string uri = body.substr(start, end - start);
    const size_t colon = uri.find(':');
    const size_t atSign = colon == std::string::npos ? colon : uri.find('@', colon + 1);
    if (atSign == std::string::npos) {
        DecoderLog("Decode_SIP_CONTENT_KEYSET_INFO_XML: [%" PRId64
                   "] ### WARNING ### can't read URI in keyset-info+xml contents.\n",
                   ts);
        return;
    }
    const std::string userInfo = uri.substr(colon + 1, atSign - colon - 1);
    m.callerId = userInfo.substr(0, userInfo.find(':')); // a password is no part of the user
    DecoderLog("Decode_SIP_CONTENT_KEYSET_INFO_XML: [%" PRId64
               "] Got Caller ID '%s' from keyset-info+xml contents.\n",
               ts, m.callerId.c_str());
}

size_t FindNECRecord(const SIPMessage& m, const std::string& label, size_t start, bool cutDigits)
{
    for (size_t i = start; i < m.necRecords.size(); ++i) {
        std::string l = m.necRecords[i].first;
        if (cutDigits) {
            // Trailing digits go: "Display12" is compared as "Display", and an all-digit label
            // becomes empty.
            const size_t last = l.find_last_not_of("0123456789");
            l.erase(last == std::string::npos ? 0 : last + 1);
        }
        if (l == label)
            return i;
    }
    // Also returned when start is at or past the end.
    return m.necRecords.size();
}

bool IsNonPartyName(const std::string& name)
{
    static const std::map<std::string, bool> names = {{"necsipuser", true},
                                                      {"sipphd", true},
                                                      {"Overlap_sending", true},
                                                      {"anonymous", true},
                                                      {"sipips", true}};
    // An exact, case-sensitive match on the key; the mapped bools are never read.
    return names.count(name) != 0;
}

const std::vector<std::string>& ParkPositionNames()
{
    // A function-local static, so the returned reference stays valid for the rest of the program.
    static const std::vector<std::string> names = {"parkpos"};
    return names;
}
