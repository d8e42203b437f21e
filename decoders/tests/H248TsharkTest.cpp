// The H.248 reader against tshark's MEGACO dissector: every example message the reader
// accepts is wrapped in UDP by text2pcap, and both must agree on the transaction, its
// contexts and the terminations with the commands that acted on them.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "decoders/DecodeRecord.h"
#include "decoders/DecoderLog.h"
#include "decoders/H248TextParser.h"
#include "decoders/SessionMedia.h"
#include "decoders/tests/H248Fixture.h"
#include "decoders/tests/TsharkFields.h"
#include "tests/support/TempTree.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// One frame as tshark reads it.
struct Dissected
{
    std::string transactionId, kind, mId;
    std::set<std::string> contexts;
    std::set<std::pair<std::string, std::string>> commands; // (termination, command)
    std::vector<std::string> commandNames;
    std::multiset<std::string> sdpPorts; // of every Local and Remote session description
    std::multiset<std::string> errorCodes;
};

// A command name as this reader spells it; the dissector shows it as written.
std::string CommandAsWritten(const std::string& name)
{
    static const char* const names[] = {"Add",    "Subtract",      "Move",       "Modify",
                                        "Notify", "ServiceChange", "AuditValue", "AuditCapability"};
    for (const char* known : names) {
        if (strcasecmp(known, name.c_str()) == 0)
            return known;
    }
    return name;
}

std::map<int, Dissected> Dissect(const std::string& pcap)
{
    const std::string out =
        tsharkfields::Output("tshark -r '" + pcap +
                             "' -T fields -e frame.number -e megaco.transid -e megaco.transaction"
                             " -e megaco.mId -e megaco.context -e megaco.termid -e megaco.command"
                             " -e sdp.media.port -e megaco.error_code 2>/dev/null");
    std::map<int, Dissected> frames;
    for (const auto& line : Split(out, '\n')) {
        auto f = Split(line, '\t');
        f.resize(9);
        Dissected d{f[1], f[2], f[3], {}, {}, Split(f[6], ','), {}, {}};
        for (auto& name : d.commandNames)
            name = CommandAsWritten(name);
        for (const auto& port : Split(f[7], ','))
            d.sdpPorts.insert(port);
        for (const auto& c : Split(f[4], ','))
            d.contexts.insert(c);
        for (const auto& code : Split(f[8], ','))
            d.errorCodes.insert(code);
        const auto terms = Split(f[5], ',');
        for (size_t i = 0; i < terms.size() && i < d.commandNames.size(); ++i) {
            d.commands.insert({terms[i], d.commandNames[i]});
        }
        frames[std::atoi(f[0].c_str())] = d;
    }
    return frames;
}

// This reader's IDs as the dissector shows them.
std::string ContextAsShown(const std::string& id)
{
    if (id == "-")
        return "0";
    if (id == "$")
        return "4294967294";
    if (id == "*")
        return "4294967295";
    return id;
}

std::string TerminationAsShown(const std::string& id)
{
    if (id == "$")
        return "WildCard any";
    if (id == "*")
        return "WildCard all";
    return id;
}

std::string KindAsShown(int kind)
{
    static const char* const names[] = {"", "Add", "Subtract", "Move", "Modify", "Notify", "ServiceChange"};
    return kind >= 0 && kind <= 6 ? names[kind] : "?";
}

// The dissector names an item by its leading token and reads "Pending" as "P", the short
// form of "Reply".
std::string TypeAsShown(int type)
{
    static const char* const names[] = {"", "Request", "Reply", "TransactionResponseAck", "Reply"};
    return type >= 1 && type <= 4 ? names[type] : "?";
}

std::string Unbracketed(std::string mId)
{
    for (char c : {'[', ']', '<', '>'})
        std::erase(mId, c);
    return mId;
}

