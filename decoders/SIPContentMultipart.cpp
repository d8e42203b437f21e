// MIME multipart bodies (RFC 2046 5.1.1): parts between delimiter lines, each with headers of
// its own; a part may be a multipart itself, with a boundary of its own.
#include <algorithm>
#include <cinttypes>

#include "decoders/DecoderLog.h"
#include "decoders/SIPContent.h"
#include "decoders/SIPLogMask.h"

namespace {

// Parts may nest, but a crafted body must not nest without bound.
constexpr int kMaxNesting = 8;

// A delimiter line: "--" and the boundary at the start of a line, "--" more on the closing
// one, then the blanks a gateway may add (transport padding) up to the line end or the
// body's end. The line break before it belongs to it, not to the part before.
struct Delimiter
{
    size_t start = 0; // the line break before the delimiter
    size_t after = 0; // where the text after the delimiter line begins
    bool closing = false;
};

// The line end after a delimiter's padding at pos: where the next text begins, or npos when
// other text follows on the line.
size_t AfterLineEnd(const std::string& body, size_t pos)
{
    pos = body.find_first_not_of(" \t", pos);
    if (pos == std::string::npos)
        return body.size();
    if (body[pos] == '\n')
        return pos + 1;
    if (body.compare(pos, 2, "\r\n") == 0)
        return pos + 2;
    return std::string::npos;
}

bool FindDelimiter(const std::string& body, const std::string& dashBoundary, size_t from, Delimiter& d)
{
    for (size_t at = body.find(dashBoundary, from); at != std::string::npos;
         at = body.find(dashBoundary, at + 1)) {
        if (at != 0 && body[at - 1] != '\n')
            continue;
        const size_t end = at + dashBoundary.size();
        d.closing = body.compare(end, 2, "--") == 0;
        d.after = AfterLineEnd(body, d.closing ? end + 2 : end);
        if (d.after == std::string::npos) {
            if (!d.closing)
                continue;      // a longer boundary that begins with this one
            d.after = end + 2; // the epilogue follows on the closing line
        }
        d.start = at;
        if (d.start > 0 && body[d.start - 1] == '\n')
            --d.start;
        if (d.start > 0 && body[d.start - 1] == '\r')
            --d.start;
        return true;
    }
    return false;
}

void DecodeMultipart(SIPMessage& m, const std::string& body, const std::string& dashBoundary, int64_t ts,
                     int depth);

// A part's Content-Type value, its folded lines joined; pos moves past the part's headers.
std::string PartContentType(const std::string& part, size_t& pos, int64_t ts)
{
    std::string type;
    bool inType = false;
    SIPLogMask mask; // a part's header lines may hold credentials, folded or not
    for (int index = 0; pos < part.size(); ++index) {
        const std::string line = NextContentLine(part, pos);
        if (line.empty())
            break;
        DecoderLog("%" PRId64 " %02d Multipart data '%s'\n", ts, index, mask.Line(line).c_str());
        if (line[0] == ' ' || line[0] == '\t') {
            if (inType)
                type = TrimChars(kBlanks, type + ' ' + line);
            continue;
        }
        const size_t colon = line.find(':');
        inType = colon != std::string::npos &&
                 EqualsNoCase(TrimChars(" \t", line.substr(0, colon)), "Content-Type");
        if (inType)
            type = TrimChars(kBlanks, line.substr(colon + 1));
    }
    return type;
}

// One part: its headers, then its body to the decoder of its content type.
void DecodePart(SIPMessage& m, const std::string& part, int64_t ts, int depth)
{
    size_t pos = 0;
    const std::string type = PartContentType(part, pos, ts);
    std::string body = part.substr(pos);
    const int index = ContentTypeIndex(type);
    if (index != kContentMultipart) {
        Decode_SIP_CONTENT(m, index, body, ts);
        return;
    }
    bool found = false;
    const std::string boundary = MediaTypeParameter(type, "boundary", found);
    if (boundary.empty())
        return;
    if (depth >= kMaxNesting) {
        DecoderLog("### WARNING ### Decode_SIP_CONTENT_MULTIPART: parts nested too deep, skipped.\n");
        return;
    }
    DecodeMultipart(m, body, "--" + boundary, ts, depth + 1);
}

void DecodeMultipart(SIPMessage& m, const std::string& body, const std::string& dashBoundary, int64_t ts,
                     int depth)
{
    Delimiter d;
    if (!FindDelimiter(body, dashBoundary, 0, d))
        return;
    while (!d.closing) {
        Delimiter next;
        if (!FindDelimiter(body, dashBoundary, d.after, next)) {
            DecoderLog("%" PRId64 " %d MIME Multipart data end.\n", ts, static_cast<int>(d.after));
            return;
        }
        const size_t end = std::max(next.start, d.after);
        DecodePart(m, body.substr(d.after, end - d.after), ts, depth);
        d = next;
    }
}

} // namespace

// A parameter of a media type (RFC 2045): its name in any case, its value a token ending at
// ';' or a quoted string; other parameters may stand before and after it.
std::string MediaTypeParameter(const std::string& value, const char* wanted, bool& found)
{
    found = false;
    size_t pos = value.find(';');
    while (pos != std::string::npos) {
        const size_t equals = value.find_first_of("=;", pos + 1);
        if (equals == std::string::npos)
            break;
        if (value[equals] == ';') {
            pos = equals;
            continue;
        }
        const std::string name = TrimChars(kBlanks, value.substr(pos + 1, equals - pos - 1));
        std::string parameter;
        size_t at = value.find_first_not_of(" \t", equals + 1);
        if (at != std::string::npos && value[at] == '"') {
            for (++at; at < value.size() && value[at] != '"'; ++at) {
                if (value[at] == '\\' && at + 1 < value.size())
                    ++at;
                parameter += value[at];
            }
            pos = at < value.size() ? value.find(';', at) : std::string::npos;
        } else {
            pos = value.find(';', equals);
            parameter = TrimChars(
                kBlanks, value.substr(equals + 1, pos == std::string::npos ? pos : pos - equals - 1));
        }
        if (EqualsNoCase(name, wanted)) {
            found = true;
            return parameter;
        }
    }
    return {};
}

void Decode_SIP_CONTENT_MULTIPART(SIPMessage& m, std::string& body, int64_t ts)
{
    if (m.boundary.size() <= 2)
        return; // no boundary parameter: nothing delimits the parts
    DecodeMultipart(m, body, m.boundary, ts, 0);
}
