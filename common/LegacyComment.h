#pragma once
// The comment field of an older recording carries more than the user's text: the player of
// that time wrote its bookmark into it, the recorder a note that silence was inserted, and
// a marker after which the text is the system's, not the user's.
#include <optional>
#include <string>
#include <utility>

struct LegacyComment
{
    std::optional<std::pair<int, int>> bookmark; // start and end, as written
    bool silenced = false;
    std::optional<std::string> userText; // the text before the system marker, when there is one
};

LegacyComment ReadLegacyComment(const std::string& comment);