// One message as a UDP datagram of text2pcap's hex dump.
void WriteHexDump(std::ofstream& hex, const std::string& text)
{
    for (size_t off = 0; off < text.size(); off += 16) {
        char line[24];
        std::snprintf(line, sizeof line, "%06zx", off);
        hex << line;
        for (size_t i = off; i < off + 16 && i < text.size(); ++i) {
            std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(text[i]));
            hex << line;
        }
        hex << "\n";
    }
    hex << "\n";
}

// The messages as a capture, one UDP datagram each with MEGACO's port on both sides, written
// at base with ".pcap" (its hex dump with ".hex"): the capture's path, empty when text2pcap failed.
std::string WriteCapture(const std::vector<std::string>& texts, const std::filesystem::path& base)
{
    const std::string dump = base.string() + ".hex", pcap = base.string() + ".pcap";
    std::ofstream hex(dump);
    for (const std::string& text : texts)
        WriteHexDump(hex, text);
    hex.close();
    const bool written = std::system(("text2pcap -q -u 2944,2944 -4 192.0.2.1,192.0.2.2 '" + dump + "' '" +
                                      pcap + "' >/dev/null 2>&1")
                                         .c_str()) == 0;
    return written ? pcap : std::string();
}

bool HaveTools()
{
    return std::system("tshark -v >/dev/null 2>&1 && text2pcap -v >/dev/null 2>&1") == 0;
}

} // namespace

TEST(H248Tshark, AcceptedExamplesAgreeWithTheMegacoDissector)
{
    if (!HaveTools())
        GTEST_SKIP() << "tshark/text2pcap are not installed";
    DecoderLogger().SetEnabled(false);
    TempTree tree;
    const auto messages = LoadMegacoFixture();

    // Each accepted message, with the reader's one item, becomes one UDP datagram on 2944.
    std::vector<std::pair<std::string, std::shared_ptr<H248Command>>> accepted;
    std::vector<std::string> mIds;
    std::vector<std::string> texts;
    for (const auto& m : messages) {
        H248TextParser p;
        if (!p.Parse(m.text.data(), static_cast<int>(m.text.size())))
            continue;
        ASSERT_EQ(p.commands.size(), 1u) << m.name;
        accepted.push_back({m.name, p.commands[0]});
        mIds.push_back(p.mId);
        texts.push_back(m.text);
    }
    // Every example is read, 3-modify-idle with its COMMA before a closing brace as tshark
    // reads it. Keywords in lower case, time-stamped and parenthesised events, empty Signals
    // and "|" digit maps are all read.
    ASSERT_EQ(accepted.size(), messages.size());
    const std::string pcap = WriteCapture(texts, tree / "megaco");
    ASSERT_FALSE(pcap.empty());
    const auto frames = Dissect(pcap);
    ASSERT_EQ(frames.size(), accepted.size());

    for (size_t i = 0; i < accepted.size(); ++i) {
        const auto& [name, command] = accepted[i];
        SCOPED_TRACE(name);
        const Dissected& d = frames.at(static_cast<int>(i) + 1);
        EXPECT_EQ(d.kind, TypeAsShown(command->type));
        EXPECT_EQ(Unbracketed(d.mId), mIds[i]);
        // An acknowledgement keeps no ID here; the dissector shows the first one acknowledged.
        if (command->type != H248Command::kResponseAck) {
            EXPECT_EQ(d.transactionId, std::to_string(command->transactionId));
        }

        std::set<std::string> contexts;
        std::set<std::pair<std::string, std::string>> commands;
        std::multiset<std::string> sdpPorts;
        for (const auto& [cid, ctx] : command->contexts) {
            contexts.insert(ContextAsShown(cid));
            for (const auto& [tid, t] : ctx->terminations) {
                commands.insert({TerminationAsShown(tid), KindAsShown(t->kind)});
                for (const auto& [sid, stream] : t->streams) {
                    for (const std::string* sdp : {&stream->local, &stream->remote}) {
                        SessionMedia media;
                        media.FromSDP(*sdp);
                        if (media.port != 0)
                            sdpPorts.insert(std::to_string(media.port));
                    }
                }
            }
        }
        // The session descriptions both read, down to their audio ports.
        if (!d.sdpPorts.empty() && d.sdpPorts != std::multiset<std::string>{""}) {
            EXPECT_EQ(sdpPorts, d.sdpPorts);
        }
        if (command->contexts.empty()) {
            EXPECT_TRUE(d.contexts.empty() || d.contexts == std::set<std::string>{""});
        } else {
            EXPECT_EQ(contexts, d.contexts);
        }
        // Every termination kept here is one the dissector shows with the same command; the
        // only ones it shows beyond them are those no termination is kept for: audits.
        for (const auto& pair : commands)
            EXPECT_TRUE(d.commands.count(pair)) << pair.first << " " << pair.second;
        for (const auto& [term, name] : d.commands) {
            if (commands.count({term, name}))
                continue;
            const bool audit = name == "AuditValue" || name == "AuditCapability";
            EXPECT_TRUE(audit) << "only the dissector shows " << term << " " << name;
        }
    }
}

