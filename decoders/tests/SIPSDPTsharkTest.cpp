// SIP messages as peers write them, wrapped in UDP and read by tshark's SIP, MIME multipart
// and SDP dissectors and by Decode_SIP: the audio session both find must be the same. tshark
// gives the SDP lines in order; the audio session is the first audio media section with its
// own connection and direction lines, or the session's where it has none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decoders/DecoderLog.h"
#include "decoders/SDPDecoder.h"
#include "decoders/SDPRecords.h"
#include "decoders/SIPMessage.h"
#include "decoders/tests/TsharkFields.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace {

std::vector<uint8_t> SipFrame(const std::string& message)
{
    const uint8_t phone[4] = {10, 0, 0, 5}, pbx[4] = {10, 0, 0, 1};
    std::vector<uint8_t> frame = testpcap::UdpFrame(phone, pbx, 5060, 5060, 0, message.size());
    std::memcpy(frame.data() + 42, message.data(), message.size());
    return frame;
}

// tshark's SIP header fields of every frame, in the order of kSipFields.
const char* const kSipFields[] = {
    "sip.Call-ID", "sip.from.display.info", "sip.from.user", "sip.from.host",   "sip.to.display.info",
    "sip.to.user", "sip.to.host",           "sip.CSeq.seq",  "sip.CSeq.method", "sdp.media.port"};
enum SipField { kCallId, kFromName, kFromUser, kFromHost, kToName, kToUser, kToHost, kSeq, kMethod, kPort };

// A display name as tshark shows it, without the quotes of a quoted string.
std::string Unquoted(const std::string& name)
{
    return name.size() >= 2 && name.front() == '"' && name.back() == '"' ? name.substr(1, name.size() - 2)
                                                                         : name;
}

// One SDP line of tshark's tree: the letter and its text, with the fields tshark took from it.
struct PeerLine
{
    char letter = 0;
    std::string text;
    std::map<std::string, std::string> fields;
};

