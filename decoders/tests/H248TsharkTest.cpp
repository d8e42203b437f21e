// The H.248 reader against tshark's MEGACO dissector: every example message the reader
// accepts is wrapped in UDP by text2pcap, and both must agree on the transaction, its
// contexts and the terminations with the commands that acted on them.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "decoders/DecoderLog.h"
#include "decoders/H248TextParser.h"
#include "decoders/SessionMedia.h"
#include "decoders/tests/H248Fixture.h"
#include "tests/support/TempTree.h"

namespace {

std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        pclose(f);
    }
    return out;
}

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
    const std::string out = RunCommand("tshark -r '" + pcap +
                                       "' -T fields -e frame.number -e megaco.transid -e megaco.transaction"
                                       " -e megaco.mId -e megaco.context -e megaco.termid -e megaco.command"
                                       " -e sdp.media.port 2>/dev/null");
    std::map<int, Dissected> frames;
    for (const auto& line : Split(out, '\n')) {
        auto f = Split(line, '\t');
        f.resize(8);
        Dissected d{f[1], f[2], f[3], {}, {}, Split(f[6], ','), {}};
        for (auto& name : d.commandNames)
            name = CommandAsWritten(name);
        for (const auto& port : Split(f[7], ','))
            d.sdpPorts.insert(port);
        for (const auto& c : Split(f[4], ','))
            d.contexts.insert(c);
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
    std::ofstream hex(tree / "megaco.hex");
    for (const auto& m : messages) {
        H248TextParser p;
        if (!p.Parse(m.text.data(), static_cast<int>(m.text.size())))
            continue;
        ASSERT_EQ(p.commands.size(), 1u) << m.name;
        accepted.push_back({m.name, p.commands[0]});
        mIds.push_back(p.mId);
        for (size_t off = 0; off < m.text.size(); off += 16) {
            char line[24];
            std::snprintf(line, sizeof line, "%06zx", off);
            hex << line;
            for (size_t i = off; i < off + 16 && i < m.text.size(); ++i) {
                std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(m.text[i]));
                hex << line;
            }
            hex << "\n";
        }
        hex << "\n";
    }
    hex.close();
    // Every example is read but one: 3-modify-idle has a COMMA before a closing brace, which
    // the grammar does not allow. Keywords in lower case, time-stamped and parenthesised
    // events, empty Signals and "|" digit maps are all read.
    ASSERT_EQ(accepted.size(), messages.size() - 1);
    const std::string pcap = (tree / "megaco.pcap").string();
    ASSERT_EQ(std::system(("text2pcap -q -u 2944,2944 -4 192.0.2.1,192.0.2.2 '" +
                           (tree / "megaco.hex").string() + "' '" + pcap + "' >/dev/null 2>&1")
                              .c_str()),
              0);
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
        // only ones it shows beyond them are those no termination is kept for: audits, and
        // a Notify reply without braces.
        for (const auto& pair : commands)
            EXPECT_TRUE(d.commands.count(pair)) << pair.first << " " << pair.second;
        for (const auto& [term, name] : d.commands) {
            if (commands.count({term, name}))
                continue;
            const bool audit = name == "AuditValue" || name == "AuditCapability";
            const bool bareNotifyReply = name == "Notify" && command->type == H248Command::kReply;
            EXPECT_TRUE(audit || bareNotifyReply) << "only the dissector shows " << term << " " << name;
        }
    }
}
