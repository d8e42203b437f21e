// The H.248 lexical rules, address rules and keyword matcher on arbitrary text from each of
// the first four positions: a rule that fails leaves the cursor where it was, one that accepts
// never moves it past the end, and matching never grows the keyword table. Only the first
// 512 bytes are read: the rules scan runs of characters, so longer inputs cost time without
// reaching new states (the fuzzer prepends bytes to try other starting points). The log is
// on, as these rules write nothing to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "decoders/H248TextParser.h"
#include "fuzz/FuzzLog.h"

namespace {

using Rule = std::function<bool(H248TextParser&)>;

std::vector<Rule> Rules()
{
    auto text = [](bool (H248TextParser::*rule)(std::string&)) {
        return Rule([rule](H248TextParser& p) {
            std::string out;
            return (p.*rule)(out);
        });
    };
    auto plain = [](bool (H248TextParser::*rule)()) {
        return Rule([rule](H248TextParser& p) { return (p.*rule)(); });
    };
    std::vector<Rule> rules = {
        plain(&H248TextParser::EOL),
        plain(&H248TextParser::Comment),
        plain(&H248TextParser::LWSP),
        plain(&H248TextParser::SEP),
        plain(&H248TextParser::EQUAL),
        plain(&H248TextParser::LBRKT),
        plain(&H248TextParser::RBRKT),
        plain(&H248TextParser::COMMA),
        plain(&H248TextParser::LSBRKT),
        plain(&H248TextParser::RSBRKT),
        plain(&H248TextParser::LPAR),
        plain(&H248TextParser::RPAR),
        plain(&H248TextParser::DigitMap),
        text(&H248TextParser::Name),
        text(&H248TextParser::Value),
        text(&H248TextParser::QuotedString),
        text(&H248TextParser::OctetString),
        text(&H248TextParser::DigitText),
        text(&H248TextParser::ContextID),
        text(&H248TextParser::RequestID),
        text(&H248TextParser::ExtensionParameter),
        text(&H248TextParser::AlternativeValue),
        text(&H248TextParser::TerminationID),
        text(&H248TextParser::PathName),
        text(&H248TextParser::PathDomainName),
        text(&H248TextParser::DomainName),
        text(&H248TextParser::IPv4Text),
        text(&H248TextParser::HexGroupSequence),
        text(&H248TextParser::IPv6Text),
        text(&H248TextParser::DomainAddress),
        text(&H248TextParser::MTPAddress),
        text(&H248TextParser::MId),
    };
    rules.push_back([](H248TextParser& p) {
        char sign = 0;
        return p.INEQUAL(sign);
    });
    rules.push_back([](H248TextParser& p) {
        uint16_t v16 = 0;
        uint32_t v32 = 0;
        const uint32_t start = p.cursor;
        const bool a = p.Number16(v16);
        p.cursor = start;
        return p.Number32(v32) && a;
    });
    rules.push_back([](H248TextParser& p) {
        std::string hex;
        return p.HexText(4, 8, hex);
    });
    rules.push_back([](H248TextParser& p) {
        std::string package, item;
        return p.PackageName(package, item);
    });
    rules.push_back([](H248TextParser& p) {
        int relation = 0;
        std::string value;
        return p.ParameterValue(relation, value) &&
               (relation == '=' || relation == '<' || relation == '>' || relation == '#');
    });
    for (const auto& [keyword, shortForm] : H248TextParser::KeywordTable()) {
        rules.push_back([keyword = keyword](H248TextParser& p) { return p.MatchKeyword(keyword); });
    }
    return rules;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogOn(size);
    static const std::vector<Rule> rules = Rules();
    H248TextParser p;
    p.SetInput(std::string_view(reinterpret_cast<const char*>(data), size < 512 ? size : 512));
    const uint32_t starts = p.length < 4 ? p.length + 1 : 4;
    for (uint32_t start = 0; start < starts; ++start) {
        for (const Rule& rule : rules) {
            p.cursor = start;
            const bool ok = rule(p);
            if (!ok && p.cursor != start)
                std::abort();
            if (ok && (p.cursor < start || p.cursor > p.length))
                std::abort();
        }
    }
    if (H248TextParser::KeywordTable().size() != 94)
        std::abort();
    return 0;
}