// tshark's SDP lines of every frame, in order.
std::vector<std::vector<PeerLine>> PeerSdp(const std::string& pcap)
{
    std::vector<std::vector<PeerLine>> frames;
    std::istringstream in(tsharkfields::Output("tshark -r '" + pcap + "' -V 2>/dev/null"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Frame ", 0) == 0) {
            frames.emplace_back();
            continue;
        }
        if (frames.empty())
            continue;
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        line.erase(0, first);
        for (const char letter : {'m', 'c', 'a'}) {
            const std::string tag = std::string(" (") + letter + "): ";
            const size_t at = line.find(tag);
            if (at != std::string::npos) {
                frames.back().push_back({letter, line.substr(at + tag.size()), {}});
                break;
            }
        }
        const size_t colon = line.find(": ");
        if (!frames.back().empty() && colon != std::string::npos && line.find(" (") == std::string::npos)
            frames.back().back().fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return frames;
}

// The audio session as tshark's lines give it.
struct Audio
{
    int port = 0;
    std::string address;
    int direction = 0;
    std::map<int, std::string> encodings;  // payload type -> encoding name of its rtpmap
    std::map<int, std::string> parameters; // payload type -> parameters of its fmtp
};

int Direction(const std::string& attribute)
{
    const char* const names[] = {"sendrecv", "recvonly", "sendonly", "inactive"};
    for (int i = 0; i < 4; ++i) {
        if (attribute == names[i])
            return i;
    }
    return -1;
}

Audio AudioOf(const std::vector<PeerLine>& lines)
{
    Audio session, audio;
    int section = 0; // 0 session, 1 the audio section, 2 another one
    bool found = false;
    for (const PeerLine& l : lines) {
        if (l.letter == 'm') {
            if (found || l.text.rfind("audio ", 0) != 0) {
                section = 2;
                continue;
            }
            found = true;
            section = 1;
            audio.address = session.address;
            audio.direction = session.direction;
            audio.port = std::atoi(l.fields.count("Media Port") ? l.fields.at("Media Port").c_str() : "0");
            continue;
        }
        if (section == 2)
            continue;
        Audio& target = section == 0 ? session : audio;
        if (l.letter == 'c')
            target.address = l.fields.count("Connection Address") ? l.fields.at("Connection Address") : "";
        if (l.letter == 'a' && Direction(l.text) >= 0)
            target.direction = Direction(l.text);
        if (l.letter == 'a' && l.fields.count("MIME Type") && l.fields.count("Media Format"))
            target.encodings[std::atoi(l.fields.at("Media Format").c_str())] = l.fields.at("MIME Type");
        if (l.letter == 'a' && l.fields.count("Media format specific parameters") &&
            l.fields.count("Media Format"))
            target.parameters[std::atoi(l.fields.at("Media Format").c_str())] =
                l.fields.at("Media format specific parameters");
    }
    return audio;
}

std::string AddressText(const SessionMedia& media)
{
    return media.addressFamily == 1 ? FormatText("%d.%d.%d.%d", media.address[0], media.address[1],
                                                 media.address[2], media.address[3])
                                    : std::string();
}

const char kHeaders[] = "INVITE sip:201@10.0.0.1 SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1\r\n"
                        "From: \"Desk\" <sip:200@10.0.0.1>;tag=a1\r\n"
                        "To: <sip:201@10.0.0.1>\r\n"
                        "Call-ID: row@10.0.0.5\r\n"
                        "CSeq: 1 INVITE\r\n";

std::string Invite(const std::string& contentType, const std::string& body)
{
    return kHeaders + std::string("Content-Type: ") + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const char kTwoSections[] = "v=0\r\no=- 7 7 IN IP4 10.0.0.5\r\ns=-\r\nt=0 0\r\n"
                            "m=audio 44000 RTP/AVP 0 101\r\nc=IN IP4 10.0.0.5\r\na=sendrecv\r\n"
                            "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                            "m=video 50000 RTP/AVP 96\r\nc=IN IP4 10.0.0.77\r\na=sendonly\r\n"
                            "a=rtpmap:96 H264/90000\r\n";

const char kTrailingBlank[] = "v=0\r\no=- 8 8 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\n"
                              "m=audio 44000 RTP/AVP 0 8 \r\na=recvonly\r\n";

const std::string kMultipart = "--bnd7\r\nContent-Type: application/sdp\r\n\r\n" +
                               std::string(kTrailingBlank) +
                               "--bnd7\r\nContent-Type: application/dtmf\r\n\r\n5\r\n--bnd7--\r\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

const std::string kSdp = "v=0\r\no=- 4 4 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.6\r\nt=0 0\r\n"
                         "m=audio 44000 RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\n"
                         "a=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";

// The SDP last, so that a closing delimiter read wrongly loses it.
const std::string kDtmfThenSdp = "--bnd7\r\nContent-Type: application/dtmf\r\n\r\n5\r\n"
                                 "--bnd7\r\nContent-Type: application/sdp\r\n\r\n" +
                                 kSdp + "\r\n--bnd7";

// An ISUP IAM as gateways put it before the SDP (RFC 3204): binary, with zero bytes.
const std::string kIsupThenSdp =
    "--bnd7\r\nContent-Type: application/ISUP;version=itu-t92+\r\n"
    "Content-Disposition: signal;handling=optional\r\n\r\n" +
    std::string("\x01\x00\x49\x00\x00\x03\x02\x00\x07\x04\x10\x00\x33\x63\x21\x43\x00", 17) +
    "\r\n--bnd7\r\nContent-Type: application/sdp\r\n\r\n" + kSdp + "\r\n--bnd7--\r\n";

const std::string kNested = "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
                            "--inner\r\nContent-Type: application/sdp\r\n\r\n" +
                            kSdp + "\r\n--inner--\r\n\r\n--outer--\r\n";

// Blanks after every boundary, which RFC 2046 lets a gateway add.
std::string Padded(std::string body)
{
    for (const char* end : {"bnd7\r\n", "bnd7--\r\n"}) {
        const std::string from = end;
        const std::string to = from.substr(0, from.size() - 2) + " \t \r\n";
        for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size()))
            body.replace(at, from.size(), to);
    }
    return body;
}

