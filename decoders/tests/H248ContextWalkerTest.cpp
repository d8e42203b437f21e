// The walk from a parsed H.248 command to the packet's session media.
#include <gtest/gtest.h>

#include "decoders/DecodeRecord.h"
#include "decoders/DecoderLog.h"
#include "decoders/H248TextParser.h"
#include "decoders/tests/DecoderLogCapture.h"
#include "decoders/tests/H248Fixture.h"

namespace {

// Checks which Local SDP UpdateSessionMedia copies from commands parsed out of MEGACO text into a
// DecodeRecord's media. ParseOne prefixes a message header, runs H248TextParser and returns the
// single command, or null when parsing fails or yields any other number of commands. Stream builds
// an Add whose stream 1 carries the given SDP as its Local text. The tests cover commands that
// must leave a marked record untouched, which of several Local audio offers wins by key order, and
// a gateway reply taken from the fixture. They also cover an SDP host name and indented closing
// braces under each line-end style.
std::shared_ptr<H248Command> ParseOne(const std::string& body)
{
    const std::string text = "MEGACO/1 [10.0.0.1]:2944\n" + body;
    H248TextParser p;
    if (!p.Parse(text.data(), static_cast<int>(text.size())) || p.commands.size() != 1)
        return nullptr;
    return p.commands[0];
}

std::string Stream(const char* id, const char* sdp)
{
    // The SDP is placed between "Local { " and "}", so it must bring its own final line end, as
    // the constants below do.
    return std::string("Add = ") + id + " { Media { Stream = 1 { Local { " + sdp + "} } } }";
}

// A record whose media carries a mark, so that any change shows.
DecodeRecord Marked()
{
    DecodeRecord r;
    // No SDP in these tests uses port 7777 or payload type 99, so a record still holding them was
    // not written by the walk.
    r.media.port = 7777;
    r.media.payloadType = 99;
    return r;
}

// Two audio offers that differ in address, port and payload type, so the port alone tells which
// one the walk copied.
constexpr const char* kSdp2222 = "v=0\nc=IN IP4 10.1.1.2\nm=audio 2222 RTP/AVP 8\n";
constexpr const char* kSdp1111 = "v=0\nc=IN IP4 10.1.1.3\nm=audio 1111 RTP/AVP 0\n";

} // namespace

TEST(H248ContextWalker, OnlyRepliesWithLocalTextOfANamedTerminationCount)
{
    // Each body fails one condition: a request rather than a reply, a Pending, an ack, SDP only
    // under Remote, terminations named only by the wildcards '*' and '$', and an Add with no media
    // descriptor.
    const std::string unchanged[] = {
        "Transaction = 1 { Context = 1 { " + Stream("A1", kSdp2222) + " } }",
        "Pending = 1 { }",
        "TransactionResponseAck { 1 }",
        "Reply = 1 { Context = 1 { Add = A1 { Media { Stream = 1 { Remote { v=0\nm=audio 5 RTP/AVP 0\n} } } "
        "} } }",
        "Reply = 1 { Context = 1 { " + Stream("*", kSdp2222) + ", " + Stream("$", kSdp1111) + " } }",
        "Reply = 1 { Context = 1 { Add = A1 } }",
    };
    for (const auto& body : unchanged) {
        auto c = ParseOne(body);
        ASSERT_TRUE(c) << body;
        DecodeRecord r = Marked();
        // The next test expects false as well, even though the port changes there, so only the
        // unchanged fields show that nothing was copied.
        EXPECT_FALSE(c->UpdateSessionMedia(r));
        EXPECT_EQ(r.media.port, 7777) << body;
        EXPECT_EQ(r.media.payloadType, 99) << body;
    }
}

TEST(H248ContextWalker, TheLastLocalAudioInKeyOrderWins)
{
    // Each case writes several Local audio offers and gives the port that must remain: the walk
    // goes through contexts, terminations and streams in key order, and the offer met last
    // decides. The TDM case shows that an offer with port 0 and no connection line does not
    // displace an earlier one.
    struct Case
    {
        std::string body;
        int port;
    } cases[] = {
        // A4445 sorts after A4444 whatever the order written.
        {"Reply = 1 { Context = 1 { " + Stream("A4445", kSdp1111) + ", " + Stream("A4444", kSdp2222) + " } }",
         1111},
        // Context "9" sorts after "10".
        {"Reply = 1 { Context = 9 { " + Stream("A", kSdp2222) + " }, Context = 10 { " +
             Stream("B", kSdp1111) + " } }",
         2222},
        {"Reply = 1 { Context = - { " + Stream("ROOT", kSdp1111) + " } }", 1111},
        // Stream 2 is walked after stream 1.
        {"Reply = 1 { Context = 1 { Add = A { Media { Stream = 2 { Local { " + std::string(kSdp1111) +
             "} }, Stream = 1 { Local { " + kSdp2222 + "} } } } } }",
         1111},
        // Video on stream 2 and a TDM side without audio keep the audio of stream 1.
        {"Reply = 1 { Context = 1 { Add = A { Media { Stream = 1 { Local { " + std::string(kSdp2222) +
             "} }, Stream = 2 { Local { v=0\nm=video 3334 RTP/AVP 96\n} } } }, " +
             Stream("TDM/1", "v=0\nm=audio 0 RTP/AVP 0\n") + " } }",
         2222},
    };
    for (const auto& c : cases) {
        auto command = ParseOne(c.body);
        ASSERT_TRUE(command) << c.body;
        DecodeRecord r;
        EXPECT_FALSE(command->UpdateSessionMedia(r));
        EXPECT_EQ(r.media.port, c.port) << c.body;
    }
}

