// The H.248 text reader's keyword table, matchers, lexical rules and addresses.
#include <gtest/gtest.h>

#include <functional>

#include "decoders/H248TextParser.h"

namespace {

// Runs one rule on a text: whether it accepted, and how far the cursor moved.
struct Outcome
{
    // True when the rule accepted its input.
    bool ok;
    // The parser's cursor after the rule ran; the expected counts in these tests read it as
    // characters consumed from the start of the input.
    uint32_t consumed;
};

// Gives the parser its input, then runs the rule through a closure, so member rules that take
// arguments (keywords, numbers, out-strings) can run on the same parser p that received the text.
Outcome RunOn(H248TextParser& p, std::string_view text, const std::function<bool()>& rule)
{
    p.SetInput(text);
    const bool ok = rule();
    return {ok, p.cursor};
}

// A new parser for every call keeps the cursor, lastToken and lastText of one case out of the
// next; the pointer-to-member is invoked on that parser inside the lambda.
Outcome RunRule(std::string_view text, bool (H248TextParser::*rule)())
{
    H248TextParser p;
    return RunOn(p, text, [&] { return (p.*rule)(); });
}

// A rule that delivers text: its result, the text, and the cursor.
struct Delivered
{
    bool ok;
    std::string text;
    uint32_t consumed;
};

using TextRule = bool (H248TextParser::*)(std::string&);

// The out-string starts as "<untouched>", but the result carries an empty string whenever the rule
// fails, so cases never depend on what a failing rule left behind.
Delivered RunText(std::string_view input, TextRule rule)
{
    H248TextParser p;
    std::string text = "<untouched>";
    const Outcome o = RunOn(p, input, [&] { return (p.*rule)(text); });
    return {o.ok, o.ok ? text : std::string(), o.consumed};
}

} // namespace

// The keyword table maps each long form to its short form; an empty short form means the keyword
// has none, so only its long form can match (see the "MTP" and "V22b" cases in the next test).
TEST(H248Keywords, TableHoldsTheWholeVersionOneTokenSet)
{
    const auto& table = H248TextParser::KeywordTable();
    // The count is exact: adding or dropping an entry breaks this check and the same one after the
    // lookup test.
    EXPECT_EQ(table.size(), 94u);
    const std::pair<const char*, const char*> samples[] = {
        {"Add", "A"},
        {"MEGACO", "!"},
        {"LocalControl", "O"},
        {"Reply", "P"},
        {"TransactionResponseAck", "K"},
        {"IntByEvent", "IBE"},
        {"ServiceChangeAddress", "AD"},
        {"BothWays", "BW"},
        {"FailOver", "FL"},
        {"OtherReasons", "OR"},
        {"LockStep", "SP"},
        {"MTP", ""},
        {"V22b", ""},
        {"H221", ""},
        {"Version", "V"},
    };
    // ASSERT on count first, so a missing keyword ends the test before at() is reached.
    for (const auto& [keyword, shortForm] : samples) {
        ASSERT_TRUE(table.count(keyword)) << keyword;
        EXPECT_EQ(table.at(keyword), shortForm) << keyword;
    }
}