std::string BareLineFeeds(std::string text)
{
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// The SDP with every line ended by end in place of CRLF.
std::string WithLineEnds(std::string sdp, const std::string& end)
{
    for (size_t at = sdp.find("\r\n"); at != std::string::npos; at = sdp.find("\r\n", at + end.size()))
        sdp.replace(at, 2, end);
    return sdp;
}

class SIPSDPTsharkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::system("tshark -v >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tshark is not installed";
        DecoderLogger().SetEnabled(false);
        SetDecoderSettingSource([](const std::string&) { return std::string(); });
    }
    void TearDown() override { SetDecoderSettingSource(nullptr); }

    // A capture of the messages, one frame each.
    std::string Capture(const std::vector<std::string>& messages)
    {
        testpcap::Frames frames;
        for (size_t i = 0; i < messages.size(); ++i)
            frames.push_back({1000000 * (i + 1), SipFrame(messages[i])});
        const std::string pcap = (tree / "sip.pcap").string();
        testpcap::Write(pcap, frames);
        return pcap;
    }

    // Both readings of each message, in order.
    std::vector<std::pair<SIPMessage, Audio>> Both(const std::vector<std::string>& messages)
    {
        const auto peer = PeerSdp(Capture(messages));
        EXPECT_EQ(peer.size(), messages.size());
        std::vector<std::pair<SIPMessage, Audio>> out(messages.size());
        for (size_t i = 0; i < messages.size() && i < peer.size(); ++i) {
            const std::string& text = messages[i];
            EXPECT_TRUE(Decode_SIP(out[i].first, reinterpret_cast<const uint8_t*>(text.data()),
                                   static_cast<int>(text.size()), 1));
            out[i].second = AudioOf(peer[i]);
        }
        return out;
    }
    TempTree tree;
};

TEST_F(SIPSDPTsharkTest, AudioSessionOfEachMessageAgrees)
{
    const struct
    {
        const char* what;
        std::string message;
    } cases[] = {
        {"audio, then video with its own address and direction", Invite("application/sdp", kTwoSections)},
        {"a blank after the last payload type", Invite("application/sdp", kTrailingBlank)},
        {"a parameter after the boundary", Invite("multipart/mixed;boundary=bnd7;foo=bar", kMultipart)},
        {"a quoted boundary among parameters",
         Invite("multipart/mixed; x=\"a;b\"; BOUNDARY=\"bnd7\"", kMultipart)},
        {"bare line feeds", BareLineFeeds(Invite("application/sdp", kTwoSections))},
        {"SDP lines ended by CR alone", Invite("application/sdp", WithLineEnds(kTwoSections, "\r"))},
        {"an SDP part whose lines end by CR alone",
         Invite("multipart/mixed;boundary=bnd7", "--bnd7\r\nContent-Type: application/sdp\r\n\r\n" +
                                                     WithLineEnds(kSdp, "\r") + "\r\n--bnd7--\r\n")},
        {"a closing delimiter that ends the body",
         Invite("multipart/mixed;boundary=bnd7", kDtmfThenSdp + "--")},
        {"a binary part with zero bytes before the SDP",
         Invite("multipart/mixed;boundary=bnd7", kIsupThenSdp)},
        {"transport padding after each delimiter",
         Invite("multipart/mixed;boundary=bnd7", Padded(kDtmfThenSdp + "--\r\n"))},
        {"a multipart inside a multipart", Invite("multipart/mixed;boundary=outer", kNested)},
        {"a port count", Invite("application/sdp", Replaced(kSdp, "44000 RTP/AVP", "40090/2 RTP/AVP"))},
        {"RTP with feedback", Invite("application/sdp", Replaced(kSdp, "RTP/AVP", "RTP/AVPF"))},
        {"an fmtp before its rtpmap",
         Invite("application/sdp", Replaced(kSdp, "a=rtpmap:101", "a=fmtp:101 0-16\r\na=rtpmap:101"))},
        {"a line holding a blank", Invite("application/sdp", kSdp + " \r\n")},
        {"a line holding a tab", Invite("application/sdp", kSdp + "\t\r\n")},
        {"an empty i= line in the audio section",
         Invite("application/sdp", Replaced(kSdp, "a=rtpmap:8 ", "i=\r\na=rtpmap:8 "))},
        {"an empty b= line in the video section",
         Invite("application/sdp", Replaced(kTwoSections, "m=video 50000 RTP/AVP 96\r\n",
                                            "m=video 50000 RTP/AVP 96\r\nb=\r\n"))},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases)
        messages.push_back(c.message);
    const auto both = Both(messages);
    for (size_t i = 0; i < both.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const SIPMessage& ours = both[i].first;
        const Audio& peer = both[i].second;
        if (peer.port == 0) {
            ADD_FAILURE() << "tshark found no audio";
            continue;
        }
        EXPECT_TRUE(ours.hasAudio);
        EXPECT_EQ(ours.media.port, peer.port);
        EXPECT_EQ(AddressText(ours.media), peer.address);
        EXPECT_EQ(ours.media.direction, peer.direction);
        for (const auto& [type, name] : peer.encodings) {
            const auto it = ours.media.payloads.find(type);
            EXPECT_EQ(it == ours.media.payloads.end() ? "(none)" : it->second.encodingName, name) << type;
        }
        for (const auto& [type, parameters] : peer.parameters) {
            const auto it = ours.media.payloads.find(type);
            EXPECT_EQ(it == ours.media.payloads.end() ? "(none)" : it->second.formatParameters, parameters)
                << type;
        }
        for (const auto& [type, record] : ours.media.payloads)
            EXPECT_NE(record.encodingName, "H264") << "the video section's map reached the audio";
    }
}