namespace {

// Replies and requests as media gateways and call agents write them, lines ended by CRLF.
struct PeerMessage
{
    const char* name;
    const char* text;
};

const PeerMessage kPeerMessages[] = {
    {"error in one command of a reply", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10003 {
    Context = 2000 {
        Add = A4444,
        Add = A4445 {
            Media {
                Stream = 1 {
                    Local {
v=0
o=- 2890844526 2890842807 IN IP4 124.124.124.222
s=-
t=0 0
c=IN IP4 124.124.124.222
m=audio 2222 RTP/AVP 4
a=ptime:30
}
                }
            }
        },
        Modify = A5555 { Error = 422 { "Syntax Error in Action" } }
    }
}
)"},
    {"error in a compact reply", R"(!/1 [124.124.124.222]:55555
P=10004{C=2001{A=A4446,A=A4447{M{ST=1{L{
v=0
o=- 2890844527 2890842808 IN IP4 124.124.124.222
s=-
t=0 0
c=IN IP4 124.124.124.222
m=audio 2224 RTP/AVP 0
}}}},MF=A5556{ER=431{"No such termination in context"}}}}
)"},
    {"event buffer in a reply", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10005 {
    Context = 2002 {
        Add = A4448 { EventBuffer { al/of } },
        Add = A4449 {
            Media { Stream = 1 { Local {
v=0
o=- 2890844528 2890842809 IN IP4 124.124.124.222
s=-
t=0 0
c=IN IP4 124.124.124.222
m=audio 2226 RTP/AVP 8
} } }
        }
    }
}
)"},
    {"event buffer in a request", R"(MEGACO/1 [123.123.123.4]:55555
Transaction = 10006 {
    Context = 2002 {
        Modify = A4448 {
            EventBuffer { al/of },
            Events = 2223 { al/on }
        }
    }
}
)"},
    {"MTP mId", R"(MEGACO/1 MTP{0A1B2C}
Reply = 10007 {
    Context = 2003 { Add = A4450 }
}
)"},
    {"version-2 statistics of a stream", R"(MEGACO/2 [124.124.124.222]:55555
Reply = 10008 {
    Context = 2000 {
        Subtract = A4445 {
            Media {
                Stream = 1 {
                    Statistics { rtp/ps=1245, nt/os=62345, rtp/pr=780, nt/or=45123, rtp/pl=10, rtp/jit=27 }
                }
            }
        },
        Subtract = A4444 { Statistics { nt/dur=22000 } }
    }
}
)"},
    {"Notify reply", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10009 {
    Context = 2000 { Notify = A4444 }
}
)"},
};

// The text with its lines ended by the given line end.
std::string WithLineEnd(const std::string& text, const char* end)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string(end) : std::string(1, c);
    return out;
}

std::string WithCrlf(const std::string& text)
{
    return WithLineEnd(text, "\r\n");
}

// An MTP mId is shown with its keyword and braces; this reader keeps the hex digits.
std::string MIdAsRead(const std::string& shown)
{
    if (shown.rfind("MTP{", 0) == 0 && shown.back() == '}')
        return shown.substr(4, shown.size() - 5);
    return Unbracketed(shown);
}

} // namespace