TEST(H248ContextWalker, TheGatewaysAnswerBecomesTheSessionMedia)
{
    // The fixture holds a sequence of captured MEGACO messages; the size check comes first so that
    // indexing entry 11 cannot run past the end.
    const auto messages = LoadMegacoFixture();
    ASSERT_GT(messages.size(), 11u);
    const std::string& reply = messages[11].text; // the gateway's answer to the Add
    H248TextParser p;
    ASSERT_TRUE(p.Parse(reply.data(), static_cast<int>(reply.size())));
    DecodeRecord r;
    // Every command of the message is walked into the same record, so an offer from a later
    // command would replace an earlier one.
    for (const auto& c : p.commands)
        c->UpdateSessionMedia(r);
    EXPECT_EQ(r.media.port, 2222);
    EXPECT_EQ(r.media.payloadType, 4);
    EXPECT_EQ(r.media.packetTime, 30);
    // Family 1 with four octets is the IPv4 form that the c= line gives, and flags are expected to
    // remain 0 after this answer.
    EXPECT_EQ(r.media.addressFamily, 1);
    EXPECT_EQ(r.media.address, (std::array<int, 4>{124, 124, 124, 222}));
    EXPECT_EQ(r.media.direction, 1); // a=recvonly
    EXPECT_EQ(r.flags, 0u);
}

TEST(H248ContextWalker, HostNamesInTheSdpAreNotLookedUp)
{
    // localhost is a name, not a dotted address: the port is still taken, but the family stays 0
    // and the address all zeros.
    auto c = ParseOne("Reply = 1 { Context = 1 { " +
                      Stream("A1", "v=0\nc=IN IP4 localhost\nm=audio 4000 RTP/AVP 0\n") + " } }");
    ASSERT_TRUE(c);
    DecodeRecord r;
    c->UpdateSessionMedia(r);
    EXPECT_EQ(r.media.port, 4000);
    EXPECT_EQ(r.media.addressFamily, 0);
    EXPECT_EQ(r.media.address, (std::array<int, 4>{}));
}

// Gateways indent the brace that closes a Local as they indent the descriptors around it: the
// blanks before it are no SDP line, so the walk logs no error made of them and keeps the port.
TEST(H248ContextWalker, AnIndentedClosingBraceIsNoMalformedSdpLine)
{
    // Every setting lookup answers with an empty string while the loops run, and the source is
    // cleared again after them.
    SetDecoderSettingSource([](const std::string&) { return std::string(); });
    // Three line-end styles times six indents of blanks and tabs give eighteen cases.
    for (const char* end : {"\r\n", "\n", "\r"}) {
        for (const char* indent : {" ", "  ", "\t", "                    ", "\t  \t", "   \t"}) {
            // end[1] is nonzero only for "\r\n", which is named CRLF; otherwise the first
            // character tells LF from CR.
            SCOPED_TRACE(testing::Message() << "indent '" << indent << "', line end "
                                            << (end[1]           ? "CRLF"
                                                : end[0] == '\n' ? "LF"
                                                                 : "CR"));
            // The indent comes last in the SDP, right before the closing brace, so it forms a
            // would-be line made only of blanks or tabs.
            const std::string sdp = std::string("v=0") + end + "c=IN IP4 10.1.1.2" + end +
                                    "m=audio 2222 RTP/AVP 8" + end + indent;
            DecoderLogCapture log;
            auto c = ParseOne("Reply = 1 { Context = 1 { Add = A1 { Media { Stream = 1 { Local {" +
                              std::string(end) + sdp + "}" + end + "} } } } }");
            ASSERT_TRUE(c);
            DecodeRecord r = Marked();
            c->UpdateSessionMedia(r);
            EXPECT_EQ(r.media.port, 2222);
            // No error line may appear, yet the m= line must be logged as an SDP line, which shows
            // the offer itself was still parsed.
            EXPECT_FALSE(log.Has("*** ERROR ***")) << log.Text();
            EXPECT_TRUE(log.Has(" SDP: 'm=audio 2222 RTP/AVP 8'\n")) << log.Text();
        }
    }
    SetDecoderSettingSource(nullptr);
}