// Parties, Call-ID and CSeq of one message, ours beside tshark's.
void ExpectSameParties(const SIPMessage& ours, const std::vector<std::string>& peer)
{
    EXPECT_EQ(ours.callId, peer[kCallId]);
    EXPECT_EQ(ours.fromName, Unquoted(peer[kFromName]));
    EXPECT_EQ(ours.fromUser, peer[kFromUser]);
    EXPECT_EQ(ours.fromHost, peer[kFromHost]);
    EXPECT_EQ(ours.toName, Unquoted(peer[kToName]));
    EXPECT_EQ(ours.toUser, peer[kToUser]);
    EXPECT_EQ(ours.toHost, peer[kToHost]);
    EXPECT_EQ(std::to_string(ours.cseqNumber), peer[kSeq]);
    EXPECT_STREQ(SIPMessageName(ours.cseqMethod), peer[kMethod].c_str());
    EXPECT_EQ(ours.hasAudio ? std::to_string(ours.media.port) : "", peer[kPort]);
}

// A message of the given header lines after the request line, with kSdp as its body.
std::string WithHeaders(const std::string& headers)
{
    return "INVITE sip:201@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK2\r\n" + headers +
           "Content-Length: " + std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
}

TEST_F(SIPSDPTsharkTest, PartiesCallAndCSeqAgreeHoweverPeersWriteThem)
{
    const struct
    {
        const char* what;
        std::string headers;
    } cases[] = {
        {"header lines folded onto the next line",
         "From: \"Desk\"\r\n <sip:200@10.0.0.1>;tag=a1\r\nTo:\r\n\t<sip:201@10.0.0.1>\r\nCall-ID: f1\r\n"
         "CSeq: 1\r\n INVITE\r\nContent-Type:\r\n  application/sdp\r\n"},
        {"a telephone-subscriber user with ';' before '@'",
         "From: <sip:+4930123;phone-context=+49@pbx.example;user=phone>;tag=a1\r\n"
         "To: <sip:201@10.0.0.1>\r\nCall-ID: f2\r\nCSeq: 2 INVITE\r\nContent-Type: application/sdp\r\n"},
        {"a quoted display name with ';' and '<'",
         "From: \"Smith; John <Sales>\" <sip:200@10.0.0.1>;tag=a1\r\nTo: \"Desk;2\" <sip:201@10.0.0.1>\r\n"
         "Call-ID: f3\r\nCSeq: 3 INVITE\r\nContent-Type: application/sdp\r\n"},
        {"an IPv6 host with a port",
         "From: <sip:200@[2001:db8::5]:5060>;tag=a1\r\nTo: sip:201@[2001:db8::1]\r\nCall-ID: f4\r\n"
         "CSeq: 4 INVITE\r\nContent-Type: application/sdp\r\n"},
        {"a tab inside CSeq",
         "From: <sip:200@10.0.0.1>;tag=a1\r\nTo: <sip:201@10.0.0.1>\r\nCall-ID: f5\r\nCSeq: 5\tINVITE\r\n"
         "Content-Type: application/sdp\r\n"},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases)
        messages.push_back(WithHeaders(c.headers));
    const auto peer = tsharkfields::Rows(Capture(messages), kSipFields);
    ASSERT_EQ(peer.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_FALSE(peer[i][kFromUser].empty()) << "tshark found no From user";
        SIPMessage ours;
        ASSERT_TRUE(Decode_SIP(ours, reinterpret_cast<const uint8_t*>(messages[i].data()),
                               static_cast<int>(messages[i].size()), 1));
        ExpectSameParties(ours, peer[i]);
    }
}