TEST(H248Tshark, PeerMessagesAgreeCommandByCommand)
{
    if (!HaveTools())
        GTEST_SKIP() << "tshark/text2pcap are not installed";
    DecoderLogger().SetEnabled(false);
    TempTree tree;
    std::vector<std::string> texts;
    for (const PeerMessage& m : kPeerMessages)
        texts.push_back(WithCrlf(m.text));
    const std::string pcap = WriteCapture(texts, tree / "peers");
    ASSERT_FALSE(pcap.empty());
    const auto frames = Dissect(pcap);
    ASSERT_EQ(frames.size(), std::size(kPeerMessages));

    for (size_t i = 0; i < std::size(kPeerMessages); ++i) {
        SCOPED_TRACE(kPeerMessages[i].name);
        const std::string text = WithCrlf(kPeerMessages[i].text);
        const Dissected& d = frames.at(static_cast<int>(i) + 1);
        H248TextParser p;
        // A message refused here is one failure of its own; the others are still compared.
        const bool read = p.Parse(text.data(), static_cast<int>(text.size()));
        EXPECT_TRUE(read);
        EXPECT_EQ(p.commands.size(), 1u);
        if (!read || p.commands.size() != 1)
            continue;
        const H248Command& command = *p.commands[0];
        EXPECT_EQ(d.transactionId, std::to_string(command.transactionId));
        EXPECT_EQ(MIdAsRead(d.mId), p.mId);

        // The same commands on the same terminations, the same audio ports in the gateway's
        // session descriptions, and each command's error with it.
        std::set<std::pair<std::string, std::string>> commands;
        std::multiset<std::string> sdpPorts, errorCodes;
        for (const auto& [cid, ctx] : command.contexts) {
            for (const auto& [tid, t] : ctx->terminations) {
                commands.insert({TerminationAsShown(tid), KindAsShown(t->kind)});
                if (t->errorCode != 0)
                    errorCodes.insert(std::to_string(t->errorCode));
                for (const auto& [sid, stream] : t->streams) {
                    SessionMedia media;
                    media.FromSDP(stream->local);
                    if (media.port != 0)
                        sdpPorts.insert(std::to_string(media.port));
                }
            }
        }
        EXPECT_EQ(commands, d.commands);
        if (d.sdpPorts != std::multiset<std::string>{""}) {
            EXPECT_EQ(sdpPorts, d.sdpPorts);
        } else {
            EXPECT_TRUE(sdpPorts.empty());
        }
        if (d.errorCodes != std::multiset<std::string>{""}) {
            EXPECT_EQ(errorCodes, d.errorCodes);
        } else {
            EXPECT_TRUE(errorCodes.empty());
        }
    }
}

