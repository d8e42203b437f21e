/*
 * Checks SDP decoding at two levels. Decode_SDP and Decode_SDP_CONNECTION fill the media fields of
 * a SIPMessage. The record parsers ParseSDPConnections, ParseSDPAttributes, ParseSDPRtpMaps,
 * ParseSDPMedia and ParseSDPVersion fill lists of records and report success as a bool. Most tests
 * run tables of cases through FromText and stream the input into each failure, so a failing row
 * names itself. The record-parser tests also capture the decoder log to check the error text of a
 * rejected line. SessionMedia::FromSDP is checked as a second entry to the same media decoding.
 */
#include "decoders/SDPDecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <list>
#include <string>

#include "decoders/SDPRecords.h"
#include "decoders/tests/DecoderLogCapture.h"

namespace {

// Takes the text by value so each case decodes its own string; every caller through this helper
// passes the same third argument to Decode_SDP.
SIPMessage FromText(std::string sdp)
{
    SIPMessage m;
    Decode_SDP(m, sdp, 3);
    return m;
}

TEST(SDPDecoderTest, MediaLineFillsPortAndStaticTypes)
{
    // Static types 0 and 8 get their encoding name and a decoder id. Dynamic type 101 has no
    // rtpmap, so it gets an empty name and -1. All three default to an 8000 Hz clock, and the
    // first listed format, 0, becomes media.payloadType.
    const SIPMessage m = FromText("v=0\r\nc=IN IP4 10.1.2.3\r\nm=audio 49170 RTP/AVP 0 8 101\r\n");
    EXPECT_TRUE(m.hasAudio);
    EXPECT_EQ(m.media.port, 49170);
    EXPECT_EQ(m.media.payloadType, 0);
    ASSERT_EQ(m.media.payloads.size(), 3u);
    const struct
    {
        int type;
        const char* name;
        int codec;
        int clock;
    } expected[] = {{0, "PCMU", 1, 8000}, {8, "PCMA", 2, 8000}, {101, "", -1, 8000}};
    for (const auto& e : expected) {
        // at() throws when the entry is missing, so a payload that was never entered fails the
        // test instead of reading a default record.
        const SessionRecord& r = m.media.payloads.at(e.type);
        EXPECT_EQ(r.payloadType, e.type);
        EXPECT_EQ(r.encodingName, e.name);
        EXPECT_EQ(r.decoderId, e.codec);
        EXPECT_EQ(r.clockRate, e.clock);
    }
    // An IP4 c= line gives family 1 and stores the four octets as separate ints.
    EXPECT_EQ(m.media.addressFamily, 1);
    EXPECT_EQ(m.media.address, (std::array<int, 4>{10, 1, 2, 3}));
}

// Each row gives one description and the port it must leave. A row with 0 marks input that rejects
// the whole m= line: a secure profile, a port over 65535, a negative port, or a malformed
// port/count such as '4000/', '4000/2/2' or '/2'. A row with a non-zero port shows input that is
// tolerated, such as upper-case keywords, a port count after '/', and the AVPF profile.
TEST(SDPDecoderTest, LinesThatClearThePort)
{
    const struct
    {
        const char* sdp;
        int port;
    } cases[] = {
        {"m=audio 49170 RTP/AVP 0 8 101 \r\n", 49170},                      // a trailing blank ends the list
        {"m=audio 4000 RTP/SAVP 0\r\n", 0},                                 // not RTP/AVP
        {"m=audio 4000 RTP/AVP 0\r\nm=video 5000 RTP/AVP 31\r\n", 4000},    // video leaves audio alone
        {"m=audio 4000 RTP/AVP 0\r\nx\r\n", 4000},                          // too short, logged only
        {"m=audio 4000 RTP/AVP 0\r\n \r\ni=\r\n\t\r\n", 4000},              // blank lines, an empty i=
        {"m=audio 4000 RTP/AVP 0\r\nxyz\r\n", 4000},                        // malformed, logged only
        {"m=audio 70000 RTP/AVP 0\r\n", 0},                                 // no 16-bit port
        {"m=audio 4000 RTP/AVP 0\r\n\r\nm=audio 5000 RTP/AVP 0\r\n", 4000}, // an empty line ends nothing
        {"M=AUDIO 4002 rtp/avp 18", 4002},         // a last line without a line break is read
        {"m=audio 40090/2 RTP/AVP 0\r\n", 40090},  // a port count
        {"m=audio 4000 RTP/AVPF 0 101\r\n", 4000}, // RTP with feedback is plain RTP
        {"m=audio 4000 RTP/SAVPF 0\r\n", 0},       // secure RTP, with feedback or without
        {"m=audio 4000/ RTP/AVP 0\r\n", 0},
        {"m=audio 4000/2/2 RTP/AVP 0\r\n", 0},
        {"m=audio /2 RTP/AVP 0\r\n", 0},
        {"m=audio 65536/2 RTP/AVP 0\r\n", 0},
        {"m=audio -4000 RTP/AVP 0\r\n", 0},
    };
    // hasAudio is not listed per row but derived: every row with a non-zero port must also set
    // hasAudio, and every port 0 must leave it false.
    for (const auto& c : cases) {
        const SIPMessage m = FromText(c.sdp);
        EXPECT_EQ(m.media.port, c.port) << c.sdp;
        EXPECT_EQ(m.hasAudio, c.port != 0) << c.sdp;
    }
}

// Attributes reach payloads by type whatever their order: fmtp 101 comes before its rtpmap, and
// rtpmap 97 and fmtp 98 name types that are not on the m= line, yet still create entries. A ptime
// reaches the media and the entries that exist when it is read. Worked: 18 is on the m= line, so
// it ends with 40 after the second ptime. 98 is first created by an fmtp after that ptime, so it
// keeps the default 20.
TEST(SDPDecoderTest, AttributesInOrder)
{
    SIPMessage m = FromText("m=audio 4000 RTP/AVP 18 101\r\na=fmtp:101 0-15\r\na=ptime:30\r\n"
                            "a=rtpmap:18 G729/8000\r\na=rtpmap:101 telephone-event/8000\r\na=ptime:40\r\n"
                            "a=rtpmap:97 speex/16000\r\na=fmtp:98 mode=30\r\na=fmtp:18 annexb=no\r\n");
    const SessionRecord& g729 = m.media.payloads.at(18);
    EXPECT_EQ(g729.decoderId, 4);
    EXPECT_EQ(g729.packetTime, 40); // a later ptime reaches every entry
    EXPECT_EQ(g729.formatParameters, "annexb=no");
    const SessionRecord& event = m.media.payloads.at(101);
    EXPECT_EQ(event.decoderId, 8);
    EXPECT_EQ(event.formatParameters, "0-15");       // attributes come in any order
    EXPECT_EQ(m.media.payloads.at(97).decoderId, 0); // unsupported name
    // The clock rate from the rtpmap is stored even though the name maps to decoder 0.
    EXPECT_EQ(m.media.payloads.at(97).clockRate, 16000);
    EXPECT_EQ(m.media.payloads.at(98).formatParameters, "mode=30");
    EXPECT_EQ(m.media.payloads.at(98).packetTime, 20); // a new entry from fmtp takes the defaults
    EXPECT_EQ(m.media.packetTime, 40);
}

// Each case starts from direction 7, so a line that matches no keyword shows as 7 left in place.
// 'SENDONLY' shows that case is ignored. 'sendrecvX' still gives 0, so a keyword with characters
// after it still matches. 'sendrec' is too short and matches nothing.
TEST(SDPDecoderTest, Directions)
{
    const std::pair<const char*, int> cases[] = {{"a=sendrecv", 0}, {"a=recvonly", 1},  {"a=SENDONLY", 2},
                                                 {"a=inactive", 3}, {"a=sendrecvX", 0}, {"a=sendrec", 7}};
    for (const auto& [line, direction] : cases) {
        SIPMessage m;
        m.media.direction = 7;
        std::string sdp = std::string(line) + "\r\n";
        // Decode_SDP is called directly rather than through FromText, so the preset direction is
        // in the message when decoding starts.
        Decode_SDP(m, sdp, 0);
        EXPECT_EQ(m.media.direction, direction) << line;
    }
}

// Only numeric addresses fill family and address. Host names and the unknown type IP5 leave family
// 0 and a zeroed array. Keywords match without case, and a multicast '/127/3' suffix is dropped.
// For IP6, ::1 is expected as 0x01000000 in the last int, so each int holds four address bytes as
// they lie in memory rather than as a big-endian number.
TEST(SDPDecoderTest, ConnectionsAreNumericOnly)
{
    const struct
    {
        const char* line;
        int family;
        std::array<int, 4> address;
    } cases[] = {
        {"c=IN IP4 192.168.1.10", 1, {192, 168, 1, 10}},
        {"c=in ip4 224.2.1.1/127/3", 1, {224, 2, 1, 1}},
        {"c=IN IP4 localhost", 0, {}}, // a name: never looked up
        {"c=IN IP4 pbx.example.com", 0, {}},
        {"c=IN IP5 1.2.3.4", 0, {}},
        {"c=IN IP6 ::1", 2, {0, 0, 0, 0x01000000}},
    };
    for (const auto& c : cases) {
        const SIPMessage m = FromText(std::string(c.line) + "\r\n");
        EXPECT_EQ(m.media.addressFamily, c.family) << c.line;
        EXPECT_EQ(m.media.address, c.address) << c.line;
    }
    // A c= line whose network type is not IN is ignored entirely, so a family set beforehand keeps
    // its value.
    SIPMessage m;
    m.media.addressFamily = 1;
    Decode_SDP_CONNECTION(m, "OUT IP4 1.2.3.4");
    EXPECT_EQ(m.media.addressFamily, 1); // the family keeps its value
}

// FromSDP fills a SessionMedia on its own, without a SIPMessage, and gives the same port, first
// payload type, ptime and address as Decode_SDP.
TEST(SDPDecoderTest, SessionMediaFromSDP)
{
    SessionMedia media;
    media.FromSDP("v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 6000 RTP/AVP 8\r\na=ptime:30\r\n");
    EXPECT_EQ(media.port, 6000);
    EXPECT_EQ(media.payloadType, 8);
    EXPECT_EQ(media.packetTime, 30);
    EXPECT_EQ(media.address, (std::array<int, 4>{10, 0, 0, 9}));
}

// CR, LF and CRLF each end a line, also mixed in one text: the whole description is read,
// by the session decoder and by the record parsers alike.
TEST(SDPDecoderTest, EveryLineEndEndsALine)
{
    // Every row is the same description with different line ends. In the mixed row, '\r\r\n' and
    // '\n\r' each produce an empty line, which must neither stop decoding nor lose the record that
    // follows.
    const struct
    {
        const char* what;
        std::string sdp;
    } cases[] = {
        {"CRLF", "v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 6036 RTP/AVP 8 0\r\na=ptime:30\r\na=recvonly\r\n"},
        {"LF", "v=0\nc=IN IP4 10.0.0.9\nm=audio 6036 RTP/AVP 8 0\na=ptime:30\na=recvonly\n"},
        {"CR alone", "v=0\rc=IN IP4 10.0.0.9\rm=audio 6036 RTP/AVP 8 0\ra=ptime:30\ra=recvonly\r"},
        {"CR alone, a leading line end",
         "\rv=0\rc=IN IP4 10.0.0.9\rm=audio 6036 RTP/AVP 8 0\ra=ptime:30\ra=recvonly\r"},
        {"mixed", "v=0\rc=IN IP4 10.0.0.9\nm=audio 6036 RTP/AVP 8 0\r\r\na=ptime:30\n\ra=recvonly\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SIPMessage m = FromText(c.sdp);
        EXPECT_TRUE(m.hasAudio);
        EXPECT_EQ(m.media.port, 6036);
        EXPECT_EQ(m.media.payloadType, 8);
        EXPECT_EQ(m.media.packetTime, 30);
        EXPECT_EQ(m.media.direction, 1);
        EXPECT_EQ(m.media.address, (std::array<int, 4>{10, 0, 0, 9}));
        // The record parsers must agree with the session decoder on the same text: one media line
        // with port 6036, exactly two a= attributes (ptime and recvonly), and one connection whose
        // address is kept as text.
        std::list<SDPMedia> media;
        ASSERT_TRUE(ParseSDPMedia(c.sdp, media));
        EXPECT_EQ(media.front().port, 6036);
        std::list<SDPAttribute> attributes;
        ASSERT_TRUE(ParseSDPAttributes(c.sdp, attributes));
        EXPECT_EQ(attributes.size(), 2u);
        std::list<SDPConnection> connections;
        ASSERT_TRUE(ParseSDPConnections(c.sdp, connections));
        EXPECT_EQ(connections.front().address, "10.0.0.9");
    }
}

// A connection record keeps its address as text and splits a multicast '/127/3' suffix into ttl
// 127 and multicastRange 3.
TEST(SDPRecordsTest, Connections)
{
    std::list<SDPConnection> list;
    ASSERT_TRUE(ParseSDPConnections("v=0\r\nc=IN IP4 224.2.1.1/127/3\r\nc=IN IP6 ff15::101\r\n", list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().address, "224.2.1.1");
    EXPECT_EQ(list.front().ttl, 127u);
    EXPECT_EQ(list.front().multicastRange, 3u);
    EXPECT_EQ(list.back().addressType, "IP6");

    // Every bad row must make the parser return false and leave the listed text in the captured
    // log. Rows with an empty error string name no message to look for. The last row shows that a
    // TTL too large to store is reported as a TTL error.
    DecoderLogCapture log;
    const struct
    {
        const char* sdp;
        const char* error;
    } bad[] = {
        {"c=IN IP4 pbx.example\r\n", "network address error s:'pbx.example'"},
        {"c=IN IP4 1.2.3.4/x\r\n", "network TTL error s:'1.2.3.4'"},
        {"c=IN IP4 1.2.3.4/1/y\r\n", "network multicast range error s:'1.2.3.4'"},
        {"c=I-N IP4 1.2.3.4\r\n", "network address family error s:'I-N'"},
        {"c=IN I_P4 1.2.3.4\r\n", "network address type error s:'I_P4'"},
        {"c=IN IP4\r\n", ""},
        {"v=0\r\n", ""}, // no c line at all
        {"c=IN IP4 1.2.3.4/99999999999\r\n", "network TTL error"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(ParseSDPConnections(b.sdp, list)) << b.sdp;
        EXPECT_TRUE(log.Has(b.error)) << b.sdp;
    }
}

// 'a=x:y::z' gives name x and value 'y:z', and a flag attribute gives an empty value. A
// description with no a= line succeeds, but a bare 'a=' fails.
TEST(SDPRecordsTest, AttributesAndRtpMaps)
{
    std::list<SDPAttribute> attributes;
    ASSERT_TRUE(ParseSDPAttributes("a=x:y::z\r\na=sendrecv\r\n", attributes));
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes.front().name, "x");
    EXPECT_EQ(attributes.front().value, "y:z");
    EXPECT_EQ(attributes.back().value, "");
    EXPECT_TRUE(ParseSDPAttributes("v=0\r\n", attributes));
    EXPECT_FALSE(ParseSDPAttributes("a=\r\n", attributes));

    // Only rtpmap attributes become maps, so the ptime line is skipped, and channels default to 1
    // when the encoding has no third field. Each bad row fails for one reason: no rtpmap at all
    // (unlike ParseSDPAttributes, which accepts no attributes), no clock rate, a non-numeric type,
    // a comma in the name, a non-numeric rate or channel count, text after the encoding, or no a=
    // line.
    std::list<SDPRtpMap> maps;
    ASSERT_TRUE(ParseSDPRtpMaps("a=rtpmap:0 PCMU/8000\r\na=ptime:20\r\na=rtpmap:97 L16/16000/2\r\n", maps));
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps.front().channels, 1u);
    EXPECT_EQ(maps.back().payloadType, 97u);
    EXPECT_EQ(maps.back().clockRate, 16000u);
    EXPECT_EQ(maps.back().channels, 2u);
    const char* bad[] = {"a=ptime:20\r\n",
                         "a=rtpmap:0 PCMU\r\n",
                         "a=rtpmap:x PCMU/8000\r\n",
                         "a=rtpmap:0 PC,MU/8000\r\n",
                         "a=rtpmap:0 PCMU/8k\r\n",
                         "a=rtpmap:0 PCMU/8000/two\r\n",
                         "a=rtpmap:0 PCMU/8000 extra\r\n",
                         "v=0\r\n"};
    for (const char* sdp : bad) {
        std::list<SDPRtpMap> out;
        EXPECT_FALSE(ParseSDPRtpMaps(sdp, out)) << sdp;
    }
}

// A media record keeps its port count (1 when absent) and its formats in order. Unlike Decode_SDP,
// ParseSDPMedia does not see a last line without a line break. It rejects a non-numeric format, an
// empty format list, a digit in the media name, letters in the port, a port above 65535, and a
// second '/'.
TEST(SDPRecordsTest, MediaVersionAndLines)
{
    std::list<SDPMedia> media;
    ASSERT_TRUE(ParseSDPMedia("m=audio 49170/2 RTP/AVP 0 8\r\nm=video 5000 RTP/AVP 31\r\n", media));
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media.front().port, 49170);
    EXPECT_EQ(media.front().portCount, 2);
    EXPECT_EQ(media.front().formats, (std::list<int>{0, 8}));
    EXPECT_EQ(media.back().portCount, 1);
    const char* bad[] = {"m=audio 1/2/3 RTP/AVP 0\r\n", "m=au1dio 1 RTP/AVP 0\r\n",
                         "m=audio 1x RTP/AVP 0\r\n",    "m=audio 1 RTP/AVP a\r\n",
                         "m=audio 1 RTP/AVP\r\n",       "m=audio 99999 RTP/AVP 0\r\n",
                         "m=audio 4000 RTP/AVP 0"}; // a last line without a line break is not seen
    for (const char* sdp : bad)
        EXPECT_FALSE(ParseSDPMedia(sdp, media)) << sdp;

    // version starts at 9 so the success case proves it was written. 'o=1' fails because the text
    // has no v= line.
    unsigned version = 9;
    EXPECT_TRUE(ParseSDPVersion("v=0\r\n", version));
    EXPECT_EQ(version, 0u);
    EXPECT_FALSE(ParseSDPVersion("v=x\r\n", version));
    EXPECT_FALSE(ParseSDPVersion("o=1\r\n", version));

    // Any character of the delimiter set splits tokens, and runs of delimiters produce no empty
    // tokens.
    std::vector<std::string> tokens;
    SplitTokens("  a  b\t/c ", tokens, " \t/");
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
    // SDPTrim removes spaces and tabs from both ends, so a string of blanks alone becomes empty.
    std::string value = " \t ";
    SDPTrim(value);
    EXPECT_EQ(value, "");
}

} // namespace