// A peer that ends every line of its message with CR alone, the SDP's too: tshark reads its
// parties, call, CSeq and audio port, and so must we.
TEST_F(SIPSDPTsharkTest, HeaderLinesEndedByCRAloneReadAsTsharkReadsThem)
{
    const std::string reply = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK3\r\n"
                              "From: <sip:200@10.0.0.1>;tag=a1\r\nTo: \"Front\" <sip:201@10.0.0.1>;tag=b2\r\n"
                              "Call-ID: cr2\r\nCSeq: 9 INVITE\r\nContent-Type: application/sdp\r\n"
                              "Content-Length: " +
                              std::to_string(WithLineEnds(kSdp, "\r").size()) + "\r\n\r\n" + kSdp;
    const struct
    {
        const char* what;
        std::string message;
    } cases[] = {
        {"a request", WithLineEnds(Invite("application/sdp", WithLineEnds(kSdp, "\r")), "\r")},
        {"a reply", WithLineEnds(reply, "\r")},
        {"a header folded onto the next line",
         WithLineEnds(Replaced(Invite("application/sdp", WithLineEnds(kSdp, "\r")), "To: <sip:201",
                               "To:\r\n\t<sip:201"),
                      "\r")},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases)
        messages.push_back(c.message);
    const auto peer = tsharkfields::Rows(Capture(messages), kSipFields);
    ASSERT_EQ(peer.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(messages[i].find('\n'), std::string::npos);
        ASSERT_FALSE(peer[i][kToUser].empty()) << "tshark found no To user";
        ASSERT_FALSE(peer[i][kPort].empty()) << "tshark found no audio port";
        SIPMessage ours;
        ASSERT_TRUE(Decode_SIP(ours, reinterpret_cast<const uint8_t*>(messages[i].data()),
                               static_cast<int>(messages[i].size()), 1));
        ExpectSameParties(ours, peer[i]);
    }
}