namespace {

// Replies whose streams carry more than the call's audio, as gateways write them.
const PeerMessage kMediaReplies[] = {
    {"a closing brace indented by one blank", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10010 { Context = 2004 { Add = A4460 { Media { Stream = 1 { Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2230 RTP/AVP 0
 } } } } } }
)"},
    {"a closing brace indented by two blanks", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10011 { Context = 2005 { Add = A4461 { Media { Stream = 1 { Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2232 RTP/AVP 8
  } } } } } }
)"},
    {"audio on stream 1, video on stream 2", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10012 { Context = 2006 { Add = A4462 { Media {
    Stream = 1 { Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2234 RTP/AVP 0
} },
    Stream = 2 { Local {
v=0
c=IN IP4 124.124.124.222
m=video 2236 RTP/AVP 96
} } } } } }
)"},
    {"a comma after the last item of each list", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10014 { Context = 2008 { Add = A4464 { Media { Stream = 1 { Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2240 RTP/AVP 0
} }, }, }, }, }
)"},
    {"a comma after a mode and after a Local, blanks before the brace", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10015 { Context = 2009 { Add = A4465 { Media { Stream = 1 {
    LocalControl { Mode = SendReceive , } ,
    Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2242 RTP/AVP 8
} ,
    } } } } }
)"},
    // tshark reads a comma right after an opening brace, but after the brace of a command (there
    // it reads no session description) and after the brace of a Local (where the comma would
    // begin the session description).
    {"a comma right after the brace of the Reply", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10020 {, Context = 2010 { Add = A4470 { Media { Stream = 1 { LocalControl { Mode = SendReceive }, Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2250 RTP/AVP 0
} } } } } }
)"},
    {"a comma right after the brace of the Context", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10021 { Context = 2011 {, Add = A4471 { Media { Stream = 1 { LocalControl { Mode = SendReceive }, Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2251 RTP/AVP 0
} } } } } }
)"},
    {"a comma right after the brace of the Media", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10023 { Context = 2013 { Add = A4473 { Media {, Stream = 1 { LocalControl { Mode = SendReceive }, Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2253 RTP/AVP 0
} } } } } }
)"},
    {"a comma right after the brace of the Stream", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10024 { Context = 2014 { Add = A4474 { Media { Stream = 1 {, LocalControl { Mode = SendReceive }, Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2254 RTP/AVP 0
} } } } } }
)"},
    {"a comma right after the brace of the LocalControl", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10025 { Context = 2015 { Add = A4475 { Media { Stream = 1 { LocalControl {, Mode = SendReceive }, Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2255 RTP/AVP 0
} } } } } }
)"},
    {"a TDM termination after the RTP one", R"(MEGACO/1 [124.124.124.222]:55555
Reply = 10013 { Context = 2007 {
    Add = A4463 { Media { Stream = 1 { Local {
v=0
c=IN IP4 124.124.124.222
m=audio 2238 RTP/AVP 4
} } } },
    Add = TDM/7 { Media { Stream = 1 { Local {
v=0
m=audio 0 RTP/AVP 0
} } } } } }
)"},
};

// The audio port tshark reads last in a frame: the media types and ports of its SDP, in order.
std::string LastAudioPort(const std::string& media, const std::string& ports)
{
    const auto kinds = Split(media, ','), numbers = Split(ports, ',');
    std::string port;
    for (size_t i = 0; i < kinds.size() && i < numbers.size(); ++i) {
        if (kinds[i] == "audio" && numbers[i] != "0")
            port = numbers[i];
    }
    return port;
}

} // namespace

// The record handed on holds the port of the call's audio that tshark reads, whatever other
// streams and terminations the reply describes after it, and whichever line end the gateway
// writes: CRLF, LF, or CR alone, which the text grammar allows as well (EOL = CR [LF] / LF).
TEST(H248Tshark, TheRecordKeepsTheAudioPortTheDissectorReads)
{
    if (!HaveTools())
        GTEST_SKIP() << "tshark/text2pcap are not installed";
    DecoderLogger().SetEnabled(false);
    TempTree tree;
    std::vector<std::string> texts, names;
    for (const char* end : {"\r\n", "\n", "\r"}) {
        for (const PeerMessage& m : kMediaReplies) {
            texts.push_back(WithLineEnd(m.text, end));
            names.push_back(std::string(m.name) + (end[0] == '\n' ? ", LF" : end[1] ? ", CRLF" : ", CR"));
        }
    }
    const std::string pcap = WriteCapture(texts, tree / "media");
    ASSERT_FALSE(pcap.empty());
    const auto rows =
        Split(tsharkfields::Output("tshark -r '" + pcap +
                                   "' -T fields -e sdp.media.media -e sdp.media.port 2>/dev/null"),
              '\n');
    ASSERT_EQ(rows.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto fields = Split(rows[i], '\t');
        fields.resize(2);
        const std::string peer = LastAudioPort(fields[0], fields[1]);
        ASSERT_FALSE(peer.empty()) << "tshark read no audio port";
        H248TextParser p;
        ASSERT_TRUE(p.Parse(texts[i].data(), static_cast<int>(texts[i].size())));
        DecodeRecord record;
        for (const auto& command : p.commands)
            command->UpdateSessionMedia(record);
        EXPECT_EQ(std::to_string(record.media.port), peer);
    }
}