// MatchKeyword tries the long form and then the short form, in any case, as a prefix only. For
// example, "Events" on "EventBuffer" fails as a long form at 'B', then takes the short form "E"
// and consumes 1.
TEST(H248Keywords, LongOrShortFormAnyCasePrefix)
{
    struct Case
    {
        const char* keyword;
        const char* input;
        bool ok;
        uint32_t consumed;
    } cases[] = {
        {"Add", "Add=", true, 3},
        {"Add", "A=", true, 1},
        {"Add", "add=", true, 3}, // keywords are read in any case
        {"Add", "ADD=", true, 3},
        {"Mode", "Modem", true, 4}, // the next character is not examined
        {"Events", "EventBuffer", true, 1},
        {"MEGACO", "!/1", true, 1},
        {"MTP", "M", false, 0}, // no short form
        {"V22b", "V22", false, 0},
        {"NotAKeyword", "NotAKeyword", true, 11}, // the long form is matched as given
        {"NotAKeyword", "N", false, 0},
        {"Add", "", false, 0},
    };
    for (const auto& c : cases) {
        // A fresh parser per case, so lastToken and the cursor start clean.
        H248TextParser p;
        // Seeded with a marker so the check below can see that a success replaces it and a failure
        // leaves it alone.
        p.lastToken = "before";
        const Outcome o = RunOn(p, c.input, [&] { return p.MatchKeyword(c.keyword); });
        EXPECT_EQ(o.ok, c.ok) << c.keyword << " on " << c.input;
        EXPECT_EQ(o.consumed, c.consumed) << c.keyword << " on " << c.input;
        // On success lastToken holds the keyword as asked for, such as "Add" after reading "A" or
        // "ADD", not the text that was read.
        EXPECT_EQ(p.lastToken, c.ok ? c.keyword : "before") << c.keyword << " on " << c.input;
    }
    // "NotAKeyword" is not in the table, yet matching it left the table size at 94, so a lookup of
    // an unknown keyword must not insert an entry.
    EXPECT_EQ(H248TextParser::KeywordTable().size(), 94u); // lookups never add
}

// Both matchers compare case-sensitively ('r' against 'R' fails), advance only on success, and
// record what they matched in lastText.
TEST(H248Lexer, CharAndLiteralMatchersSetLastText)
{
    H248TextParser p;
    p.SetInput("ROOTx");
    EXPECT_FALSE(p.MatchChar('r'));
    EXPECT_TRUE(p.MatchLiteral("RO"));
    EXPECT_EQ(p.lastText, "RO");
    // "OTy" fails at its third character, and the cursor stays at 2, where the attempt began.
    EXPECT_FALSE(p.MatchLiteral("OTy"));
    EXPECT_EQ(p.cursor, 2u);
    EXPECT_TRUE(p.MatchChar('O'));
    EXPECT_EQ(p.lastText, "O");
    // "Tx!" needs three characters but only "Tx" remains; the cursor is left at 3.
    EXPECT_FALSE(p.MatchLiteral("Tx!")); // runs past the end
    EXPECT_EQ(p.cursor, 3u);
}

// EOL takes CRLF as one line end of 2 characters, or a lone CR or LF. A comment runs from ';'
// through its line end and fails without one or on a control character. LWSP accepts nothing at
// all, while SEP needs at least one space or comment. The bracket, EQUAL and COMMA rules absorb
// white space and comments on both sides; SLASH, COLON and DOT do not. For example, EQUAL on " ;
// c\n = \n x" consumes 10 and stops at 'x'.
TEST(H248Lexer, WhiteSpaceCommentsAndLineEnds)
{
    struct Case
    {
        bool (H248TextParser::*rule)();
        const char* name;
        std::string_view input;
        bool ok;
        uint32_t consumed;
    } cases[] = {
        {&H248TextParser::EOL, "EOL", "\r\nx", true, 2},
        {&H248TextParser::EOL, "EOL", "\rx", true, 1},
        {&H248TextParser::EOL, "EOL", "\nx", true, 1},
        {&H248TextParser::EOL, "EOL", "x", false, 0},
        {&H248TextParser::Comment, "COMMENT", "; in ms \"q\" [x]{}\nA", true, 18},
        {&H248TextParser::Comment, "COMMENT", "; no line end", false, 0},
        {&H248TextParser::Comment, "COMMENT", "; bad\x01 char\n", false, 0},
        {&H248TextParser::LWSP, "LWSP", "", true, 0},
        {&H248TextParser::LWSP, "LWSP", " \t; c1\n\r\n  ;c2\rX", true, 15},
        {&H248TextParser::SEP, "SEP", "X", false, 0},
        {&H248TextParser::SEP, "SEP", " \n ;c\nX", true, 6},
        {&H248TextParser::SEP, "SEP", ";c\n X", true, 4},
        {&H248TextParser::EQUAL, "EQUAL", " ; c\n = \n x", true, 10},
        {&H248TextParser::EQUAL, "EQUAL", " x", false, 0},
        {&H248TextParser::LBRKT, "LBRKT", "{x", true, 1},
        {&H248TextParser::RBRKT, "RBRKT", "\n}\n", true, 3},
        {&H248TextParser::COMMA, "COMMA", " , x", true, 3},
        {&H248TextParser::LSBRKT, "LSBRKT", " [ ", true, 3},
        {&H248TextParser::RSBRKT, "RSBRKT", "]", true, 1},
        {&H248TextParser::LPAR, "LPAR", "( ", true, 2},
        {&H248TextParser::RPAR, "RPAR", " )", true, 2},
        {&H248TextParser::SLASH, "SLASH", " /", false, 0}, // no white space around these
        {&H248TextParser::COLON, "COLON", ":", true, 1},
        {&H248TextParser::DOT, "DOT", ".", true, 1},
    };
    for (const auto& c : cases) {
        // Each case runs on its own parser through RunRule.
        const Outcome o = RunRule(c.input, c.rule);
        EXPECT_EQ(o.ok, c.ok) << c.name << " on '" << c.input << "'";
        EXPECT_EQ(o.consumed, c.consumed) << c.name << " on '" << c.input << "'";
    }
}

