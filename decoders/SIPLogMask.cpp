#include "decoders/SIPLogMask.h"

#include <cctype>

#include "decoders/DecoderLog.h"
#include "decoders/SIPContent.h"

namespace {

bool BeginsWithBlank(const std::string& line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The name before a line's colon without its blanks; empty when the line has no colon.
std::string NameBeforeColon(const std::string& line)
{
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : TrimChars(" \t", line.substr(0, colon));
}

// Peers may write a header name in any case and put blanks before the colon (RFC 3261 HCOLON).
bool NamesCredentials(const std::string& line)
{
    const std::string name = NameBeforeColon(line);
    return EqualsNoCase(name, "proxy-authorization") || EqualsNoCase(name, "authorization");
}

bool NamesChallenge(const std::string& line)
{
    const std::string name = NameBeforeColon(line);
    return EqualsNoCase(name, "www-authenticate") || EqualsNoCase(name, "proxy-authenticate");
}

// The cipher and integrity keys that a challenge of 3GPP AKA carries to the proxy (RFC 3310
// "ck" and "ik", quoted or not): the line form shows "<not logged>" in their place, the dump
// form '*' for each byte but a blank or tab.
void MaskAkaKeys(std::string& line, bool dump)
{
    for (size_t at = 0; at + 2 < line.size(); ++at) {
        const char before = at == 0 ? ' ' : line[at - 1];
        const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(line[at])));
        if ((first != 'c' && first != 'i') || (line[at + 1] != 'k' && line[at + 1] != 'K') ||
            (before != ' ' && before != '\t' && before != ','))
            continue;
        size_t value = line.find_first_not_of(" \t", at + 2);
        if (value == std::string::npos || line[value] != '=')
            continue;
        value = line.find_first_not_of(" \t", value + 1);
        if (value == std::string::npos)
            return;
        const bool quoted = line[value] == '"';
        if (quoted)
            ++value;
        size_t end = line.find_first_of(quoted ? "\"" : ", \t", value);
        if (end == std::string::npos)
            end = line.size();
        if (dump) {
            for (size_t i = value; i < end; ++i)
                if (line[i] != ' ' && line[i] != '\t')
                    line[i] = '*';
        } else if (end > value && line.compare(value, end - value, "<not logged>") != 0) {
            line.replace(value, end - value, "<not logged>");
            end = value + 12;
        }
        at = end;
    }
}

// The key of a DTMF relay or NEC line shows as LogDigits shows it.
void MaskKeyValue(std::string& line)
{
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return;
    const std::string name = TrimChars(" \t", line.substr(0, equals));
    if (StartsWithNoCase(name, "Signal") || EqualsNoCase(name, "Event-Digitkey"))
        line.replace(equals + 1, std::string::npos, LogDigits(line.substr(equals + 1)));
}

// A credentials line: the line form keeps the header name, the dump form every byte but
// those of the value.
std::string MaskCredentials(const std::string& segment, bool dump)
{
    const size_t colon = BeginsWithBlank(segment) ? std::string::npos : segment.find(':');
    if (!dump)
        return colon == std::string::npos
                   ? "<not logged>"
                   : TrimChars(kBlanks, segment.substr(0, colon + 1)) + " <not logged>";
    std::string out = segment;
    for (size_t i = colon == std::string::npos ? 0 : colon + 1; i < out.size(); ++i) {
        if (out[i] != ' ' && out[i] != '\t')
            out[i] = '*';
    }
    return out;
}

} // namespace

void SIPLogMask::EndHeaders()
{
    inBody_ = true;
    inCredentials_ = false;
    inDtmf_ = dtmfType_;
}

void SIPLogMask::FollowContentType(const std::string& segment)
{
    if (BeginsWithBlank(segment)) {
        if (inContentType_)
            dtmfType_ = dtmfType_ || ContentTypeIndex(TrimChars(kBlanks, segment)) == kContentDTMF;
        return;
    }
    const std::string name = NameBeforeColon(segment);
    // The compact form "c" is a SIP header's; parts of a body have MIME headers only.
    inContentType_ = EqualsNoCase(name, "content-type") || (!inBody_ && EqualsNoCase(name, "c"));
    if (inContentType_)
        dtmfType_ =
            ContentTypeIndex(TrimChars(kBlanks, segment.substr(segment.find(':') + 1))) == kContentDTMF;
}

std::string SIPLogMask::Segment(const std::string& segment, bool dump)
{
    if (segment.find_first_not_of(kBlanks) == std::string::npos) {
        // Only an empty line ends the header section; a line of blanks in it is an empty fold.
        if (inBody_)
            inDtmf_ = dtmfType_; // the headers of a part end
        else if (segment.empty())
            EndHeaders();
        return segment;
    }
    // Credentials and challenges stay masked in a body too: a message/sipfrag part carries them
    // as header lines.
    if (!BeginsWithBlank(segment)) {
        inCredentials_ = NamesCredentials(segment);
        inChallenge_ = NamesChallenge(segment);
    }
    if (inCredentials_)
        return MaskCredentials(segment, dump);
    if (inBody_ && segment.compare(0, 2, "--") == 0)
        dtmfType_ = inDtmf_ = false; // a delimiter: the next part's headers follow
    FollowContentType(segment);
    std::string out = segment;
    if (inChallenge_)
        MaskAkaKeys(out, dump);
    MaskKeyValue(out);
    return inDtmf_ ? LogDigits(out) : out;
}

std::string SIPLogMask::Line(const std::string& raw)
{
    std::string text = raw;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    std::string out;
    for (size_t pos = 0;;) {
        const size_t end = text.find_first_of("\r\n", pos);
        out += Segment(text.substr(pos, end == std::string::npos ? end : end - pos), false);
        if (end == std::string::npos)
            break;
        out += text[end];
        pos = end + 1;
    }
    return TrimChars(kBlanks, out);
}

std::string SIPLogMask::Dump(const std::string& payload)
{
    SIPLogMask mask;
    std::string out = payload;
    for (size_t pos = 0;;) {
        size_t end = out.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = out.size();
        out.replace(pos, end - pos, mask.Segment(out.substr(pos, end - pos), true));
        if (end == out.size())
            break;
        pos = end + (out.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}
