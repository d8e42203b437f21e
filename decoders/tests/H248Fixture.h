#pragma once
// The MEGACO example messages of decoders/tests/data/megaco_call_flow.txt (a residential
// call flow written after RFC 3525's examples, then short forms and other item kinds), and a
// one-line picture of a parsed command for comparing whole models.
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "decoders/H248Command.h"

struct FixtureMessage
{
    std::string name;
    std::string text;
};

inline std::vector<FixtureMessage> LoadMegacoFixture()
{
    std::ifstream in(ZYR_SOURCE_DIR "/decoders/tests/data/megaco_call_flow.txt", std::ios::binary);
    std::vector<FixtureMessage> messages;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#### ", 0) == 0) {
            messages.push_back({line.substr(5), {}});
        } else if (!messages.empty()) {
            messages.back().text += line + "\n";
        }
    }
    return messages;
}

// "type/id" then per context " C<id>:" and per termination " <id>=<kind>", each stream as
// "(s<id> m<mode> L R)" with L and R when the Local or Remote text is present.
inline std::string Picture(const H248Command& c)
{
    std::ostringstream out;
    out << c.type << "/" << c.transactionId;
    for (const auto& [cid, ctx] : c.contexts) {
        out << " C" << cid << ":";
        for (const auto& [tid, t] : ctx->terminations) {
            out << " " << tid << "=" << t->kind;
            for (const auto& [sid, s] : t->streams) {
                out << "(s" << sid << " m" << s->mode << (s->local.empty() ? "" : " L")
                    << (s->remote.empty() ? "" : " R") << ")";
            }
        }
    }
    return out.str();
}
