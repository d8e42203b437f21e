/*
 * Checks how SIP bodies are decoded by content type. DTMF relay and DTMF bodies give dialled
 * digits. A multipart body is split at its boundary, and each part is dispatched by its own
 * Content-Type. kContentNEC2MLV1 bodies set digits, hook, tone, ringer, caller ID, DID and SDP
 * use, and keyset-info bodies give a caller ID. A fixture installs a setting source backed by a
 * map, so each test sets exactly the decoder settings it needs through Use. DecoderLogCapture
 * checks both the error text and that key digits are masked in the log.
 */
#include "decoders/SIPContent.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "decoders/DecoderLog.h"
#include "decoders/tests/DecoderLogCapture.h"

namespace {

std::string BareLineFeeds(std::string text)
{
    // Removes the CR of each CRLF, turning 'a\r\nb' into 'a\nb'. Searching again from the same
    // index is enough, because the LF now sits there and cannot start a CRLF.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// Settings the decoders read, set per test.
class SIPContentTest : public ::testing::Test
{
protected:
    // Starts every test with no settings, so each key reads as empty until a test calls Use.
    SIPContentTest() { Use({}); }
    // Removes the source in the destructor, because its lambda captures this and must not be
    // called once the fixture is gone.
    ~SIPContentTest() override { SetDecoderSettingSource(nullptr); }
    // Replaces the whole map at once, so a later Use drops every key the earlier one set.
    void Use(std::map<std::string, std::string> values)
    {
        settings = std::move(values);
        SetDecoderSettingSource([this](const std::string& key) {
            auto it = settings.find(key);
            return it == settings.end() ? std::string() : it->second;
        });
    }
    // Decodes one body of the given type into a fresh message, with the last argument held at 1.
    SIPMessage Body(int type, std::string body)
    {
        SIPMessage m;
        Decode_SIP_CONTENT(m, type, body, 1);
        return m;
    }
    SIPMessage NEC(const std::string& body) { return Body(kContentNEC2MLV1, body); }

    std::map<std::string, std::string> settings;
};

// ContentTypeIndex ignores case and returns 0 for a type it does not list.
TEST_F(SIPContentTest, ContentTypesInTableOrder)
{
    const std::pair<const char*, int> cases[] = {{"application/dtmf-relay", 6},
                                                 {"application/dtmf", 7},
                                                 {"APPLICATION/SDP", 1},
                                                 {"multipart/mixed", 3},
                                                 {"audio/telephone-event", 4},
                                                 {"application/x-necsipext2mlv1", 2},
                                                 {"application/keyset-info+xml", 8},
                                                 {"application/xml", 0}};
    for (const auto& [value, index] : cases)
        EXPECT_EQ(ContentTypeIndex(value), index) << value;
}

// In a relay body the Signal key ignores case and its value is trimmed, and the later Signal line
// supplies the digit after an empty one. An empty line stops the scan, so a Signal after it is not
// read. A DTMF body gives its trimmed text after a leading empty line, and a blank body gives
// nothing. Telephone-event and tone bodies set no digits.
TEST_F(SIPContentTest, DTMFBodies)
{
    const struct
    {
        int type;
        const char* body;
        const char* digits;
    } cases[] = {
        {kContentDTMFRelay, "Signal=5\r\nDuration=160\r\n", "5"},
        {kContentDTMFRelay, "signal= #\r\n", "#"},
        {kContentDTMFRelay, "Signal=\r\nSignal=1\r\n", "1"},
        {kContentDTMFRelay, "Duration=160\r\n\r\nSignal=9\r\n", ""}, // an empty line ends the block
        {kContentDTMF, "\r\n  7\r\n", "7"},
        {kContentDTMF, " \r\n", ""},
        {kContentTelephoneEvent, "5", ""},
        {kContentTone, "5", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Body(c.type, c.body).dialledDigits, c.digits) << c.body;
}

// With no debug level, the digit in both forms of the 'Dialled digit' line is replaced by x for
// relay, DTMF and kContentNEC2MLV1 bodies, and the raw Signal line is not logged at all. Setting
// DecoderDebugLevel to 2 logs the real digit.
TEST_F(SIPContentTest, KeyDigitsAreMaskedInTheLogUnlessTheDebugLevelAsks)
{
    {
        DecoderLogCapture log;
        Body(kContentDTMFRelay, "Signal=5\r\n");
        Body(kContentDTMF, "8");
        NEC("Event-Digitkey=4\r\n");
        EXPECT_TRUE(log.Has("Dialled digit : x\n"));
        EXPECT_TRUE(log.Has("Dialled digit 'x'\n"));
        EXPECT_FALSE(log.Has("Signal=5"));
        EXPECT_FALSE(log.Has("'5'") || log.Has("'8'") || log.Has("'4'") || log.Has(": 5"));
    }
    Use({{"DecoderDebugLevel", "2"}});
    DecoderLogCapture log;
    Body(kContentDTMFRelay, "Signal=5\r\n");
    EXPECT_TRUE(log.Has("Dialled digit : 5\n"));
}

// The boundary is stored on the message by Decode_SIP_CONTENT_TYPE, so the content type must be
// decoded before the body. The preamble is skipped, and the SDP part sets the port. The part
// without a Content-Type is not decoded although it holds a Signal line, and a lower-case
// content-type header still dispatches.
TEST_F(SIPContentTest, MultipartParts)
{
    SIPMessage m;
    Decode_SIP_CONTENT_TYPE(m, "multipart/mixed;boundary=\"b1\"");
    std::string body =
        "preamble\r\n--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\nm=audio 7000 RTP/AVP 0\r\n"
        "--b1\r\n\r\nSignal=3\r\n" // no content type: nothing dispatched
        "--b1\r\ncontent-type: application/dtmf\r\n\r\n4\r\n--b1--\r\n";
    Decode_SIP_CONTENT(m, m.contentType, body, 1);
    EXPECT_EQ(m.media.port, 7000);
    EXPECT_EQ(m.dialledDigits, "4");

    // A body without its closing delimiter dispatches nothing, not even its complete first part.
    // The logged line begins with 4, the value passed as the last argument.
    DecoderLogCapture log;
    SIPMessage open;
    Decode_SIP_CONTENT_TYPE(open, "multipart/mixed; boundary=zz");
    std::string unterminated = "--zz\r\nContent-Type: application/dtmf\r\n\r\n5\r\n";
    Decode_SIP_CONTENT(open, open.contentType, unterminated, 4);
    EXPECT_EQ(open.dialledDigits, "");
    EXPECT_TRUE(log.Has("4 6 MIME Multipart data end.\n"));
}

// Each row is one way peers write delimiters, and digits from successive parts are appended.
// Worked: in 'a delimiter begins a line', the '--b' after '7 ' is inside a line and does not split
// the part, so exactly two parts give '78'. Blanks after a delimiter are allowed, and '--bx' does
// not count as a delimiter. Without the first or the closing delimiter, no digits come out.
TEST_F(SIPContentTest, MultipartDelimitersAsPeersWriteThem)
{
    const std::string dtmf = "Content-Type: application/dtmf\r\n\r\n";
    const struct
    {
        const char* what;
        std::string body;
        const char* digits;
    } cases[] = {
        {"closing delimiter at the body's end", "--b\r\n" + dtmf + "5\r\n--b--", "5"},
        {"epilogue on the closing line", "--b\r\n" + dtmf + "5\r\n--b--epilogue\r\n", "5"},
        {"a longer boundary is no delimiter", "--b\r\n" + dtmf + "6\r\n--bx\r\n--b--\r\n", "6"},
        {"a delimiter begins a line", "--b\r\n" + dtmf + "7 --b\r\n--b\r\n" + dtmf + "8\r\n--b--", "78"},
        {"padding after delimiters", "--b \t\r\n" + dtmf + "1\r\n--b\t\r\n" + dtmf + "2\n--b-- \r\n", "12"},
        {"bare line feeds", "--b\n" + BareLineFeeds(dtmf) + "3\n--b--\n", "3"},
        {"folded part header with a blank before its colon",
         "--b\r\nContent-Type :\r\n application/dtmf\r\n\r\n4\r\n--b--\r\n", "4"},
        {"empty parts", "--b\r\n--b\r\n\r\n--b\r\n" + dtmf + "9\r\n--b--\r\n", "9"},
        {"no closing delimiter", "--b\r\n" + dtmf + "5\r\n", ""},
        {"no first delimiter", "-b\r\n" + dtmf + "5\r\n--b--\r\n", ""},
    };
    for (const auto& c : cases) {
        SIPMessage m;
        Decode_SIP_CONTENT_TYPE(m, "multipart/mixed; boundary=b");
        std::string body = c.body;
        Decode_SIP_CONTENT(m, m.contentType, body, 1);
        EXPECT_EQ(m.dialledDigits, c.digits) << c.what;
    }
}

// Each level a multipart with a boundary of its own, the key at the innermost.
std::string Nested(int levels)
{
    std::string body = "Content-Type: application/dtmf\r\n\r\n5\r\n";
    for (int i = levels; i > 0; --i) {
        const std::string b = "b" + std::to_string(i);
        body = "Content-Type: multipart/mixed;boundary=" + b + "\r\n\r\n--" + b + "\r\n" + body + "--" + b +
               "--\r\n";
    }
    return body;
}

TEST_F(SIPContentTest, NestedMultipartsHaveBoundariesOfTheirOwnAndABound)
{
    // Nine levels still reach the key. Ten or more are refused with a 'parts nested too deep' log
    // line, so the bound lies between 9 and 10 levels as Nested counts them.
    for (const auto& [levels, digits] :
         {std::pair<int, const char*>{2, "5"}, {9, "5"}, {10, ""}, {200, ""}}) {
        DecoderLogCapture log;
        const std::string whole = Nested(levels);
        SIPMessage m;
        // 14 is the length of 'Content-Type: ', so this takes the outer header's value up to its
        // line break.
        Decode_SIP_CONTENT_TYPE(m, whole.substr(14, whole.find("\r\n") - 14));
        // The body passed on starts after the first empty line, so the outer header is not part of
        // it.
        std::string body = whole.substr(whole.find("\r\n\r\n") + 4);
        Decode_SIP_CONTENT(m, m.contentType, body, 1);
        EXPECT_EQ(m.dialledDigits, digits) << levels;
        EXPECT_EQ(log.Has("parts nested too deep"), levels > 9) << levels;
    }
}

// Event-Digitkey takes a digit alone or after 'key-', and trailing text such as '7up' sets
// nothing. Handset off and on set hookState 2 and 1, and any other value sets none. For the
// ringer, the last comma-separated field decides: 0 gives 2, and anything else, even empty, gives
// 1. In the last row, names and values are trimmed. An empty line, a line without '=' and a line
// with an empty name are skipped without ending the scan, so the later Ind-Tone still counts.
TEST_F(SIPContentTest, NECEvents)
{
    const struct
    {
        const char* body;
        const char* digits;
        int hook, tone, ringer;
    } cases[] = {
        {"Event-Digitkey=7", "7", 0, 0, 0},
        {"Event-Digitkey=7up", "", 0, 0, 0},
        {"Event-Digitkey=key-#", "#", 0, 0, 0},
        {"Event-Handset=off", "", 2, 0, 0},
        {"Event-Handset=on", "", 1, 0, 0},
        {"Event-Handset=??", "", 0, 0, 0},
        {"Ind-Tone=DT", "", 0, 1, 0},
        {"Ind-Tone=No-Tone", "", 0, 3, 0},
        {"Ind-Tone=T1", "", 0, 1, 0},
        {"Ind-Tone=T16", "", 0, 3, 0},
        {"Ind-Tone=T5", "", 0, 2, 0},
        {"Ind-Ringer2=0", "", 0, 0, 2},
        {"Ind-Ringer=1,0", "", 0, 0, 2},
        {"Ind-Ringer=0,1", "", 0, 0, 1},
        {"Ind-Ringer=1", "", 0, 0, 1},
        {"Ind-Ringer=", "", 0, 0, 1},
        {"  Event-Handset = off \r\n\r\nnoequals\r\n=x\r\nInd-Tone=DT\r\n", "", 2, 1, 0},
    };
    for (const auto& c : cases) {
        const SIPMessage m = NEC(c.body);
        EXPECT_EQ(m.dialledDigits, c.digits) << c.body;
        EXPECT_EQ(m.hookState, c.hook) << c.body;
        EXPECT_EQ(m.tone, c.tone) << c.body;
        EXPECT_EQ(m.ringer, c.ringer) << c.body;
    }
    // Records keep their order and their trimmed name and value, so 'B = two words ' is stored as
    // B and 'two words'.
    const SIPMessage m = NEC("A=1\r\nB = two words \r\n");
    ASSERT_EQ(m.necRecords.size(), 2u);
    EXPECT_EQ(m.necRecords[1], (std::pair<std::string, std::string>{"B", "two words"}));
    // Searching from index 0 finds B at 1. Starting at 2, past every record, returns 2, which is
    // the record count.
    EXPECT_EQ(FindNECRecord(m, "B", 0, false), 1u);
    EXPECT_EQ(FindNECRecord(m, "B", 2, false), 2u);
}

// The UseSDPKind value is compared exactly, so 'true' and 'TRUE' lead to different results for the
// same record. A suffixed name such as Ind-SdpKind2 is still read.
TEST_F(SIPContentTest, SdpKindFollowsTheSettingExactly)
{
    EXPECT_TRUE(NEC("Ind-SdpKind=LOCAL").useSDP);
    EXPECT_FALSE(NEC("Ind-SdpKind=remote").useSDP);
    EXPECT_FALSE(NEC("Event-Handset=on").useSDP);
    Use({{"UseSDPKind", "true"}});
    EXPECT_TRUE(NEC("Ind-SdpKind2=local").useSDP);
    Use({{"UseSDPKind", "TRUE"}});
    EXPECT_FALSE(NEC("Ind-SdpKind=LOCAL").useSDP);
}

TEST_F(SIPContentTest, CallerIDFromDisplayLines)
{
    const struct
    {
        const char* lcdLine;
        const char* body;
        const char* caller;
    } cases[] = {
        {"3", "Ind-DispLineN=3:dsp:john 0301234567", "0301234567"},
        {"3", "Ind-DispLineN=3:dsp:john 12", ""},
        {"3", "Ind-DispLineN=2:dsp:john 0301234567", ""},           // not the caller-ID line
        {"0", "Ind-DispLineN=3:dsp:john 0301234567", "0301234567"}, // 0 reads as 3
        {"3", "Ind-DispLineN=1:dsp:4711", "4711"},                  // digits only, any line
        {"3", "Ind-DispLineN=1:dsp:No Number Info", "<number withheld>"},
        {"3", "Ind-DispLineN=1:txt:4711", ""},
        {"3", "Ind-DispLineN=1:dsp:", ""},
        {"3", "Ind-Ringer=1\r\nInd-DispLineN=1:dsp:Call From 4711", "4711"},
        {"3", "Ind-DispLineN=1:dsp:Redial 4712", "4712"},
        {"3", "Info-CurrentNo2=NO:555123abc", "555123"},
        {"3", "Ind-DispLineN=3:dsp:john 0301234567:", "0301234567"},
    };
    for (const auto& c : cases) {
        Use({{"CallerID_LCDLine", c.lcdLine}});
        EXPECT_EQ(NEC(c.body).callerId, c.caller) << c.body;
    }
    // Decode_SIP_CONTENT_NEC_2MLV1 is called directly so the message can start with a caller ID,
    // which a later display line does not replace.
    SIPMessage known;
    known.callerId = "1";
    std::string body = "Ind-DispLineN=1:dsp:4711";
    Decode_SIP_CONTENT_NEC_2MLV1(known, body, 0);
    EXPECT_EQ(known.callerId, "1"); // a caller already known is kept
}

// With CID2DID set, the display line holding '0800 12345678901234' becomes the DID as a whole. The
// caller ID is at most its last 12 characters, taken from a digit, which gives '345678901234'.
// After a ringer record, a 'call from' line sets neither field, and a 'login 12' line sets no
// caller.
TEST_F(SIPContentTest, CallerIDAndDIDInCID2DIDMode)
{
    Use({{"CID2DID", "TRUE"}});
    SIPMessage m = NEC("Ind-DispLineN=1:dsp:Sales  line\r\nInd-DispLineN=2:dsp:0800 12345678901234");
    EXPECT_EQ(m.did, "0800 12345678901234");
    EXPECT_EQ(m.callerId, "345678901234"); // the last 12, from the first digit

    SIPMessage ringing = NEC("Ind-Ringer=1\r\nInd-DispLineN=1:dsp:call from 4711");
    EXPECT_EQ(ringing.callerId, ""); // the prefix only refreshes the label
    EXPECT_EQ(ringing.did, "");

    SIPMessage login = NEC("Ind-DispLineN=1:dsp:login 12");
    EXPECT_EQ(login.callerId, "");
}

// The remote-uri element gives the user part of a sip URI. A missing closing tag and a URI without
// a scheme are logged and set no caller. A body without remote-uri sets nothing, and its empty log
// text names no message to look for.
TEST_F(SIPContentTest, KeysetInfo)
{
    const struct
    {
        const char* body;
        const char* caller;
        const char* log;
    } cases[] = {
        {"<di:remote-uri>sip:4001@cm.example</di:remote-uri>", "4001", "Got Caller ID '4001'"},
        {"<di:remote-uri>sip:4001@cm", "", "incomplete xml tag"},
        {"<di:remote-uri>4001</di:remote-uri>", "", "can't read URI"},
        {"<dialog/>", "", ""},
    };
    for (const auto& c : cases) {
        DecoderLogCapture log;
        EXPECT_EQ(Body(kContentKeysetInfo, c.body).callerId, c.caller) << c.body;
        EXPECT_TRUE(log.Has(c.log)) << c.body;
    }
}

// Non-party names are matched with their case: 'anonymous' is listed, 'Anonymous' is not.
TEST_F(SIPContentTest, NameLists)
{
    EXPECT_TRUE(IsNonPartyName("anonymous"));
    EXPECT_TRUE(IsNonPartyName("Overlap_sending"));
    EXPECT_FALSE(IsNonPartyName("Anonymous"));
    EXPECT_EQ(ParkPositionNames(), std::vector<std::string>{"parkpos"});
}

} // namespace
