#include "decoders/DKTParser.h"

#include <gtest/gtest.h>

#include <string>

#include "decoders/tests/DecoderLogCapture.h"

namespace {

std::string Hex(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
    return out;
}

// A display-line function: mode, then 24 characters (padded with blanks).
std::string Line(int mode, std::string text)
{
    text.resize(24, ' ');
    return "CA0" + std::to_string(mode) + Hex(text);
}

TEST(DKTParserTest, Upstream)
{
    DKTParser p;
    p.ParseUpstreamHex("0F18");
    EXPECT_EQ(p.hookState, 2);
    EXPECT_EQ(p.key, '1');
    p.ParseUpstreamHex("07");
    EXPECT_EQ(p.hookState, 1);
    const std::pair<const char*, char> keys[] = {{"19", '4'}, {"1B", '*'}, {"20", '2'},
                                                 {"23", '0'}, {"28", '3'}, {"2B", '#'}};
    for (const auto& [hex, key] : keys) {
        p.ParseUpstreamHex(hex);
        EXPECT_EQ(p.key, key) << hex;
    }
    DecoderLogCapture log;
    p.ParseUpstreamHex("37FF1C");
    EXPECT_TRUE(log.Has("Unknown characted in upstream data: 0x1C."));
    EXPECT_EQ(log.Count("WARNING"), 1);
}

TEST(DKTParserTest, HexInput)
{
    DecoderLogCapture log;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(DKTParser::HexToBytes("A00D", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xA0, 0x0D}));
    EXPECT_FALSE(DKTParser::HexToBytes("a00d", bytes));
    EXPECT_TRUE(log.Has("Illegal characters in input data."));
    const int warnings = log.Count("WARNING");
    EXPECT_FALSE(DKTParser::HexToBytes("A00", bytes));
    EXPECT_EQ(log.Count("WARNING"), warnings);
    DKTParser p;
    EXPECT_TRUE(p.ParseDownstreamHex("a003"));
    EXPECT_EQ(p.connectionState, -1);
}

TEST(DKTParserTest, DownstreamFunctions)
{
    const struct
    {
        const char* hex;
        int connection;
        bool dial;
        char dtmf;
    } cases[] = {
        {"A003", 4, false, 0},
        {"A00D", 0, false, 0},
        {"A000", 1, false, 0},
        {"8001AA CC A005", 6, false, 0},
        {"D8050206030000", -1, true, 0},
        {"D80502060300", -1, false, 0}, // count says 5, data stops: not read
        {"D805020630", -1, false, 0},
        {"D805020620", -1, false, 0}, // too short for its count
        {"D8050206200000", -1, false, '0'},
        {"D8050206290000", -1, false, '9'},
        {"D80502062A0000", -1, false, 'A'},
        {"D80502062D0000", -1, false, 'D'},
        {"D8050207200000A003", -1, false, 0}, // out of sync: the rest is lost
        {"D803030600A003", 4, false, 0},      // alerting
        {"DB000000000000000000A002", 3, false, 0},
        {"77A003", -1, false, 0}, // unknown function ends the walk
    };
    for (const auto& c : cases) {
        std::string hex = c.hex;
        std::erase(hex, ' ');
        DKTParser p;
        p.ParseDownstreamHex(hex);
        EXPECT_EQ(p.connectionState, c.connection) << c.hex;
        EXPECT_EQ(p.dialTone, c.dial) << c.hex;
        EXPECT_EQ(p.dtmfTone, c.dtmf) << c.hex;
    }
}

TEST(DKTParserTest, DisplayLines)
{
    DKTParser p;
    p.ParseDownstreamHex(Line(0, "FIRST") + Line(1, "SECOND"));
    EXPECT_EQ(p.display, std::string("FIRST") + std::string(19, ' ') + "SECOND" + std::string(18, ' '));
    p.ParseDownstreamHex(Line(0, "NEW"));
    EXPECT_EQ(p.display.substr(24, 6), "SECOND"); // mode 0 keeps the second line
    p.ParseDownstreamHex(Line(2, "IGNORED"));
    EXPECT_EQ(p.display.substr(0, 3), "NEW");

    DKTParser q;
    q.ParseDownstreamHex("C9084142434445464748");
    EXPECT_EQ(q.display, "ABCDEFGH");
    q.ParseDownstreamHex("C9044142"); // runs past the data: not read
    EXPECT_EQ(q.display, "ABCDEFGH");
}

TEST(DKTParserTest, DisplayIsCappedAtTwoLines)
{
    DKTParser p;
    std::string hex;
    for (int i = 0; i < 20; ++i)
        hex += "C908" + Hex("12345678");
    p.ParseDownstreamHex(hex);
    EXPECT_EQ(p.display.size(), 48u);
    p.ParseDownstreamHex(Line(1, "X"));
    EXPECT_EQ(p.display.size(), 48u);
}

TEST(DKTParserTest, NumbersFromTheDisplay)
{
    const struct
    {
        const char* pdn;
        const char* first;
        const char* second;
        const char* caller;
        const char* pdnAfter;
    } cases[] = {
        {"", "CALLING 4711", "", "4711", ""},
        {"4711", "CALLING 4711", "", "", "4711"},
        {"", "CALLING 4711 12:30", "", "4711", ""},
        {"", "CALLING 471112:30", "", "4711", ""},
        {"", "CALLING 12:30", "", "", ""},
        {"", "NO.4711", "", "", "4711"},
        {"", "NO. 4711 MEIER", "", "4711", ""},
        {"", "NO.47:11", "", "", ""},
        {"", "HELLO", "              0301234567", "0301234567", ""},
        {"", "HELLO", "0301234567  ", "", ""},
        {"", "HELLO", "", "", ""},
    };
    for (const auto& c : cases) {
        DKTParser p;
        p.pdn = c.pdn;
        p.ParseDownstreamHex(Line(0, c.first) + Line(1, c.second));
        EXPECT_EQ(p.callerId, c.caller) << c.first << "|" << c.second;
        EXPECT_EQ(p.pdn, c.pdnAfter) << c.first;
    }
    DKTParser shortDisplay;
    shortDisplay.ParseDownstreamHex(Line(0, "CALLING 4711"));
    EXPECT_EQ(shortDisplay.callerId, ""); // one line only: never searched
    DKTParser kept;
    kept.callerId = "1";
    kept.ParseDownstreamHex(Line(0, "CALLING 4711") + Line(1, ""));
    EXPECT_EQ(kept.callerId, "1");
}

} // namespace
