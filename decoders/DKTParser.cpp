/*
 * Turns hexadecimal text into bytes and decodes one key telephone's traffic. Upstream bytes are
 * read one at a time into the hook state and the pressed key. Downstream data is walked function
 * by function, with FunctionLength sizing each one, and updates the connection state, the display
 * text and the tone flags. After a downstream walk, a nonempty display is searched for the
 * terminal's PDN and a caller ID in its first kLineWidth characters. The found caller ID then
 * stays for later messages.
 */
#include "decoders/DKTParser.h"

#include <cctype>

#include "decoders/DecoderLog.h"

namespace {

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Length of the function starting at f (count bytes left); 0 for an unknown function,
// SIZE_MAX when its length byte lies past the data.
size_t FunctionLength(const uint8_t* f, size_t count)
{
    const uint8_t b = f[0];
    if (b == 170 || b == 204)
        return 1;
    if (b == 160 || (b >= 128 && b <= 143) || (b >= 161 && b <= 169) || (b >= 171 && b <= 175) ||
        (b >= 192 && b <= 199) || b == 218 || b == 220 || b == 229 || b == 230)
        return 2;
    if (b == 202)
        return 26;
    if (b == 219)
        return 10;
    // Byte two counts the payload, so the total is 2 plus it; with one byte left the length is
    // unknown and SIZE_MAX makes the caller's past-the-end check stop the walk.
    if (b == 201 || b == 216)
        return count < 2 ? SIZE_MAX : 2 + size_t(f[1]);
    return 0;
}

} // namespace

bool DKTParser::HexToBytes(const std::string& hex, std::vector<uint8_t>& out)
{
    // Cleared first so that any failure leaves an empty vector.
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    // Only digits and uppercase A-F count; "0a" gives -1 for 'a' and the whole string is refused.
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            DecoderLog("### WARNING ### DKT parser:  Illegal characters in input data.\n");
            out.clear();
            return false;
        }
        // "C9" gives 12 << 4 | 9 = 201.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool DKTParser::ParseDownstreamHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    // On bad hex nothing is parsed, so the parser's state stays unchanged.
    if (HexToBytes(hex, bytes))
        ParseDownstream(bytes.size(), bytes.data());
    return true;
}

bool DKTParser::ParseUpstreamHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    if (HexToBytes(hex, bytes))
        ParseUpstream(bytes.size(), bytes.data());
    return true;
}

void DKTParser::ParseUpstream(size_t count, const uint8_t* data)
{
    static const char kKeys[] = "147*2580369#";
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = data[i];
        if (b == 7) {
            hookState = 1;
            DecoderLog("DKT parser:  Station reports handset On-hook. (%02X)\n", b);
        } else if (b == 15) {
            hookState = 2;
            DecoderLog("DKT parser:  Station reports handset (or speaker) Off-hook (%02X).\n", b);
        } else if ((b >= 24 && b <= 27) || (b >= 32 && b <= 35) || (b >= 40 && b <= 43)) {
            // Codes come in three groups of four (24-27, 32-35, 40-43); b / 8 - 3 picks the group
            // and b % 8 the place, so 33 gives (4 - 3) * 4 + 1 = 5, which is '5'.
            key = kKeys[(b / 8 - 3) * 4 + b % 8];
            DecoderLog("DKT parser: Key pressed: '%c'.\n", LogDigit(key));
        } else if (b != 55 && b != 255) {
            DecoderLog("### WARNING ### DKT parser:  Unknown characted in upstream data: 0x%02X.\n", b);
        }
    }
}

void DKTParser::ParseDownstream(size_t count, const uint8_t* data)
{
    for (size_t i = 0; i < count;) {
        const uint8_t* f = data + i;
        const size_t length = FunctionLength(f, count - i);
        // An unknown function ends the walk, but the display gathered so far is still searched
        // below.
        if (length == 0) {
            DecoderLog("### WARNING ### DKT parser: Unknown DKT function (%02x), message is not decoded.\n",
                       f[0]);
            break;
        }
        // SIZE_MAX always exceeds the bytes left, so a cut-off variable-length function also stops
        // here.
        if (length > count - i) {
            DecoderLog(
                "### WARNING ### DKT parser: Function (%02x) runs past the end of the data, not decoded.\n",
                f[0]);
            break;
        }
        if (f[0] == 160) {
            // State byte 0 is stored as 1 and 12 as 13; anything above 12 becomes 0, and -1 means
            // no state function has come yet.
            connectionState = f[1] <= 12 ? f[1] + 1 : 0;
            DecoderLog("DKT parser: Got Connection State %02x.\n", f[1]);
        } else if (f[0] == 201) {
            // At most 8 text bytes are taken per function, even when the length byte counts more.
            AppendDisplay(f + 2, std::min<size_t>(8, length - 2));
        } else if (f[0] == 202) {
            DisplayLine(f);
        } else if (f[0] == 216 && !ToneFunction(f, length)) {
            return;
        }
        // Advancing by the full length puts i on the next function's first byte.
        i += length;
    }
    if (display.empty())
        return;
    DecoderLog("DKT parser:  Got display string: '%s'.\n", display.c_str());
    SearchNumbers();
}