// ParameterValue reports the relation sign as a character in an int and skips white space after
// it, even across CRLF. "<\r\n 20," consumes 6 characters and stops before the comma.
TEST(H248Lexer, InequalityKeepsItsSignAcrossALineBreak)
{
    H248TextParser p;
    int relation = 0;
    std::string value;
    p.SetInput("<\r\n 20,");
    ASSERT_TRUE(p.ParameterValue(relation, value));
    EXPECT_EQ(relation, '<');
    EXPECT_EQ(value, "20");
    EXPECT_EQ(p.cursor, 6u);

    const std::pair<std::string_view, char> signs[] = {{" > 5", '>'}, {"#5", '#'}, {" = 5", '='}};
    // The same parser is reused; each SetInput starts a new text, and white space before the sign
    // is accepted, as " > 5" shows.
    for (const auto& [text, sign] : signs) {
        p.SetInput(text);
        ASSERT_TRUE(p.ParameterValue(relation, value)) << text;
        EXPECT_EQ(relation, sign) << text;
        EXPECT_EQ(value, "5") << text;
    }
}

// Name must start with a letter. Value strips quotes, rejects an empty quoted string, and ends an
// unquoted value at '}'. QuotedString refuses a line break. OctetString stops at an unescaped '}',
// keeps a backslash and the character after it, may run to the end, and fails when empty.
// ContextID takes digits or one of '$', '-', '*'; RequestID takes digits or '*' only. An extension
// is "X" plus '-' or '+' and at least one more character. TerminationID ends "ROOT" at once, even
// before 'S'. DomainName delivers the text inside '<' '>' but consumes both brackets, so
// "<mgc.example.net>:" counts 17.
TEST(H248Lexer, TextRulesDeliverWhatTheyRead)
{
    struct Case
    {
        TextRule rule;
        const char* name;
        std::string_view input;
        bool ok;
        const char* text;
        uint32_t consumed;
    } cases[] = {
        {&H248TextParser::Name, "name", "al_1/of", true, "al_1", 4},
        {&H248TextParser::Name, "name", "1al", false, "", 0},
        {&H248TextParser::Name, "name", "_a", false, "", 0},
        {&H248TextParser::Value, "value", "\"901 Cold Boot\",", true, "901 Cold Boot", 15},
        {&H248TextParser::Value, "value", "\"\"", false, "", 0}, // an empty quoted string is no value
        {&H248TextParser::Value, "value", "on-hook}", true, "on-hook", 7},
        {&H248TextParser::Value, "value", "a\\b(%)|.", true, "a\\b(%)|.", 8},
        {&H248TextParser::Value, "value", "{x}", false, "", 0},
        {&H248TextParser::QuotedString, "quoted", "\"a;b{c}\" ", true, "a;b{c}", 8},
        {&H248TextParser::QuotedString, "quoted", "\"no end", false, "", 0},
        {&H248TextParser::QuotedString, "quoted", "\"line\nbreak\"", false, "", 0},
        {&H248TextParser::OctetString, "octet", "v=0\nm=audio 2222\n}", true, "v=0\nm=audio 2222\n", 17},
        {&H248TextParser::OctetString, "octet", "a\\}b}", true, "a\\}b", 4},
        {&H248TextParser::OctetString, "octet", "runs to the end", true, "runs to the end", 15},
        {&H248TextParser::OctetString, "octet", "}", false, "", 0},
        {&H248TextParser::OctetString, "octet", "ends with \\", true, "ends with \\", 11},
        {&H248TextParser::DigitText, "digits", "0123x", true, "0123", 4},
        {&H248TextParser::DigitText, "digits", "x1", false, "", 0},
        {&H248TextParser::ContextID, "ContextID", "2000}", true, "2000", 4},
        {&H248TextParser::ContextID, "ContextID", "$", true, "$", 1},
        {&H248TextParser::ContextID, "ContextID", "-", true, "-", 1},
        {&H248TextParser::ContextID, "ContextID", "*", true, "*", 1},
        {&H248TextParser::ContextID, "ContextID", "x", false, "", 0},
        {&H248TextParser::RequestID, "RequestID", "2222{", true, "2222", 4},
        {&H248TextParser::RequestID, "RequestID", "*", true, "*", 1},
        {&H248TextParser::RequestID, "RequestID", "$", false, "", 0},
        {&H248TextParser::ExtensionParameter, "extension", "X-Vendor1=", true, "X-Vendor1", 9},
        {&H248TextParser::ExtensionParameter, "extension", "X+a", true, "X+a", 3},
        {&H248TextParser::ExtensionParameter, "extension", "X-", false, "", 0},
        {&H248TextParser::ExtensionParameter, "extension", "x-a", false, "", 0},
        {&H248TextParser::TerminationID, "TerminationID", "ROOT{", true, "ROOT", 4},
        {&H248TextParser::TerminationID, "TerminationID", "ROOTS", true, "ROOT", 4}, // ends at once
        {&H248TextParser::TerminationID, "TerminationID", "$x", true, "$", 1},
        {&H248TextParser::TerminationID, "TerminationID", "*abc", true, "*", 1},
        {&H248TextParser::TerminationID, "TerminationID", "A4444 {", true, "A4444", 5},
        {&H248TextParser::TerminationID, "TerminationID", "trunk/1/*_$,", true, "trunk/1/*_$", 11},
        {&H248TextParser::TerminationID, "TerminationID", "1abc", false, "", 0},
        {&H248TextParser::PathName, "PathName", "*line1@gw-2.example.net:", true, "*line1@gw-2.example.net",
         23},
        {&H248TextParser::PathName, "PathName", "line@", true, "line",
         4}, // '@' without a domain is not taken
        {&H248TextParser::PathName, "PathName", "mg@*", true, "mg@*", 4},
        {&H248TextParser::DomainName, "DomainName", "<mgc.example.net>:", true, "mgc.example.net", 17},
        {&H248TextParser::DomainName, "DomainName", "<-bad>", false, "", 0},
        {&H248TextParser::DomainName, "DomainName", "<open", false, "", 0},
    };
    // Each case runs on a fresh parser through RunText.
    for (const auto& c : cases) {
        const Delivered d = RunText(c.input, c.rule);
        EXPECT_EQ(d.ok, c.ok) << c.name << " on '" << c.input << "'";
        EXPECT_EQ(d.text, c.text) << c.name << " on '" << c.input << "'";
        EXPECT_EQ(d.consumed, c.consumed) << c.name << " on '" << c.input << "'";
    }
}