// A line of blanks only within the header section is an empty fold, not its end; a stray bare
// CR in a message of CRLF lines, or a bare LF in one of CR lines, ends a line of its own.
// tshark reads on to the real empty line and reads every CR, LF and CRLF as a line end: the
// parties, the call, the CSeq and the SDP's audio port must be the same.
TEST_F(SIPSDPTsharkTest, StrayLineEndsAndLinesOfBlanksReadAsTsharkReadsThem)
{
    const std::string parties = "From: <sip:200@10.0.0.1>;tag=a1\r\nTo: \"Front\" <sip:201@10.0.0.1>\r\n";
    const std::string crOnly = WithLineEnds(Invite("application/sdp", WithLineEnds(kSdp, "\r")), "\r");
    const std::string kRecvOnly = Replaced(kSdp, "a=sendrecv\r\n", "a=recvonly");
    const struct
    {
        const char* what;
        std::string message;
        int direction = 0; // of the SDP's last line
    } cases[] = {
        {"a line of blanks before CSeq and Content-Type",
         WithHeaders(parties + "Call-ID: e1\r\n  \r\nCSeq: 6 INVITE\r\nContent-Type: application/sdp\r\n")},
        {"a line of one tab before Content-Type",
         WithHeaders(parties + "Call-ID: e2\r\nCSeq: 6 INVITE\r\n\t\r\nContent-Type: application/sdp\r\n")},
        {"a bare CR after Call-ID",
         WithHeaders("Call-ID: s1\r" + parties + "CSeq: 7 INVITE\r\nContent-Type: application/sdp\r\n")},
        {"a bare LF after Call-ID",
         WithHeaders("Call-ID: s2\n" + parties + "CSeq: 7 INVITE\r\nContent-Type: application/sdp\r\n")},
        {"a bare LF in a message of CR lines",
         Replaced(crOnly, "Call-ID: row@10.0.0.5\r", "Call-ID: row@10.0.0.5\n")},
        // The body's last line has no line end: a body read from a byte too early loses it.
        {"a request line ended by CR alone, the rest by CRLF",
         "INVITE sip:201@10.0.0.1 SIP/2.0\rVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK2\r\n" + parties +
             "Call-ID: s3\r\nCSeq: 8 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " +
             std::to_string(kRecvOnly.size()) + "\r\n\r\n" + kRecvOnly,
         1},
    };
    std::vector<std::string> messages;
    for (const auto& c : cases)
        messages.push_back(c.message);
    auto peer = tsharkfields::Rows(Capture(messages), kSipFields);
    ASSERT_EQ(peer.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_FALSE(peer[i][kFromUser].empty()) << "tshark found no From user";
        ASSERT_FALSE(peer[i][kPort].empty()) << "tshark found no audio port";
        // tshark keeps an empty fold in the value it folds into, as its escaped line end and
        // blanks ("\\r\\n  ", "\\r\\n\\t"); the value is the same without them.
        for (std::string& field : peer[i]) {
            const size_t fold = field.rfind("\\r\\n");
            if (fold == std::string::npos)
                continue;
            std::string rest = field.substr(fold + 4);
            for (size_t tab = rest.find("\\t"); tab != std::string::npos; tab = rest.find("\\t"))
                rest.erase(tab, 2);
            if (rest.find_first_not_of(' ') == std::string::npos)
                field.erase(fold);
        }
        SIPMessage ours;
        ASSERT_TRUE(Decode_SIP(ours, reinterpret_cast<const uint8_t*>(messages[i].data()),
                               static_cast<int>(messages[i].size()), 1));
        ExpectSameParties(ours, peer[i]);
        EXPECT_EQ(ours.media.direction, cases[i].direction) << "the SDP's last line was lost";
    }
}

// RFC 3261 lets blanks stand before a header's colon (HCOLON). tshark reads the message
// written without them; ours must read both forms as tshark reads that one.
TEST_F(SIPSDPTsharkTest, BlanksBeforeTheColonReadAsWithout)
{
    const std::string spaced = "From : <sip:200@10.0.0.1>;tag=a1\r\nTo\t: <sip:201@10.0.0.1>\r\n"
                               "Call-ID : b1\r\nCSeq  : 6 INVITE\r\nContent-Type : application/sdp\r\n";
    std::string plain = spaced;
    for (const char* blanks : {" :", "\t:", "  :"})
        for (size_t at = plain.find(blanks); at != std::string::npos; at = plain.find(blanks))
            plain.replace(at, std::strlen(blanks), ":");
    const auto peer = tsharkfields::Rows(Capture({WithHeaders(plain)}), kSipFields);
    ASSERT_EQ(peer.size(), 1u);
    ASSERT_EQ(peer[0][kCallId], "b1");
    for (const std::string& headers : {plain, spaced}) {
        SCOPED_TRACE(headers);
        const std::string text = WithHeaders(headers);
        SIPMessage ours;
        ASSERT_TRUE(Decode_SIP(ours, reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<int>(text.size()), 1));
        ExpectSameParties(ours, peer[0]);
    }
}

// tshark's "User Part" keeps a password that the URI carries; the user is what stands before
// it (RFC 3261 userinfo), and the password is never part of what we keep.
TEST_F(SIPSDPTsharkTest, PasswordOfAUriIsNoPartOfItsUser)
{
    const std::string text =
        WithHeaders("From: <sip:100:s3cret@10.0.0.1>;tag=a1\r\nTo: <sip:201@10.0.0.1>\r\n"
                    "Call-ID: p1\r\nCSeq: 7 INVITE\r\nContent-Type: application/sdp\r\n");
    auto peer = tsharkfields::Rows(Capture({text}), kSipFields);
    ASSERT_EQ(peer.size(), 1u);
    ASSERT_EQ(peer[0][kFromUser], "100:s3cret");
    peer[0][kFromUser] = "100";
    SIPMessage ours;
    ASSERT_TRUE(
        Decode_SIP(ours, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), 1));
    ExpectSameParties(ours, peer[0]);
    EXPECT_EQ(ours.fromUri, "sip:100@10.0.0.1");
}