void DKTParser::AppendDisplay(const uint8_t* text, size_t count)
{
    display.append(reinterpret_cast<const char*>(text), count);
    if (display.size() > kMaxDisplay)
        display.resize(kMaxDisplay);
}

void DKTParser::DisplayLine(const uint8_t* f)
{
    // A 202 function is always 26 bytes long, so the kLineWidth (24) bytes after its two header
    // bytes are all present.
    const std::string text(reinterpret_cast<const char*>(f + 2), kLineWidth);
    if (f[1] == 0) {
        display = text + (display.size() > kLineWidth ? display.substr(kLineWidth) : std::string());
    } else if (f[1] == 1) {
        display.resize(kLineWidth, ' ');
        display += text;
    }
}

bool DKTParser::ToneFunction(const uint8_t* f, size_t length)
{
    // Short functions and other subcodes are passed over and the walk goes on.
    if (length < 3 || (f[2] != 2 && f[2] != 3))
        return true;
    const char* name = f[2] == 2 ? "IP_FN_TONE" : "IP_FN_PB_TONE";
    // Byte four must be 6; any other value leaves the stream out of step, and the walk stops.
    if (length < 4 || f[3] != 6) {
        DecoderLog("### WARNING ### DKT parser: Out of sync (%s), part of message is not decoded.\n", name);
        return false;
    }
    if (f[2] == 3) {
        DecoderLog("+++ INFO +++ DKT parser: alerting.\n");
        return true;
    }
    if (length < 5)
        return true;
    const uint8_t t = f[4];
    if ((t >= 2 && t <= 5) || t == 48) {
        dialTone = true;
        DecoderLog("DKT parser: Got Dial tone: %02x.\n", t);
    } else if ((t >= 32 && t <= 41) || (t >= 42 && t <= 45)) {
        // 32 + 16 = 48 is '0' and 41 gives '9'; 42 + 23 = 65 is 'A' and 45 gives 'D'.
        dtmfTone = static_cast<char>(t <= 41 ? t + 16 : t + 23);
        DecoderLog("DKT parser: DTMF tone: '%c'.\n", LogDigit(dtmfTone));
    }
    return true;
}

void DKTParser::SearchPDN(const std::string& firstLine)
{
    const size_t no = firstLine.find("NO.");
    if (no == std::string::npos)
        return;
    const std::string rest = firstLine.substr(no + 3);
    if (rest.empty() || !IsDigit(rest[0]))
        return;
    // The run stops at any character other than a digit or ':'; "NO.12:30" keeps "12:30", which
    // holds a colon and is taken as a time rather than a PDN.
    const std::string run = rest.substr(0, rest.find_first_not_of("0123456789:"));
    if (run.find(':') != std::string::npos)
        return;
    pdn = run;
    DecoderLog("DKT parser: Got terminal PDN: '%s' from display string.\n", pdn.c_str());
}

std::string DKTParser::CallerFromFirstLine(const std::string& line) const
{
    const size_t calling = line.find("CALLING");
    if (calling != std::string::npos) {
        const size_t digit = line.find_first_of("0123456789", calling);
        if (digit == std::string::npos)
            return {};
        std::string number = line.substr(digit);
        number = number.substr(0, number.find_first_not_of("0123456789.:"));
        // The terminal's own PDN shown after CALLING is not a caller.
        if (number == pdn)
            return {};
        const size_t colon = number.find(':');
        if (colon == std::string::npos)
            return number;
        // "CALLING 520012:30" yields "520012:30"; the colon sits at 6, and cutting the hour's two
        // digits leaves "5200".
        return colon >= 3 ? number.substr(0, colon - 2) : std::string(); // a time glued to the number
    }
    const size_t no = line.find("NO.");
    if (no != std::string::npos) {
        const size_t digit = line.find_first_of("0123456789", no + 3);
        if (digit == std::string::npos)
            return {};
        std::string number = line.substr(digit);
        number = number.substr(0, number.find_first_not_of("0123456789:"));
        return number.find(':') != std::string::npos || number == pdn ? std::string() : number;
    }
    // With neither marker, the second line after its leading blanks must be digits only: "   5200"
    // gives "5200", while trailing blanks give nothing.
    const std::string second = display.substr(kLineWidth, kLineWidth);
    const size_t start = second.find_first_not_of(' ');
    if (start == std::string::npos)
        return {};
    const std::string number = second.substr(start);
    return number.find_first_not_of("0123456789") == std::string::npos ? number : std::string();
}

void DKTParser::SearchNumbers()
{
    // A caller ID once found is kept, and a display of one line or less holds no second line to
    // read.
    if (!callerId.empty() || display.size() <= kLineWidth)
        return;
    const std::string firstLine = display.substr(0, kLineWidth);
    // The PDN is read first, so the caller search can leave out the terminal's own number.
    SearchPDN(firstLine);
    const std::string number = CallerFromFirstLine(firstLine);
    if (number.empty())
        return;
    callerId = number;
    DecoderLog("DKT parser: Got caller ID: '%s' from display string.\n", callerId.c_str());
}
