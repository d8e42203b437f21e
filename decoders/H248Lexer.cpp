// The parser frame, the matchers, the lexical rules, addresses and the keyword table.
#include <utility>

#include "decoders/H248ParserRules.h"

namespace {

constexpr std::string_view kAlpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigit = "0123456789";
// Hexadecimal digits, keywords and literals are quoted strings of the grammar: any case.
constexpr std::string_view kHexDig = "0123456789ABCDEFabcdef";
constexpr std::string_view kSafeChar =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-&!_/'?@^`~*$\\()%|.";
constexpr std::string_view kSafeCharNoParenthesis =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-&!_/'?@^`~*$\\(%|.";
constexpr std::string_view kWsp = " \t";
constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
constexpr std::string_view kDomainChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.";
constexpr std::string_view kPathChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/*_$";
// SafeChar, the RestChar set ";[]{}:,#<>=", WSP, and for comments also the double quote.
constexpr std::string_view kCommentChars =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-&!_/'?@^`~*$\\()%|.;[]{}:,#<>= \t\"";
constexpr std::string_view kQuotedChars =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-&!_/'?@^`~*$\\()%|.;[]{}:,#<>= \t";
constexpr std::string_view kIPv4Chars = "0123456789.";

// A set never holds NUL, so a NUL byte of the input is in no class.
bool In(std::string_view set, char c)
{
    return c != '\0' && set.find(c) != std::string_view::npos;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the input at `at` reads `text`, ignoring the case of letters.
bool ReadsNoCase(const std::string& input, uint32_t at, uint32_t length, std::string_view text)
{
    // An empty pattern never matches, so the table's empty short forms ("MTP", "V18" and the like)
    // can be written only in full. The second test keeps the loop inside the input.
    if (text.empty() || length - at < text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only characters are compared, with no word-boundary test: "Mode" reads at the start of
        // "Modem".
        if (Lower(input[at + i]) != Lower(text[i]))
            return false;
    }
    return true;
}

} // namespace

// The table is built once, on the first call. A function-local static is initialised once even
// when several threads make that first call.
const std::map<std::string, std::string>& H248TextParser::KeywordTable()
{
    // The table is keyed by long form only. MatchKeyword looks up the long form it was asked for,
    // never a short form as written.
    static const std::map<std::string, std::string> table = {
        {"Add", "A"},
        {"Audit", "AT"},
        {"AuditCapability", "AC"},
        {"AuditValue", "AV"},
        {"Authentication", "AU"},
        {"BothWays", "BW"},
        {"Brief", "BR"},
        {"Buffer", "BF"},
        {"Context", "C"},
        {"ContextAudit", "CA"},
        {"DigitMap", "DM"},
        {"Disconnected", "DC"},
        {"Delay", "DL"},
        {"Duration", "DR"},
        {"Embed", "EM"},
        {"Emergency", "EG"},
        {"Error", "ER"},
        {"EventBuffer", "EB"},
        {"Events", "E"},
        {"FailOver", "FL"},
        {"Forced", "FO"},
        {"Graceful", "GR"},
        {"H221", ""},
        {"H223", ""},
        {"H226", ""},
        {"HandOff", "HO"},
        {"ImmAckRequired", "IA"},
        {"Inactive", "IN"},
        {"Isolate", "IS"},
        {"InService", "IV"},
        {"IntByEvent", "IBE"},
        {"IntBySigDescr", "IBS"},
        {"KeepActive", "KA"},
        {"Local", "L"},
        {"LocalControl", "O"},
        {"LockStep", "SP"},
        {"Loopback", "LB"},
        {"Media", "M"},
        {"MEGACO", "!"},
        {"Method", "MT"},
        {"MgcIdToTry", "MG"},
        {"Mode", "MO"},
        {"Modify", "MF"},
        {"Modem", "MD"},
        {"Move", "MV"},
        {"MTP", ""},
        {"Mux", "MX"},
        {"Notify", "N"},
        {"NotifyCompletion", "NC"},
        {"ObservedEvents", "OE"},
        {"Oneway", "OW"},
        {"OnOff", "OO"},
        {"OtherReasons", "OR"},
        {"OutOfService", "OS"},
        {"Packages", "PG"},
        {"Pending", "PN"},
        {"Priority", "PR"},
        {"Profile", "PF"},
        {"Reason", "RE"},
        {"ReceiveOnly", "RC"},
        {"Reply", "P"},
        {"Restart", "RS"},
        {"Remote", "R"},
        {"ReservedGroup", "RG"},
        {"ReservedValue", "RV"},
        {"SendOnly", "SO"},
        {"SendReceive", "SR"},
        {"Services", "SV"},
        {"ServiceStates", "SI"},
        {"ServiceChange", "SC"},
        {"ServiceChangeAddress", "AD"},
        {"SignalList", "SL"},
        {"Signals", "SG"},
        {"SignalType", "SY"},
        {"Statistics", "SA"},
        {"Stream", "ST"},
        {"Subtract", "S"},
        {"SynchISDN", "SN"},
        {"TerminationState", "TS"},
        {"Test", "TE"},
        {"TimeOut", "TO"},
        {"Topology", "TP"},
        {"Transaction", "T"},
        {"TransactionResponseAck", "K"},
        {"V18", ""},
        {"V22", ""},
        {"V22b", ""},
        {"V32", ""},
        {"V32b", ""},
        {"V34", ""},
        {"V76", ""},
        {"V90", ""},
        {"V91", ""},
        {"Version", "V"},
    };
    return table;
}

// Touching the table builds it before any rule runs, so parsing itself only reads it.
H248TextParser::H248TextParser()
{
    (void)KeywordTable();
}

H248TextParser::~H248TextParser() = default;

void H248TextParser::SetInput(std::string_view text)
{
    // The text is copied into `input`, embedded NULs included, so the caller's buffer need not
    // outlive the parse.
    input.assign(text.data(), text.size());
    cursor = 0;
    length = static_cast<uint32_t>(input.size());
    // A depth left from an earlier input would make Value stop at ')' everywhere.
    parenthesised_ = 0;
}

// This is an exact, case-sensitive byte comparison, unlike MatchLiteral and MatchKeyword.
bool H248TextParser::MatchChar(char c)
{
    if (cursor >= length || input[cursor] != c)
        return false;
    ++cursor;
    lastText.assign(1, c);
    return true;
}

bool H248TextParser::MatchLiteral(std::string_view text)
{
    if (!ReadsNoCase(input, cursor, length, text))
        return false;
    cursor += static_cast<uint32_t>(text.size());
    // lastText gets the literal as given, not the input's spelling. For example,
    // MatchLiteral("ROOT") on "root" records "ROOT".
    lastText.assign(text);
    return true;
}

// The long form is tried first, then the short form from the table. Neither test looks past the
// matched letters, so a short form can match the start of a longer word. MatchKeyword("Add") on
// "Audit" fails the long form, then accepts the short form "A" and leaves the cursor before
// "udit".
bool H248TextParser::MatchKeyword(const std::string& longForm)
{
    auto matches = [this](const std::string& form) { return ReadsNoCase(input, cursor, length, form); };
    const std::string* written = nullptr;
    if (matches(longForm)) {
        written = &longForm;
    } else {
        // A long form absent from the table can match only as written.
        const auto& table = KeywordTable();
        auto it = table.find(longForm);
        if (it != table.end() && matches(it->second))
            written = &it->second;
    }
    if (!written)
        return false;
    cursor += static_cast<uint32_t>(written->size());
    // lastToken holds the long form whichever form the input used; lastText is not touched here.
    lastToken = longForm;
    return true;
}

// Span returns an index, not a count, and does not move the cursor. Callers compare the index with
// cursor, or assign it to cursor to consume the run.
uint32_t H248TextParser::Span(std::string_view set) const
{
    uint32_t i = cursor;
    while (i < length && In(set, input[i]))
        ++i;
    return i;
}

// CR LF, a lone CR or a lone LF each count as one line end.
bool H248TextParser::EOL()
{
    if (MatchChar('\r')) {
        MatchChar('\n');
        return true;
    }
    return MatchChar('\n');
}

bool H248TextParser::Comment()
{
    Mark m(*this);
    if (!MatchChar(';'))
        return false;
    // The comment body may be empty. Any byte outside kCommentChars, such as a control byte, stops
    // the run, and the EOL test then decides.
    cursor = Span(kCommentChars);
    // A ';' whose body is not followed by a line end is no comment, and the mark puts the cursor
    // back on the ';'. So a comment on a last line without a newline is refused.
    return m(EOL());
}

// LWSP consumes any mix of blanks, comments and line ends, possibly none, and always returns true.
// It ends only when a pass consumes nothing.
bool H248TextParser::LWSP()
{
    for (;;) {
        const uint32_t run = Span(kWsp);
        if (run > cursor) {
            cursor = run;
        } else if (!Comment() && !EOL()) {
            return true;
        }
    }
}

// Unlike LWSP, SEP needs at least one blank, line end or comment. The rest is then read with LWSP.
bool H248TextParser::SEP()
{
    const uint32_t run = Span(kWsp);
    if (run > cursor) {
        cursor = run;
    } else if (!EOL() && !Comment()) {
        return false;
    }
    return LWSP();
}

namespace {

// LWSP c LWSP.
bool Punct(H248TextParser& p, char c)
{
    // Blanks and comments on both sides belong to the punctuation, so rules do not skip whitespace
    // themselves around these symbols.
    const uint32_t start = p.cursor;
    p.LWSP();
    if (p.MatchChar(c))
        return p.LWSP();
    // The leading LWSP may already have moved the cursor, so a miss restores the start explicitly.
    p.cursor = start;
    return false;
}

} // namespace

bool H248TextParser::EQUAL()
{
    return Punct(*this, '=');
}
// Gateways write a COMMA right after an opening brace too, as they do before a closing one,
// and tshark reads such a message: a COMMA before the first item is taken with the brace. A
// list of no item ("{,}") stays refused.
bool H248TextParser::LBRKT()
{
    if (!Punct(*this, '{'))
        return false;
    const uint32_t brace = cursor;
    // A leading COMMA is kept only when '}' does not directly follow it. COMMA has already eaten
    // the blanks after the comma, so for "{,}" and "{ , }" the cursor goes back before the comma,
    // and the list rule then refuses it.
    if (!COMMA() || (cursor < length && input[cursor] == '}'))
        cursor = brace;
    return true;
}
bool H248TextParser::RBRKT()
{
    return Punct(*this, '}');
}
bool H248TextParser::COMMA()
{
    return Punct(*this, ',');
}
bool H248TextParser::LSBRKT()
{
    return Punct(*this, '[');
}
bool H248TextParser::RSBRKT()
{
    return Punct(*this, ']');
}
bool H248TextParser::LPAR()
{
    return Punct(*this, '(');
}
bool H248TextParser::RPAR()
{
    return Punct(*this, ')');
}
// SLASH, COLON and DOT take no surrounding whitespace, unlike the bracket and comma rules.
bool H248TextParser::SLASH()
{
    return MatchChar('/');
}
bool H248TextParser::COLON()
{
    return MatchChar(':');
}
bool H248TextParser::DOT()
{
    return MatchChar('.');
}

// Each sign is tried with its surrounding whitespace, and `sign` is written only on success.
bool H248TextParser::INEQUAL(char& sign)
{
    for (char c : {'<', '>', '#'}) {
        if (Punct(*this, c)) {
            sign = c;
            return true;
        }
    }
    return false;
}

// A Name starts with a letter; a leading digit or '_' fails without moving the cursor.
bool H248TextParser::Name(std::string& text)
{
    if (cursor >= length || !In(kAlpha, input[cursor]))
        return false;
    const uint32_t start = cursor++;
    cursor = Span(kNameChars);
    text.assign(input, start, cursor - start);
    return true;
}

// A quoted string is tried first and returned without its quotes. Otherwise a run of safe
// characters is taken as written.
bool H248TextParser::Value(std::string& text)
{
    if (QuotedString(text))
        return true;
    // Inside a parenthesised parameter list a ')' closes the list rather than the value.
    const uint32_t end = Span(parenthesised_ > 0 ? kSafeCharNoParenthesis : kSafeChar);
    // An empty run is no value, so a ',' or '}' directly at the cursor fails.
    if (end == cursor)
        return false;
    text.assign(input, cursor, end - cursor);
    cursor = end;
    return true;
}

// The rule fails on an empty string "" and on a missing closing quote. In both cases the cursor is
// restored before the opening quote.
bool H248TextParser::QuotedString(std::string& text)
{
    Mark m(*this);
    if (!MatchChar('"'))
        return false;
    const uint32_t start = cursor;
    const uint32_t end = Span(kQuotedChars);
    if (end == start)
        return m.Fail();
    cursor = end;
    if (!MatchChar('"'))
        return m.Fail();
    text.assign(input, start, end - start);
    return m.Keep();
}

// OctetString reads raw text up to the first '}' not written as "\}", keeping escapes as written,
// and leaves the '}' for RBRKT. Without a brace the text runs to the end of input. Example: for
// a\}b} the text is a\}b.
bool H248TextParser::OctetString(std::string& text)
{
    uint32_t i = cursor;
    while (i < length && input[i] != '}') {
        i += (input[i] == '\\' && i + 1 < length && input[i + 1] == '}') ? 2 : 1;
    }
    if (i == cursor)
        return false;
    text.assign(input, cursor, i - cursor);
    cursor = i;
    return true;
}

// Consumes the whole digit run; a value above `limit` is a failed conversion and reads as 0.
bool H248TextParser::NumberRun(uint64_t limit, uint64_t& value)
{
    // Every digit of the run is consumed even past the limit, so a too-long number leaves no
    // digits behind for the next rule.
    const uint32_t end = Span(kDigit);
    if (end == cursor)
        return false;
    value = 0;
    for (; cursor < end; ++cursor) {
        // Accumulation stops once value exceeds limit, so it peaks at limit * 10 + 9, which fits
        // in 64 bits. Example with 0xFFFF: for "70000", value reaches 7000, then 70000 > 65535, so
        // value becomes 0 while the call still succeeds.
        if (value <= limit)
            value = value * 10 + static_cast<uint64_t>(input[cursor] - '0');
    }
    if (value > limit)
        value = 0;
    return true;
}

// An out-of-range number reads as 0 with a true result, indistinguishable from a written 0.
bool H248TextParser::Number16(uint16_t& value)
{
    uint64_t v = 0;
    if (!NumberRun(0xFFFF, v))
        return false;
    value = static_cast<uint16_t>(v);
    return true;
}

bool H248TextParser::Number32(uint32_t& value)
{
    uint64_t v = 0;
    if (!NumberRun(0xFFFFFFFFu, v))
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool H248TextParser::DigitText(std::string& text)
{
    const uint32_t end = Span(kDigit);
    if (end == cursor)
        return false;
    text.assign(input, cursor, end - cursor);
    cursor = end;
    return true;
}

bool H248TextParser::HexText(uint32_t minDigits, uint32_t maxDigits, std::string& text)
{
    const uint32_t end = Span(kHexDig);
    const uint32_t count = end - cursor;
    // The whole hex run must fit the bounds; a longer run is refused rather than cut. For example,
    // HexText(8, 8) on nine hex digits fails. The count == 0 test also refuses an empty run when
    // minDigits is 0.
    if (count == 0 || count < minDigits || count > maxDigits)
        return false;
    text.assign(input, cursor, count);
    cursor = end;
    return true;
}

// Digits are kept as text, so leading zeros survive and no range is checked. Otherwise exactly one
// of '*', '-' or '$' is accepted.
bool H248TextParser::ContextID(std::string& text)
{
    if (DigitText(text))
        return true;
    for (char c : {'*', '-', '$'}) {
        if (MatchChar(c)) {
            text.assign(1, c);
            return true;
        }
    }
    return false;
}

bool H248TextParser::RequestID(std::string& text)
{
    if (DigitText(text))
        return true;
    if (!MatchChar('*'))
        return false;
    text = "*";
    return true;
}

bool H248TextParser::ExtensionParameter(std::string& text)
{
    Mark m(*this);
    // Only an upper-case 'X' is accepted (MatchChar is exact), followed by '+' or '-'.
    if (!MatchChar('X') || !(MatchChar('+') || MatchChar('-')))
        return m.Fail();
    // The result is "X" followed by the sign and the name, e.g. "X-abc".
    const uint32_t sign = cursor - 1;
    const uint32_t end = Span("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    if (end == cursor)
        return m.Fail();
    text = "X";
    text.append(input, sign, end - sign);
    cursor = end;
    return m.Keep();
}

bool H248TextParser::PackageName(std::string& package, std::string& item)
{
    {
        // The first attempt sits in its own block, so its mark restores the cursor on leaving
        // before the second mark records its start.
        Mark m(*this);
        if (Name(package) && SLASH()) {
            if (Name(item))
                return m.Keep();
            if (MatchChar('*')) {
                item = "*";
                return m.Keep();
            }
        }
    }
    Mark m(*this);
    if (!(MatchChar('*') && SLASH() && MatchChar('*')))
        return m.Fail();
    package = item = "*";
    return m.Keep();
}

bool H248TextParser::ParameterValue(int& relation, std::string& value)
{
    {
        Mark m(*this);
        if (EQUAL() && AlternativeValue(value)) {
            // relation stores the relating character: '=' here, or '<', '>' or '#' below.
            relation = '=';
            return m.Keep();
        }
    }
    // The inequality form takes a single Value, not a bracketed list.
    Mark m(*this);
    char sign = 0;
    if (!(INEQUAL(sign) && Value(value)))
        return m.Fail();
    relation = sign;
    return m.Keep();
}

bool H248TextParser::AlternativeValue(std::string& value)
{
    if (Value(value))
        return true;
    // A square-bracketed list is tried, then a braced one. Items are joined with bare commas, so
    // "[ a , b ]" yields "a,b". The braced form goes through LBRKT, so a comma right after '{' is
    // accepted.
    auto list = [this, &value](bool (H248TextParser::*open)(), bool (H248TextParser::*close)()) {
        Mark m(*this);
        if (!(this->*open)())
            return false;
        std::string joined, one;
        if (!Value(one))
            return m.Fail();
        joined = one;
        for (;;) {
            // A comma not followed by a value is given back and ends the list, which then needs
            // its closing bracket.
            Mark item(*this);
            if (!(COMMA() && Value(one)))
                break;
            item.Keep();
            joined += "," + one;
        }
        if (!(this->*close)())
            return m.Fail();
        value = joined;
        return m.Keep();
    };
    return list(&H248TextParser::LSBRKT, &H248TextParser::RSBRKT) ||
           list(&H248TextParser::LBRKT, &H248TextParser::RBRKT);
}

bool H248TextParser::TerminationID(std::string& text)
{
    // MatchLiteral ignores case and checks no boundary, so the first literal the input starts with
    // is taken and PathName is not tried.
    for (const char* fixed : {"ROOT", "$", "*"}) {
        if (MatchLiteral(fixed)) {
            text = fixed;
            return true;
        }
    }
    return PathName(text);
}

bool H248TextParser::PathName(std::string& text)
{
    Mark m(*this);
    // start is taken before the optional '*', so the returned text is the raw span, including a
    // leading '*' and any '@' domain. `part` is only scratch.
    const uint32_t start = cursor;
    MatchChar('*');
    std::string part;
    if (!Name(part))
        return m.Fail();
    // After the leading Name, the path may also hold '/', '*' and '$'.
    cursor = Span(kPathChars);
    {
        // The domain has its own mark: an '@' without a valid domain is given back, and the path
        // ends before it.
        Mark domain(*this);
        if (MatchChar('@') && PathDomainName(part))
            domain.Keep();
    }
    text.assign(input, start, cursor - start);
    return m.Keep();
}

// A domain starts with a letter, digit or '*'; later characters may also be '-' and '.'.
bool H248TextParser::PathDomainName(std::string& text)
{
    if (cursor >= length)
        return false;
    const char c = input[cursor];
    if (!In(kAlpha, c) && !In(kDigit, c) && c != '*')
        return false;
    const uint32_t start = cursor++;
    cursor = Span(kDomainChars);
    text.assign(input, start, cursor - start);
    return true;
}

bool H248TextParser::DomainName(std::string& text)
{
    Mark m(*this);
    // The text between '<' and '>' may hold no blanks. The returned text excludes the angle
    // brackets.
    if (!MatchChar('<') || cursor >= length || !(In(kAlpha, input[cursor]) || In(kDigit, input[cursor])))
        return m.Fail();
    const uint32_t start = cursor++;
    cursor = Span(kDomainChars);
    const uint32_t end = cursor;
    if (!MatchChar('>'))
        return m.Fail();
    text.assign(input, start, end - start);
    return m.Keep();
}

bool H248TextParser::IPv4Text(std::string& text)
{
    const uint32_t end = Span(kIPv4Chars);
    if (end == cursor)
        return false;
    text.assign(input, cursor, end - cursor);
    cursor = end;
    return true;
}

bool H248TextParser::HexGroupSequence(std::string& text)
{
    std::string group;
    if (!HexText(1, 4, group))
        return false;
    text = group;
    for (;;) {
        // A ':' not followed by a hex group is given back, which leaves "::" for IPv6Text. In
        // "2001:DB8::1" the sequence reads "2001:DB8" and stops before "::".
        Mark m(*this);
        if (!(COLON() && HexText(1, 4, group)))
            return true;
        m.Keep();
        text += ":" + group;
    }
}

bool H248TextParser::IPv6Text(std::string& text)
{
    Mark m(*this);
    std::string head, tail;
    if (HexGroupSequence(head)) {
        text = head;
        // After leading groups, "::" must be followed by more groups. The example above gives
        // "2001:DB8" + "::" + "1".
        if (MatchLiteral("::")) {
            if (!HexGroupSequence(tail))
                return m.Fail();
            text += "::" + tail;
        }
    } else if (MatchLiteral("::")) {
        text = "::";
        if (HexGroupSequence(tail))
            text += tail;
    } else {
        return m.Fail();
    }
    // A single ':' left after the groups must introduce IPv4 text, which is appended.
    if (COLON()) {
        std::string v4;
        if (!IPv4Text(v4))
            return m.Fail();
        text += ":" + v4;
    }
    return m.Keep();
}

// An address like "2001:DB8::1" begins with a run that also reads as IPv4 text, so the IPv4
// form is taken only when the closing bracket follows it.
bool H248TextParser::DomainAddress(std::string& text)
{
    Mark m(*this);
    if (!MatchChar('['))
        return false;
    // The returned text excludes the square brackets.
    const uint32_t inside = cursor;
    if (IPv4Text(text) && MatchChar(']'))
        return m.Keep();
    cursor = inside;
    return m(IPv6Text(text) && MatchChar(']'));
}

// MTP has no short form, so only the long keyword is accepted. It is followed by a point code of 4
// to 8 hex digits in braces.
bool H248TextParser::MTPAddress(std::string& text)
{
    Mark m(*this);
    // The closing brace leaves the blanks after it: they are the separator after the mId.
    return m(MatchKeyword("MTP") && LBRKT() && HexText(4, 8, text) && LWSP() && MatchChar('}'));
}

bool H248TextParser::MId(std::string& text)
{
    {
        Mark m(*this);
        std::string address;
        // The port is rewritten through to_string, so "0080" becomes "80" and an out-of-range port
        // such as 70000 becomes "0".
        if (DomainAddress(address) || DomainName(address)) {
            if (COLON()) {
                uint16_t port = 0;
                // A ':' without digits fails the whole address rather than giving the colon back.
                if (!Number16(port))
                    return m.Fail();
                address += ":" + std::to_string(port);
            }
            text = address;
            return m.Keep();
        }
    }
    // The MTP form must come before PathName, which would read "MTP" as a plain name.
    return MTPAddress(text) || PathName(text);
}