// Bytes past Content-Length belong to no message (RFC 3261 18.3): an SDP after a length of
// 0 is no session, and lines after the counted body change nothing of it.
TEST_F(SIPSDPTsharkTest, ContentLengthEndsTheBody)
{
    const std::string head = std::string(kHeaders) + "Content-Type: application/sdp\r\n";
    const std::string counted = kSdp;
    const std::vector<std::string> messages = {
        head + "Content-Length: 0\r\n\r\n" + kSdp,
        head + "Content-Length: " + std::to_string(counted.size()) + "\r\n\r\n" + counted + "a=inactive\r\n",
        head + "l: " + std::to_string(counted.size()) + "\r\n\r\n" + counted + "m=audio 6000 RTP/AVP 0\r\n",
    };
    const auto both = Both(messages);
    ASSERT_EQ(both.size(), messages.size());
    EXPECT_EQ(both[0].second.port, 0) << "tshark found an SDP after Content-Length: 0";
    EXPECT_FALSE(both[0].first.hasAudio);
    EXPECT_EQ(both[0].first.media.port, 0);
    for (size_t i = 1; i < both.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(both[i].second.port, 44000);
        EXPECT_EQ(both[i].first.media.port, both[i].second.port);
        EXPECT_EQ(both[i].first.media.direction, both[i].second.direction);
    }
}

// The number of a tel URI as tshark's address shows it: after "tel:", before the parameters.
std::string TelNumber(const std::string& address)
{
    return address.rfind("tel:", 0) == 0 ? address.substr(4, address.find(';') - 4) : std::string();
}

// Carrier trunks and IMS cores name the parties with tel URIs (RFC 3966), with or without a
// display name and a phone context.
TEST_F(SIPSDPTsharkTest, TelUrisKeepTheNumberAndTheName)
{
    const char* const fields[] = {"sip.from.display.info", "sip.from.addr",        "sip.to.display.info",
                                  "sip.to.addr",           "sip.pai.display.info", "sip.pai.addr"};
    const std::string text =
        WithHeaders("From: \"Carrier Trunk\" <tel:+12015550199>;tag=a1\r\n"
                    "To: <tel:5550100;phone-context=+1201>\r\n"
                    "P-Asserted-Identity: \"Bob \\\"the\\\" Builder\" <tel:+12015550177;phone-context=+1>\r\n"
                    "Call-ID: tel1\r\nCSeq: 8 INVITE\r\nContent-Type: application/sdp\r\n");
    const auto peer = tsharkfields::Rows(Capture({text}), fields);
    ASSERT_EQ(peer.size(), 1u);
    SIPMessage ours;
    ASSERT_TRUE(
        Decode_SIP(ours, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), 1));
    const struct
    {
        const std::string &name, &uri, &user;
    } parties[] = {{ours.fromName, ours.fromUri, ours.fromUser},
                   {ours.toName, ours.toUri, ours.toUser},
                   {ours.paiName, ours.paiUri, ours.paiUser}};
    for (size_t i = 0; i < std::size(parties); ++i) {
        SCOPED_TRACE(fields[2 * i + 1]);
        const std::string& address = peer[0][2 * i + 1];
        ASSERT_FALSE(TelNumber(address).empty()) << "tshark read no tel URI";
        EXPECT_EQ(parties[i].user, TelNumber(address));
        EXPECT_EQ(parties[i].uri, address);
        EXPECT_EQ(parties[i].name, Unquoted(peer[0][2 * i]));
    }
    EXPECT_EQ(ours.paiName, "Bob \\\"the\\\" Builder"); // the quoted-pairs as written
}

