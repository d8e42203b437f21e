/*
 * Evaluates call-direction decision trees. A node that is not a decider first filters on the
 * caller-ID text and then gives its own result or its first decided child's. Kinds 12, 14 and 15
 * decide straight from the '<'/'>' marker, the dialled number's shape or the call type. -1 means
 * undecided at every level, so siblings are tried in order. The program-wide rule is a
 * function-local static that every accessor reaches only under RuleLock.
 */
#include "common/CallDirection.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex& RuleLock()
{
    static std::mutex lock;
    return lock;
}

DirectionRule& SharedRule()
{
    static DirectionRule rule;
    return rule;
}

bool AllDigits(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsIn(char c, const std::string& set)
{
    return set.find(c) != std::string::npos;
}

// Holds a reference to the text, so it must not outlive the string it was built from.
struct Context
{
    char marker;
    const std::string& text;
    int callType;
};

// Call types 2 and 5 give incoming, 3 and 7 outgoing, 4 and 6 the 0 result; any other type leaves
// the decision to later nodes.
int DecideByCallType(int callType)
{
    switch (callType) {
    case 2:
    case 5:
        return 2;
    case 3:
    case 7:
        return 3;
    case 4:
    case 6:
        return 0;
    default:
        return -1;
    }
}

// Outgoing when the number carries an outside line, a country code or leading digits, or has no
// area code: 5551234 has no area and gives 3, while 2125551234 parses as area 212 and stays
// undecided.
int DecideByDialledNumber(const std::string& text)
{
    DialledNumber n;
    if (!ParseDialledNumber(text, "89", n))
        return -1;
    const bool prefixed =
        !n.outsideLine.empty() || !n.country.empty() || !n.leading.empty() || n.area.empty();
    return prefixed ? 3 : -1;
}

// Kinds 0–9 test the first digit, 10 and 11 a leading '#' or '*', and 13 a parse as a dialled
// number. Kinds 16–36 need a length above kind−16, 37–57 below kind−37, and 58–78 equal to
// kind−58. Kind 79 always passes, and any other kind fails.
bool Passes(int kind, const Context& c)
{
    const size_t len = c.text.size();
    if (kind >= 0 && kind <= 9)
        return !c.text.empty() && c.text[0] == '0' + kind;
    if (kind == 10)
        return !c.text.empty() && c.text[0] == '#';
    if (kind == 11)
        return !c.text.empty() && c.text[0] == '*';
    if (kind == 13) {
        DialledNumber n;
        return ParseDialledNumber(c.text, "89", n);
    }
    if (kind >= 16 && kind <= 36)
        return len > static_cast<size_t>(kind - 16);
    if (kind >= 37 && kind <= 57)
        return len < static_cast<size_t>(kind - 37);
    if (kind >= 58 && kind <= 78)
        return len == static_cast<size_t>(kind - 58);
    return kind == 79;
}

int Evaluate(const DirectionNode& node, const Context& c)
{
    switch (node.kind) {
    case 12:
        return c.marker == '<' ? 3 : c.marker == '>' ? 2 : -1;
    case 14:
        return DecideByDialledNumber(c.text);
    case 15:
        return DecideByCallType(c.callType);
    default:
        break;
    }
    if (!Passes(node.kind, c))
        return -1;
    if (node.children.empty())
        return node.result;
    for (const auto& child : node.children) {
        int r = Evaluate(child, c);
        if (r != -1)
            return r;
    }
    return -1;
}

DirectionNode Leaf(int kind, int result = -1)
{
    return DirectionNode{kind, result, {}};
}

} // namespace

bool ParseDialledNumber(const std::string& input, const std::string& digits, DialledNumber& out)
{
    // out is cleared first, but a false return can leave fields set by the steps before the
    // failing check.
    out = {};
    if (input.empty())
        return false;
    const std::string text = (input[0] == '<' || input[0] == '>') ? input.substr(1) : input;
    if (text.size() < 7 || !AllDigits(text))
        return false;
    size_t begin = 0;
    if (IsIn(text[0], digits) && (text.size() == 8 || text.size() >= 11)) {
        out.outsideLine = text.substr(0, 1);
        begin = 1;
    }
    const size_t n = text.size() - begin - 7;
    out.subscriber = text.substr(text.size() - 7);
    const std::string r = text.substr(begin, n);
    // With four or more digits before the subscriber, the last three become the area: 12125551234
    // gives country 1 and area 212.
    if (n >= 4 && (r[n - 4] == '1' || IsIn(r[0], digits))) {
        out.leading = r.substr(0, n - 4);
        out.country = std::string(1, '1');
        out.area = r.substr(n - 3);
    } else if (n == 3 && r[0] != '1') {
        out.area = r;
    } else {
        out.leading = r;
    }
    if (out.subscriber[0] == '0')
        return false;
    if (!out.area.empty() && (out.area.size() != 3 || out.area[0] == '0'))
        return false;
    if (!out.country.empty() && out.country[0] != '1')
        return false;
    if (!r.empty() && r[0] == '0' && (out.country.empty() || out.area.empty()))
        return false;
    return out.leading.empty() || out.leading.size() >= 3;
}

int EvaluateCallDirection(const std::string& number, int callType, const DirectionRule& rule)
{
    char marker = 0;
    std::string text = number;
    if (!text.empty() && (text[0] == '<' || text[0] == '>')) {
        marker = text[0];
        text.erase(0, 1);
    }
    const Context c{marker, text, callType};
    for (const auto& node : rule) {
        int r = Evaluate(node, c);
        if (r != -1)
            return r;
    }
    return 0;
}

DirectionRule BuildDefaultDirectionRule()
{
    DirectionNode dialled{13, -1, {}};
    // Traced with 2125551234 and call type 1: the ten-digit node defers to the undecided call
    // type, the dialled-number decider stays undecided, and Leaf(68, 2) makes it incoming. With
    // call type 3 the first child already gives outgoing.
    dialled.children = {DirectionNode{68, -1, {Leaf(15)}},
                        Leaf(14),
                        Leaf(26, 3),
                        Leaf(11, 3),
                        Leaf(10, 3),
                        Leaf(65, 3),
                        Leaf(12),
                        Leaf(15),
                        Leaf(68, 2),
                        Leaf(79, -1)};
    // Text that does not parse falls to the call type, then to a length under 5 giving short (4),
    // then to the marker.
    return {dialled, Leaf(15), Leaf(42, 4), Leaf(12)};
}

DirectionRule GetCallDirectionTree()
{
    std::lock_guard<std::mutex> g(RuleLock());
    return SharedRule();
}

void InstallDefaultDirectionRule()
{
    std::lock_guard<std::mutex> g(RuleLock());
    if (SharedRule().empty())
        SharedRule() = BuildDefaultDirectionRule();
}

int EvaluateSharedCallDirection(const std::string& number, int callType)
{
    // The lock is held for the whole walk, so the rule cannot be replaced while it is being
    // evaluated.
    std::lock_guard<std::mutex> g(RuleLock());
    return EvaluateCallDirection(number, callType, SharedRule());
}
