/*
 * Checks Decode_SIP, which takes a raw datagram with its timestamp. It refuses text that is too
 * long, empty, null or not shaped like SIP; otherwise it reads the start line and headers into a
 * SIPMessage and hands the body to the content decoders. The header helpers are also driven one by
 * one, as are ParseSIPAddress and the address decoders. Much of the file checks the log: accepted
 * messages are logged line by line, refused ones are dumped byte by byte. In both, credentials,
 * URI passwords, SRTP and k= keys, and key digits must be masked, however the peer writes line
 * ends, case or folding.
 */
#include "decoders/SIPMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "decoders/DecoderLog.h"
#include "decoders/SIPContent.h"
#include "decoders/tests/DecoderLogCapture.h"

namespace {

// Passes the text as bytes with an int length. The timestamp defaults to 7, which is why the
// refusal line checked below starts with '7 '.
bool Decode(SIPMessage& m, const std::string& text, int64_t ts = 7)
{
    return Decode_SIP(m, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), ts);
}

TEST(SIPMessageTest, StartLines)
{
    struct Case
    {
        const char* line;
        bool sip;
        int type;
        bool request;
        int code;
        const char* reason;
    };
    // A reply's type follows its hundreds digit, and its reason is the last word of the line, so
    // 'Busy Here' keeps 'Here'. An unknown method is still a request, of type 0. A request line
    // with more after 'SIP/2.0' is refused, as is another protocol. A trailing blank is trimmed
    // before the version test, and 'SIP/2.0' alone is accepted but sets nothing.
    const Case cases[] = {
        {"SIP/2.0 486 Busy Here", true, 4, false, 486, "Here"},
        {"SIP/2.0 200 OK", true, 2, false, 200, "OK"},
        {"INVITE sip:201@pbx SIP/2.0", true, 7, true, 0, ""},
        {"INVITEX sip:201@pbx SIP/2.0", true, 0, true, 0, ""},
        {"PUBLISH sip:201@pbx SIP/2.0", true, 20, true, 0, ""},
        {"BYE sip:201@pbx SIP/2.0 ", true, 9, true, 0, ""}, // trimmed before the version test
        {"SIP/2.0", true, 0, false, 0, ""},                 // a reply line without a blank sets nothing
        {"HTTP/1.1 200 OK", false, 0, false, 0, ""},
        {"INVITE sip:201@pbx SIP/2.0 extra", false, 0, false, 0, ""},
        // Codes outside 100..699 name no reply class; the table is never read past its end.
        {"SIP/2.0 999 Odd", true, 0, false, 999, "Odd"},
        {"SIP/2.0 99 Odd", true, 0, false, 99, "Odd"},
        {"SIP/2.0 -500 Odd", true, 0, false, -500, "Odd"},
        {"SIP/2.0 2100000000 Odd", true, 0, false, 2100000000, "Odd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SIPMessage m;
        // Every start line gets a Call-ID header and the empty line, so only the start line
        // decides the result.
        EXPECT_EQ(Decode(m, std::string(c.line) + "\r\nCall-ID: x\r\n\r\n"), c.sip);
        EXPECT_EQ(m.type, c.type);
        // SIPMessageName is also called on the expected type, so every type value used here, 0
        // included, must have a name.
        EXPECT_STREQ(SIPMessageName(m.type), SIPMessageName(c.type));
        if (!c.sip)
            continue;
        EXPECT_EQ(m.isRequest, c.request);
        EXPECT_EQ(m.replyCode, c.code);
        EXPECT_EQ(m.reason, c.reason);
    }
}

TEST(SIPMessageTest, RefusedPayloadsAndTheirLogLines)
{
    // Three inputs are refused without any log line: 8193 bytes, which is already too long, a null
    // pointer with a non-zero length, and an empty string.
    DecoderLogCapture log;
    SIPMessage m;
    const std::string big(8193, 'a');
    EXPECT_FALSE(Decode(m, big));
    EXPECT_FALSE(Decode_SIP(m, nullptr, 10, 0));
    EXPECT_FALSE(Decode(m, ""));
    EXPECT_EQ(log.text, ""); // refused before anything is looked at

    // Text made of line breaks alone is refused as having no newline. Its dump line reports 3
    // bytes, the length of the input.
    EXPECT_FALSE(Decode(m, "\n\n\n"));
    EXPECT_TRUE(log.Has("Decode_SIP: Not SIP (no newline)"));
    EXPECT_TRUE(log.Has("Dump of offending packet (3 bytes)"));
    EXPECT_FALSE(Decode(m, "GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(log.Has("Decode_SIP: Not SIP (no version)\n"));
    EXPECT_FALSE(Decode(m, "INVITE SIP/2.0 x\r\n"));
    EXPECT_TRUE(log.Has("7 Decode_SIP: Not SIP (SIP command out of place)\n"));
    EXPECT_EQ(log.Count("Dump of offending packet"), 2);
}

// The two forms differ only in header spelling: compact i, f, t and l, and CSeq in capitals, must
// give the same fields. The To URI loses its port 5060, and the From URI loses its tag parameter.
TEST(SIPMessageTest, HeadersLongAndCompact)
{
    const char* forms[] = {
        "INVITE sip:201@pbx SIP/2.0\r\nCall-ID: abc@h\r\nFrom: \"Reception\" <sip:201@pbx>;tag=1\r\n"
        "To: <sip:301@pbx:5060>\r\nCSeq: 102 INVITE\r\nContent-Length: 0\r\n\r\n",
        "INVITE sip:201@pbx SIP/2.0\r\ni: abc@h\r\nf: \"Reception\" <sip:201@pbx>;tag=1\r\n"
        "t: <sip:301@pbx:5060>\r\nCSEQ: 102 INVITE\r\nl: 0\r\n\r\n",
    };
    for (const char* text : forms) {
        SIPMessage m;
        ASSERT_TRUE(Decode(m, text));
        EXPECT_EQ(m.callId, "abc@h");
        EXPECT_EQ(m.fromName, "Reception");
        EXPECT_EQ(m.fromUri, "sip:201@pbx");
        EXPECT_EQ(m.fromUser, "201");
        EXPECT_EQ(m.fromHost, "pbx");
        EXPECT_EQ(m.toUri, "sip:301@pbx");
        EXPECT_EQ(m.toHost, "pbx");
        EXPECT_EQ(m.cseqNumber, 102);
        EXPECT_EQ(m.cseqMethod, 7);
        EXPECT_EQ(m.contentLength, 0);
    }
}

// A header name must be a whole word, but blanks or a tab may stand before the colon. 'Call-ID :'
// and 'l\t:' count, while 'FromX' and 'To x' are other headers and set no user.
TEST(SIPMessageTest, HeaderNameIsWholeBeforeBlanksAndItsColon)
{
    SIPMessage m;
    ASSERT_TRUE(Decode(m, "BYE sip:a@b SIP/2.0\r\nCall-ID : abc\r\nFromX: <sip:1@h>\r\nl\t: 5\r\n"
                          "To x: <sip:2@h>\r\n\r\n"));
    EXPECT_EQ(m.callId, "abc");
    EXPECT_EQ(m.contentLength, 5);
    EXPECT_EQ(m.fromUser, "");
    EXPECT_EQ(m.toUser, "");
}

TEST(SIPMessageTest, AddressForms)
{
    struct Case
    {
        const char* value;
        const char* name;
        const char* scheme;
        const char* user;
        const char* host;
    };
    // A quoted name keeps ';', '<' and its escaped quotes as written. With no scheme or no user,
    // every field is empty. In an address without angle brackets the header parameters start at
    // the first ';', which cuts a sip user that carries a phone-context; inside brackets it is
    // kept. An IPv6 host keeps its brackets but loses the port, a password after the user is
    // dropped, and text after '?' is not part of the host.
    const Case cases[] = {
        {"\"Reception\" <sip:201@pbx>;tag=9", "Reception", "sip", "201", "pbx"},
        {"Bob <sips:bob@h.example:5061>", "Bob", "sips", "bob", "h.example"},
        {"sip:201@pbx;user=phone", "", "sip", "201", "pbx"},
        {"  <sip:7@h>", "  ", "sip", "7", "h"}, // blanks before '<' are the name as they stand
        {"<sip:pbx>", "", "", "", ""},          // no user part
        {"Name <201@pbx>", "", "", "", ""},     // no scheme: the name is dropped too
        {"", "", "", "", ""},
        {"\"Trunk\" <tel:+12015550199>", "Trunk", "tel", "+12015550199", ""},
        {"<tel:5550100;phone-context=+1201>", "", "tel", "5550100", ""},
        {"tel:+4930123;tag=1", "", "tel", "+4930123", ""}, // the header's parameters begin at ';'
        {"<TEL:;phone-context=+1>", "", "", "", ""},       // no number
        {"<sip:+4930123;phone-context=+49@gw>", "", "sip", "+4930123;phone-context=+49", "gw"},
        {"sip:+4930123;phone-context=+49@gw", "", "", "", ""}, // the header's parameters begin at ';'
        {"\"Smith; <John>\" <sip:7@h>;tag=1", "Smith; <John>", "sip", "7", "h"},
        {"\"a \\\"q\\\" <b>\" <sip:7@h>", "a \\\"q\\\" <b>", "sip", "7", "h"},
        {"<sip:7@[2001:db8::1]:5060;transport=udp>", "", "sip", "7", "[2001:db8::1]"},
        {"<sip:7@[2001:db8::1>", "", "sip", "7", "[2001:db8::1"}, // unclosed: kept as it stands
        {"<sip:100:secret@pbx>", "", "sip", "100", "pbx"},
        {"<sip:7@h?subject=x>", "", "sip", "7", "h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const SIPAddress a = ParseSIPAddress(c.value);
        EXPECT_EQ(a.name, c.name);
        EXPECT_EQ(a.scheme, c.scheme);
        EXPECT_EQ(a.user, c.user);
        EXPECT_EQ(a.host, c.host);
    }
    // A sip URI is rebuilt as scheme, ':', user, '@' and host even when all are empty, so
    // '<sip:pbx>' leaves ':@'. Worked: toUri earlier came out as 'sip' + ':' + '301' + '@' +
    // 'pbx'.
    SIPMessage m;
    Decode_SIP_TO(m, "<sip:pbx>");
    EXPECT_EQ(m.toUri, ":@");
    Decode_SIP_PAI(m, "\"A\" <sip:1@a>");
    Decode_SIP_RPID(m, "<sip:2@b>;party=calling");
    Decode_SIP_REFER_TO(m, "<sip:3@c>");
    // One comparison covers the PAI name and URI, the RPID URI, and the Refer-To user and host.
    EXPECT_EQ(m.paiName + m.paiUri + m.rpidUri + m.referToUser + m.referToHost, "Asip:1@asip:2@b3c");
    // A tel address keeps its whole URI, phone-context included, with the number as user and an
    // empty host.
    Decode_SIP_FROM(m, "\"Trunk\" <tel:5550100;phone-context=+1201>;tag=1");
    EXPECT_EQ(m.fromName + " " + m.fromUri + " " + m.fromUser + " " + m.fromHost,
              "Trunk tel:5550100;phone-context=+1201 5550100 ");
}

TEST(SIPMessageTest, CSeqAndContentLengthAreRangeChecked)
{
    struct Case
    {
        const char* cseq;
        int64_t number;
        int method;
    };
    // The CSeq number must fit in 32 unsigned bits. 4294967295 is kept, while 4294967296, the
    // 23-digit value and -5 give 0, yet the method after them is still read. A number alone sets
    // no method.
    const Case cases[] = {
        {"1 INVITE", 1, 7},       {"4294967295 BYE", 4294967295LL, 9},
        {"4294967296 BYE", 0, 9}, {"99999999999999999999999 ACK", 0, 8},
        {"-5 ACK", 0, 8},         {"12", 12, 0},
        {"7 invite", 7, 0},  // methods compare with their case
        {"7 PRACKS", 7, 14}, // over the name's length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cseq);
        SIPMessage m;
        Decode_SIP_CSEQ(m, c.cseq);
        EXPECT_EQ(m.cseqNumber, c.number);
        EXPECT_EQ(m.cseqMethod, c.method);
    }
    // Content-Length must fit a signed 32-bit int. 2147483647 is kept, and one more, a longer
    // number, a negative value or text all give 0.
    const std::pair<const char*, int> lengths[] = {{"120", 120},      {"2147483647", 2147483647},
                                                   {"2147483648", 0}, {"99999999999999999999", 0},
                                                   {"-1", 0},         {"x", 0}};
    for (const auto& [text, value] : lengths) {
        SIPMessage m;
        Decode_SIP_CONTENT_LENGTH(m, text);
        EXPECT_EQ(m.contentLength, value) << text;
    }
}

// The boundary is stored with '--' in front, and endBoundary adds '--' after it. Worked:
// boundary="b1" gives '--b1' and '--b1--'. Quotes are removed, and an unclosed quote is dropped
// rather than refused. Types without a boundary leave both empty.
TEST(SIPMessageTest, ContentTypeAndBoundary)
{
    const struct
    {
        const char* value;
        int type;
        const char* boundary;
    } cases[] = {
        {"multipart/mixed;boundary=\"b1\"", 3, "--b1"},
        {"multipart/mixed; boundary=b2", 3, "--b2"},
        {"multipart/mixed; boundary=\"open", 3, "--open"},
        {"Application/SDP", 1, ""},
        {"application/dtmf-relay", 6, ""},
        {"application/dtmf", 7, ""},
        {"text/plain", 0, ""},
    };
    for (const auto& c : cases) {
        SIPMessage m;
        Decode_SIP_CONTENT_TYPE(m, c.value);
        EXPECT_EQ(m.contentType, c.type) << c.value;
        EXPECT_EQ(m.boundary, c.boundary) << c.value;
        EXPECT_EQ(m.endBoundary, m.boundary.empty() ? "" : m.boundary + "--") << c.value;
    }
}

// Content-Length limits how much body the content decoder sees, and a value beyond the body is not
// an error. Worked: the body is 24 bytes, so 25 and 900 both read all of it. 6 cuts it to
// 'Signal', and 0 gives no body.
TEST(SIPMessageTest, ContentLengthBoundsTheBody)
{
    const std::string head = "INFO sip:a@b SIP/2.0\r\nContent-Type: application/dtmf-relay\r\n";
    const std::string body = "Signal=5\r\nDuration=160\r\n";
    const struct
    {
        std::string length;
        const char* digits;
    } cases[] = {
        {"", "5"}, // without the header the body runs to the datagram's end
        {"Content-Length: 25\r\n", "5"},
        {"Content-Length: 0\r\n", ""},
        {"l: 6\r\n", ""}, // "Signal" and no value
        {"Content-Length: 900\r\n", "5"},
    };
    for (const auto& c : cases) {
        SIPMessage m;
        ASSERT_TRUE(Decode(m, head + c.length + "\r\n" + body));
        EXPECT_EQ(m.dialledDigits, c.digits) << c.length;
    }
}

TEST(SIPMessageTest, BareLineFeedsEndTheHeadersToo)
{
    // A peer that ends its lines with bare line feeds still has an empty line before the body.
    SIPMessage m;
    // The two leading empty lines are skipped before the start line. After the empty line that
    // ends the headers, 'Call-ID: late' is body, so callId stays empty and the DTMF decoder gives
    // 'C' from it.
    ASSERT_TRUE(Decode(m, "\n\nINFO sip:a@b SIP/2.0\nContent-Type: application/dtmf\n\nCall-ID: late\n"));
    EXPECT_EQ(m.callId, "");
    EXPECT_EQ(m.dialledDigits, "C");
}

// A peer that ends every line with CR alone: its message is read as the same message with
// CRLF, line for line and field for field, the empty line before the body included.
TEST(SIPMessageTest, CarriageReturnsAloneEndTheLinesOfAMessageTheirStartLineEnds)
{
    const std::string crlf =
        "SIP/2.0 200 OK\r\nFrom: \"Desk\" <sip:200@pbx>;tag=1\r\nTo: <sip:201@pbx>;tag=2\r\n"
        "Call-ID: cr@pbx\r\nCSeq: 7 INVITE\r\nContent-Type: application/sdp\r\n"
        "\r\nv=0\r\nc=IN IP4 10.0.0.6\r\nm=audio 4000 RTP/AVP 0\r\n";
    std::string cr = crlf;
    // Deletes the LF of each CRLF. Resuming at the kept CR is enough, because no LF follows it any
    // more.
    for (size_t at = cr.find("\r\n"); at != std::string::npos; at = cr.find("\r\n", at))
        cr.erase(at + 1, 1);
    SIPMessage byCrlf, byCr;
    DecoderLogCapture crlfLog;
    // The log text of the CRLF decode is saved and the capture cleared, so the CR-only decode must
    // write the same lines, not only set the same fields.
    ASSERT_TRUE(Decode(byCrlf, crlf));
    const std::string expected = crlfLog.Text();
    crlfLog.text.clear();
    ASSERT_TRUE(Decode(byCr, cr));
    EXPECT_EQ(crlfLog.Text(), expected);
    for (const SIPMessage* m : {&byCrlf, &byCr}) {
        EXPECT_EQ(m->type, 2);
        EXPECT_EQ(m->callId, "cr@pbx");
        EXPECT_EQ(m->fromName, "Desk");
        EXPECT_EQ(m->toUser, "201");
        EXPECT_EQ(m->cseqNumber, 7);
        EXPECT_EQ(m->contentType, kContentSDP);
        EXPECT_EQ(m->media.port, 4000);
    }
}

TEST(SIPMessageTest, NulIsAByteOfItsHeader)
{
    SIPMessage m;
    // The explicit length 49 keeps the NUL inside the Call-ID line. The value then holds 4 bytes,
    // NUL included, and the CSeq line after it is still read.
    const std::string text("BYE sip:a@b SIP/2.0\r\nCall-ID: one\0\r\nCSeq: 5 BYE\r\n\r\n", 49);
    ASSERT_TRUE(Decode(m, text));
    EXPECT_EQ(m.callId, std::string("one\0", 4));
    EXPECT_EQ(m.cseqNumber, 5);
}

TEST(SIPMessageTest, CredentialsNeverReachTheLog)
{
    // The accepted REGISTER logs its Authorization value as '<not logged>'. The refused one is
    // dumped, and the dump is searched for the hex of the response value's first bytes.
    DecoderLogCapture log;
    SIPMessage m;
    ASSERT_TRUE(
        Decode(m, "REGISTER sip:pbx SIP/2.0\r\nAuthorization: Digest username=\"u\", response=\"s3cr3t\"\r\n"
                  "Proxy-Authorization: Digest response=\"t0ps3cr3t\"\r\nCall-ID: c\r\n\r\n"));
    EXPECT_FALSE(log.Has("s3cr3t"));
    EXPECT_TRUE(log.Has("Authorization: <not logged>"));
    EXPECT_FALSE(Decode(m, "REGISTER x SIP/2.0 y\r\nAuthorization: Digest response=\"abcdef\"\r\n"));
    EXPECT_TRUE(log.Has("Dump of offending packet"));
    EXPECT_FALSE(log.Has("61 62 63 64")); // "abcd" of the response
}

// Peers may write a header name in any case, with blanks before the colon, and fold its value
// onto further lines; a key of an INFO with bare line feeds stays a key of the body.
TEST(SIPMessageTest, CredentialsAndKeysStayOutOfTheLogHoweverWritten)
{
    DecoderLogCapture log;
    SIPMessage m;
    // A folded continuation line belongs to its header and is masked with it. A header name in any
    // case, with a blank or tab before the colon, is still recognised, and the logged line keeps
    // the name as written.
    ASSERT_TRUE(
        Decode(m, "REGISTER sip:pbx SIP/2.0\r\nproxy-authorization : Digest username=\"u\",\r\n"
                  " uri=\"sip:n0nce\", response=\"f0lded\"\r\nAUTHORIZATION\t: Digest response=\"sp4ced\"\r\n"
                  "Call-ID: c\r\n\r\n"));
    EXPECT_FALSE(log.Has("f0lded"));
    EXPECT_FALSE(log.Has("uri="));
    EXPECT_FALSE(log.Has("sp4ced"));
    EXPECT_FALSE(log.Has("username"));
    EXPECT_TRUE(log.Has("'proxy-authorization : <not logged>'"));
    EXPECT_TRUE(log.Has("'Call-ID: c'"));
    EXPECT_EQ(m.callId, "c");
    // In a refused message the dump also hides a response that starts on a folded line after
    // 'Authorization :'.
    EXPECT_FALSE(Decode(m, "REGISTER x SIP/2.0 y\r\nAuthorization :\r\n\tDigest response=\"abcdef\"\r\n"));
    EXPECT_FALSE(log.Has("61 62 63 64")); // "abcd" of the folded response

    // An empty setting source leaves no debug level, so the INFO body with bare line feeds gives
    // the digit 9 but logs it as 'Signal=x'.
    SetDecoderSettingSource([](const std::string&) { return std::string(); });
    SIPMessage info;
    ASSERT_TRUE(Decode(info, "INFO sip:pbx SIP/2.0\nCall-ID: k\nContent-Type: application/dtmf-relay\n\n"
                             "Signal=9\nDuration=160\n"));
    EXPECT_EQ(info.dialledDigits, "9");
    EXPECT_FALSE(log.Has("Signal=9"));
    EXPECT_TRUE(log.Has("Signal=x"));
    SetDecoderSettingSource(nullptr);
}

// Whatever a peer sends, its key digits, a URI's password and the credentials headers reach
// neither a log line nor a dump: refused messages are dumped, accepted ones logged line by line.
TEST(SIPMessageTest, KeysPasswordsAndCredentialsStayOutOfLinesAndDumps)
{
    // Rows with dumped set carry a malformed start line, such as text after 'SIP/2.0' or a URI
    // followed by ' y', so Decode_SIP refuses and dumps them. In a dump a secret turns into the
    // same number of stars; 's3c,ret' becomes seven. In the line log, inline: and k= keys and
    // credentials become '<not logged>', and a URI password becomes stars. Each inline key on a
    // line is masked on its own.
    const struct
    {
        const char* what;
        std::string message;
        bool dumped;
        const char* secret;
        const char* masked; // what the mask leaves where the secret stood
    } cases[] = {
        {"a relay key of a malformed INFO",
         "INFO sip:pbx SIP/2.0 x\r\nContent-Type: application/dtmf-relay\r\n\r\nSignal=3\r\nDuration=160\r\n",
         true, "Signal=3", "Signal=x"},
        {"a relay key with blanks, bare line feeds",
         "INFO sip:pbx SIP/2.0 x\nc: application/dtmf-relay\n\n signal = #\n", true, "= #", "= x"},
        {"a dtmf body of a malformed INFO",
         "INFO sip:pbx SIP/2.0 x\r\nContent-Type: application/dtmf\r\n\r\n7\r\n", true, "\r\n\r\n7",
         "\r\n\r\nx"},
        {"a dtmf part of a malformed INFO",
         "INFO sip:pbx SIP/2.0 x\r\nContent-Type: multipart/mixed;boundary=b\r\n\r\n--b\r\n"
         "Content-Type: application/dtmf\r\n\r\n9\r\n--b--\r\n",
         true, "\r\n\r\n9", "\r\n\r\nx"},
        {"a NEC key of a malformed NOTIFY", "NOTIFY sip:pbx SIP/2.0 x\r\n\r\nEvent-Digitkey=4\r\n", true,
         "Digitkey=4", "Digitkey=x"},
        {"a digest response, CR-only line ends, logged",
         "REGISTER sip:pbx SIP/2.0\rAuthorization: Digest username=\"u\", response=\"d1g3st\"\rCall-ID: "
         "c\r\r",
         false, "d1g3st", "'Authorization: <not logged>'"},
        {"a digest response, CR-only line ends, dumped",
         "REGISTER sip:pbx SIP/2.0 x\rAuthorization: Digest username=\"u\", response=\"d1g3st\"\rCall-ID: "
         "c\r\r",
         true, "d1g3st", "******"},
        {"a digest response after a line feed inside a CR-only line, logged",
         "REGISTER sip:pbx SIP/2.0\rCall-ID: c\nAuthorization: Digest response=\"d1g3st\"\r\r", false,
         "d1g3st", "Authorization: <not logged>"},
        {"a digest response, CR-only line ends, logged",
         "SIP/2.0 200 OK\rProxy-Authorization: Digest response=\"d1g3st\"\rCall-ID: c\r\r", false, "d1g3st",
         "<not logged>"},
        {"a folded digest response, CR-only line ends, dumped",
         "REGISTER x SIP/2.0 y\rAuthorization: Digest\r response=\"d1g3st\"\r\r", true, "d1g3st", "******"},
        {"a password in From",
         "INVITE sip:201@pbx SIP/2.0\r\nFrom: <sip:100:s3cret@pbx>;tag=1\r\nCall-ID: c\r\n\r\n", false,
         "s3cret", "sip:100:******@pbx"},
        {"a password in the request URI", "REGISTER sips:100:s3cret@pbx SIP/2.0\r\nCall-ID: c\r\n\r\n", false,
         "s3cret", "sips:100:******@pbx"},
        {"a password with a comma, the scheme in capitals",
         "INVITE sip:201@pbx SIP/2.0\r\nContact: \"a\" <SIP:100:s3c,ret@pbx>\r\n\r\n", false, "s3c,ret",
         "SIP:100:*******@pbx"},
        {"a password in a malformed request", "REGISTER sip:100:s3cret@pbx SIP/2.0 x\r\n\r\n", true, "s3cret",
         "sip:100:******@pbx"},
        {"a password in a keyset body",
         "NOTIFY sip:pbx SIP/2.0\r\nContent-Type: application/keyset-info+xml\r\n\r\n"
         "<di:remote-uri>sip:4001:s3cret@cm</di:remote-uri>\r\n",
         false, "s3cret", "sip:4001:******@cm"},
        {"an SRTP master key, logged",
         "INVITE sip:pbx SIP/2.0\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n"
         "m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
         "inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4;inline:"
         "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY\r\n",
         false, "WVNfX19zZW1j", "inline:<not logged>;inline:<not logged>"},
        {"the second master key of a line, logged",
         "INVITE sip:pbx SIP/2.0\r\nContent-Type: application/sdp\r\n\r\n"
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1j;inline:QUJDREVGR0hJSktM\r\n",
         false, "QUJDREVGR0hJSktM", "inline:<not logged>;inline:<not logged>"},
        {"an SRTP master key, dumped",
         "INVITE x SIP/2.0 y\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n"
         "a=CRYPTO:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1j|2^20\r\n",
         true, "WVNfX19zZW1j", "inline:*****************"},
        {"an encryption key line, logged",
         "INVITE sip:pbx SIP/2.0\r\nContent-Type: application/sdp\r\n\r\nv=0\r\nk=clear:s3cr3tk3y\r\n"
         "m=audio 4000 RTP/AVP 0\r\n",
         false, "s3cr3tk3y", "k=<not logged>"},
        {"an encryption key line, dumped",
         "INVITE x SIP/2.0 y\r\nContent-Type: application/sdp\r\n\r\nk=base64:czNjcjN0\r\n", true, "czNjcjN0",
         "k=***************"},
        {"credentials in a part header",
         "INVITE sip:pbx SIP/2.0\r\nContent-Type: multipart/mixed;boundary=b\r\n\r\n--b\r\n"
         "Authorization: Digest username=\"u\", response=\"d1g3st\"\r\n\r\n--b--\r\n",
         false, "d1g3st", "Authorization: <not logged>"},
        {"credentials after a line of blanks, dumped",
         "REGISTER x SIP/2.0 y\r\nCall-ID: c\r\n \t\r\nAuthorization: Digest response=\"d1g3st\"\r\n\r\n",
         true, "d1g3st", "Authorization: ******"},
        {"a password in a part header",
         "INVITE sip:pbx SIP/2.0\r\nContent-Type: multipart/mixed;boundary=b\r\n\r\n--b\r\n"
         "Content-Location: <sip:1:s3cret@h>\r\n\r\n--b--\r\n",
         false, "s3cret", "sip:1:******@h"},
    };
    // An empty setting source leaves no debug level, so key digits are masked in every row.
    SetDecoderSettingSource([](const std::string&) { return std::string(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecoderLogCapture log;
        SIPMessage m;
        EXPECT_EQ(Decode(m, c.message), !c.dumped);
        // DumpedBytes gathers the dumped bytes from the log text. Its size must match the message
        // when dumped, so masking replaces bytes one for one and drops none, and it must be 0 when
        // the message was accepted.
        const std::string dumped = DumpedBytes(log.text);
        EXPECT_EQ(dumped.size(), c.dumped ? c.message.size() : 0u);
        EXPECT_EQ(log.text.find(c.secret), std::string::npos) << log.text;
        EXPECT_EQ(dumped.find(c.secret), std::string::npos) << dumped;
        EXPECT_NE((c.dumped ? dumped : log.text).find(c.masked), std::string::npos);
        // The secret must also be absent from the decoded fields, so a URI password reaches
        // neither fromUser nor fromUri.
        for (const std::string& field : {m.fromUser, m.fromUri, m.reason, m.callerId, m.dialledDigits})
            EXPECT_EQ(field.find(c.secret), std::string::npos) << field;
    }
    SetDecoderSettingSource(nullptr);
}

TEST(SIPMessageTest, CapturedTextIsNeverAFormat)
{
    DecoderLogCapture log;
    SIPMessage m;
    // Text from the message is written to the log as data. '%s%n%s' and '%x%n' must come back
    // literally, in the reason and in the log lines.
    ASSERT_TRUE(Decode(m, "SIP/2.0 200 %s%n%s\r\nCall-ID: %x%n\r\n\r\n"));
    EXPECT_EQ(m.reason, "%s%n%s");
    EXPECT_TRUE(log.Has("Reply=200 (SIP_MESSAGE_2XX) %s%n%s"));
    EXPECT_TRUE(log.Has("'Call-ID: %x%n'"));
}

TEST(SIPMessageTest, LogLinesOfAWalk)
{
    DecoderLogCapture log;
    SIPMessage m;
    // With timestamp 42, every log line starts with it. Status lines follow it with a space,
    // header lines with a two-digit index counted from 00 for the start line, and detail lines
    // with a tab.
    ASSERT_TRUE(Decode(m, "SIP/2.0 180 Ringing\r\nCall-ID: q\r\n\r\n", 42));
    EXPECT_TRUE(log.Has("42 Decode_SIP: SIP Reply\n"));
    EXPECT_TRUE(log.Has("42 00: 'SIP/2.0 180 Ringing'\n"));
    EXPECT_TRUE(log.Has("42\tReply=180 (SIP_MESSAGE_1XX) Ringing\n"));
    EXPECT_TRUE(log.Has("42 01: 'Call-ID: q'\n"));
    EXPECT_TRUE(log.Has("42\t*** Message Body\n"));
    EXPECT_TRUE(log.Has("42 Decode_SIP: Done Packet\n"));
}

} // namespace