// RFC 4475's valid message "intmeth": a method and URIs of unusual characters, and a display
// name whose quoted-pairs hold a BEL, a NUL and a DEL byte.
TEST_F(SIPSDPTsharkTest, NulInsideAHeaderHidesNoHeader)
{
    const std::string display("BEL:\\\x07 NUL:\\\0 DEL:\\\x7f", 17);
    const std::string text =
        "!interesting-Method0123456789_*+`.%indeed'~ "
        "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too.(doesn't-it)"
        "@example.com SIP/2.0\r\n"
        "Via: SIP/2.0/TCP host1.example.com;branch=z9hG4bK-.!%66*_+`'~\r\n"
        "To: \"" +
        display +
        "\" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>\r\n"
        "From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com>;fromParam''~+*_!.-%="
        "\"\xd1\x80\xd0\xb0\xd0\xb1\xd0\xbe\xd1\x82\xd0\xb0\xd1\x8e\xd1\x89\xd0\xb8\xd0\xb9\";tag=_token~1'+`"
        "*%!-.\r\n"
        "Call-ID: intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{\r\n"
        "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\r\n"
        "Max-Forwards: 255\r\n"
        "extensionHeader-!.%*+_`'~:\xef\xbb\xbf\xe5\xa4\xa7\xe5\x81\x9c\xe9\x9b\xbb\r\n"
        "Content-Length: 0\r\n\r\n";
    const auto peer = tsharkfields::Rows(Capture({text}), kSipFields);
    ASSERT_EQ(peer.size(), 1u);
    ASSERT_FALSE(peer[0][kCallId].empty()) << "tshark read no Call-ID";
    SIPMessage ours;
    ASSERT_TRUE(
        Decode_SIP(ours, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), 1));
    EXPECT_EQ(ours.callId, peer[0][kCallId]);
    // tshark's display name keeps the blank that parts the tokens from '<'.
    EXPECT_EQ(ours.fromName, TrimChars(" ", peer[0][kFromName]));
    EXPECT_EQ(ours.fromUser, peer[0][kFromUser]);
    EXPECT_EQ(ours.fromHost, peer[0][kFromHost]);
    EXPECT_EQ(ours.toUser, peer[0][kToUser]);
    EXPECT_EQ(ours.toHost, peer[0][kToHost]);
    EXPECT_EQ(std::to_string(ours.cseqNumber), peer[0][kSeq]);
    // tshark prints a field up to its NUL; the name is kept whole, its quoted-pairs raw.
    EXPECT_EQ(ours.toName, display);
}

TEST_F(SIPSDPTsharkTest, RtpMapRecordsAgree)
{
    // A direction before the first map, and an encoding name with a hyphen.
    const std::string sdp = "v=0\r\no=- 9 9 IN IP4 10.0.0.5\r\ns=-\r\nc=IN IP4 10.0.0.5\r\nt=0 0\r\n"
                            "m=audio 44000 RTP/AVP 0 18 101\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n"
                            "a=ptime:20\r\na=rtpmap:18 G729/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                            "a=fmtp:101 0-15\r\n";
    // Lines ended by CRLF, by LF, or by CR alone.
    const std::string forms[] = {sdp, WithLineEnds(sdp, "\n"), WithLineEnds(sdp, "\r")};
    std::vector<std::string> messages;
    for (const std::string& form : forms)
        messages.push_back(Invite("application/sdp", form));
    const auto both = Both(messages);
    ASSERT_EQ(both.size(), std::size(forms));
    for (size_t i = 0; i < both.size(); ++i) {
        SCOPED_TRACE(i);
        const Audio& peer = both[i].second;
        ASSERT_EQ(peer.encodings.size(), 3u);
        std::list<SDPRtpMap> maps;
        ASSERT_TRUE(ParseSDPRtpMaps(forms[i], maps));
        std::map<int, std::string> ours;
        for (const SDPRtpMap& r : maps) {
            ours[static_cast<int>(r.payloadType)] = r.encodingName;
            EXPECT_EQ(r.clockRate, 8000u);
        }
        EXPECT_EQ(ours, peer.encodings);
        std::list<SDPMedia> media;
        ASSERT_TRUE(ParseSDPMedia(forms[i], media));
        EXPECT_EQ(media.front().port, peer.port);
    }
}

} // namespace