// Built with an explicit length so the NUL byte stays in the input; OctetString must carry it into
// its text rather than stop there.
TEST(H248Lexer, OctetStringKeepsNulBytes)
{
    const std::string input("a\0b}", 4);
    const Delivered d = RunText(input, &H248TextParser::OctetString);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.text, std::string("a\0b", 3));
}

// Both number rules consume the whole digit run even when it overflows, and an overflowing value
// reads as 0 while the rule still succeeds. "65536" is 0 for Number16 but 65536 for Number32, with
// 5 characters consumed by each. Leading zeros are fine: 24 digits read as 7.
TEST(H248Lexer, NumbersConsumeTheirRunAndOverflowReadsAsZero)
{
    struct Case
    {
        const char* input;
        bool ok;
        uint32_t value16, value32, consumed;
    } cases[] = {
        {"0", true, 0, 0, 1},
        {"65535", true, 65535, 65535, 5},
        {"65536", true, 0, 65536, 5},
        {"4294967295", true, 0, 4294967295u, 10},
        {"4294967296", true, 0, 0, 10},
        {"000000000000000000000007x", true, 7, 7, 24},
        {"99999999999999999999999", true, 0, 0, 23},
        {"-1", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        H248TextParser p;
        // Seeded with 99, but values are compared only for accepted inputs.
        uint16_t v16 = 99;
        uint32_t v32 = 99;
        const Outcome o16 = RunOn(p, c.input, [&] { return p.Number16(v16); });
        EXPECT_EQ(o16.ok, c.ok) << c.input;
        EXPECT_EQ(o16.consumed, c.consumed) << c.input;
        // The 32-bit run is checked by cursor only; its acceptance is taken to match the 16-bit
        // run.
        const Outcome o32 = RunOn(p, c.input, [&] { return p.Number32(v32); });
        EXPECT_EQ(o32.consumed, c.consumed) << c.input;
        if (c.ok) {
            EXPECT_EQ(v16, c.value16) << c.input;
            EXPECT_EQ(v32, c.value32) << c.input;
        }
    }
}

// HexText needs a digit count between min and max inclusive, in either case. "ABC" is one short of
// 4, nine digits is one over 8, and the empty input fails even with a minimum of zero.
TEST(H248Lexer, HexTextHonoursItsLengthsInAnyCase)
{
    struct Case
    {
        const char* input;
        uint32_t min, max;
        bool ok;
    } cases[] = {
        {"0AF9", 4, 8, true},       {"0af9", 4, 8, true},     {"ABC", 4, 8, false},
        {"123456789", 4, 8, false}, {"12345678", 8, 8, true}, {"", 0, 8, false},
    };
    for (const auto& c : cases) {
        H248TextParser p;
        std::string text;
        const Outcome o = RunOn(p, c.input, [&] { return p.HexText(c.min, c.max, text); });
        // Only acceptance is checked here, not the delivered text or cursor.
        EXPECT_EQ(o.ok, c.ok) << c.input;
    }
}

// PackageName reads "package/item". '*' may stand for the item, or for both, but a '*' package
// needs a '*' item. A missing item, a missing slash or a space before the slash is rejected.
TEST(H248Lexer, PackageNamesAndValues)
{
    struct Case
    {
        const char* input;
        bool ok;
        const char* package;
        const char* item;
    } cases[] = {
        {"al/of", true, "al", "of"}, {"nt/*", true, "nt", "*"}, {"*/*", true, "*", "*"},
        {"*/of", false, "", ""},     {"al/", false, "", ""},    {"al", false, "", ""},
        {"al /of", false, "", ""},
    };
    for (const auto& c : cases) {
        H248TextParser p;
        std::string package, item;
        const Outcome o = RunOn(p, c.input, [&] { return p.PackageName(package, item); });
        EXPECT_EQ(o.ok, c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(package, c.package) << c.input;
            EXPECT_EQ(item, c.item) << c.input;
        }
        // On success the whole input is consumed; on failure the cursor stays at 0.
        EXPECT_EQ(o.consumed, c.ok ? std::string_view(c.input).size() : 0u) << c.input;
    }

    // After '=', a list in '[' ']' or '{' '}' is delivered joined by commas with the white space
    // dropped, so "= [a, b ,c]" gives "a,b,c". An empty list or a trailing comma is rejected.
    struct ValueCase
    {
        const char* input;
        bool ok;
        const char* value;
    } values[] = {
        {"=5", true, "5"},
        {"= [a, b ,c]", true, "a,b,c"},
        {"={TO, IBS}", true, "TO,IBS"},
        {"=[a,]", false, ""},
        {"=[]", false, ""},
        {"= \"quoted text\"", true, "quoted text"},
    };
    for (const auto& c : values) {
        H248TextParser p;
        int relation = 0;
        std::string value;
        const Outcome o = RunOn(p, c.input, [&] { return p.ParameterValue(relation, value); });
        EXPECT_EQ(o.ok, c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(relation, '=') << c.input;
            EXPECT_EQ(value, c.value) << c.input;
        }
    }
}

// MId accepts an IPv4 or IPv6 address in brackets, a domain name in angle brackets, MTP with hex
// digits in braces, or a path name. A port after ':' is read as a number, so "00080" becomes "80",
// and is appended after a colon, which for IPv6 gives "2001:DB8::1:2944". A ':' with no digits
// after it fails.
TEST(H248Lexer, AddressesAndMids)
{
    struct Case
    {
        TextRule rule;
        const char* input;
        bool ok;
        const char* text;
    } cases[] = {
        {&H248TextParser::MId, "[124.124.124.222]:55555 ", true, "124.124.124.222:55555"},
        {&H248TextParser::MId, "[124.124.124.222] ", true, "124.124.124.222"},
        {&H248TextParser::MId, "[10.0.0.1]:00080 ", true, "10.0.0.1:80"}, // leading zeros dropped
        {&H248TextParser::MId, "<mgc.example.net>:2944 ", true, "mgc.example.net:2944"},
        {&H248TextParser::MId, "<mgc.example.net>:x", false, ""}, // a ':' needs its port
        {&H248TextParser::MId, "[10.0.0.1]:", false, ""},
        {&H248TextParser::MId, "MTP{0A1B}", true, "0A1B"},
        {&H248TextParser::MId, "MTP{0a1b}", true, "0a1b"},
        {&H248TextParser::MId, "gateway/7@site ", true, "gateway/7@site"},
        {&H248TextParser::MId, "[2001:DB8::1]:2944", true, "2001:DB8::1:2944"},
        {&H248TextParser::MId, "[FE80::ABCD:1]", true, "FE80::ABCD:1"},
        {&H248TextParser::MId, "[fe80::abcd:1]", true, "fe80::abcd:1"}, // hex digits in any case
        {&H248TextParser::MId, "[2001:db8::1]", true, "2001:db8::1"},
        {&H248TextParser::DomainAddress, "[::]", true, "::"},
        {&H248TextParser::DomainAddress, "[::1]", true, "::1"},
        {&H248TextParser::DomainAddress, "[FFFF::A:12345.6]", true, "FFFF::A:12345.6"},
        {&H248TextParser::DomainAddress, "[A::]", false, ""}, // "::" needs a group after it
        {&H248TextParser::DomainAddress, "[ABCDE::1]", false, ""},
        {&H248TextParser::IPv6Text, "1:2:3:4:5:6:7:8]", true, "1:2:3:4:5:6:7:8"},
        {&H248TextParser::IPv4Text, "1.2.3.4]", true, "1.2.3.4"},
    };
    // Each case runs on a fresh parser through RunText; the cursor is not checked here.
    for (const auto& c : cases) {
        const Delivered d = RunText(c.input, c.rule);
        EXPECT_EQ(d.ok, c.ok) << c.input;
        EXPECT_EQ(d.text, c.text) << c.input;
    }
}

// On failure a rule puts the cursor back where it started, even when it has read deep into nested
// braces first.
TEST(H248Lexer, FailedRulesLeaveTheCursorWhereItWas)
{
    // Each input gets well into its rule before failing.
    const std::pair<std::string_view, bool (H248TextParser::*)()> cases[] = {
        {"Media { Stream = 1 { Local { v=0 ", &H248TextParser::MediaDescriptor},
        {"Signals { al/ri, , }", &H248TextParser::SignalsDescriptor},
        {"Services { Method=Restart, Reason=", &H248TextParser::ServiceChangeDescriptor},
        {"Transaction = 1 { Context = 1 { Add = A ", &H248TextParser::TransactionRequest},
        {"MEGACO/1 [1.2.3.4]:5 Transaction", &H248TextParser::Header},
    };
    for (const auto& [text, rule] : cases) {
        H248TextParser p;
        p.SetInput(text);
        // The cursor is set to 0 here, so the check measures the rule's own restore and not
        // SetInput.
        p.cursor = 0;
        EXPECT_FALSE((p.*rule)()) << text;
        EXPECT_EQ(p.cursor, 0u) << text;
    }
}
