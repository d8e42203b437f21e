/*
 * Picks apart an old recording's comment field by plain substring searches: the bookmark's start
 * and end numbers, the inserted-silence note, and the user's text before the system marker.
 */
#include "common/LegacyComment.h"

#include <algorithm>
#include <cstdint>

namespace {

const char* const kSystemMarker = "### System information do no edit! ###";

// The first run of decimal digits after from (at most ten of them); -1 when there is none.
long long FirstNumberAfter(const std::string& text, size_t from)
{
    const size_t start = text.find_first_of("0123456789", from);
    if (start == std::string::npos)
        return -1;
    const size_t end = text.find_first_not_of("0123456789", start);
    // At most the first ten digits are read, so stoll cannot overflow; a longer run is cut, not
    // refused, and "12345678901" gives 1234567890.
    return std::stoll(text.substr(start, std::min<size_t>(end - start, 10)));
}

std::optional<std::pair<int, int>> BookmarkIn(const std::string& comment)
{
    const size_t open = comment.find("<bookmark>");
    if (open == std::string::npos || comment.find("</bookmark>", open) == std::string::npos)
        return std::nullopt;
    // The tags are searched after "<bookmark>" but are not bounded by "</bookmark>", and each
    // number is the first digit run after its tag, past any other text.
    const size_t bstart = comment.find("<bstart>", open), bend = comment.find("<bend>", open);
    if (bstart == std::string::npos || bend == std::string::npos)
        return std::nullopt;
    const long long start = FirstNumberAfter(comment, bstart + 8), end = FirstNumberAfter(comment, bend + 6);
    // A ten-digit number can reach 9999999999, and one past INT32_MAX drops the bookmark.
    if (start < 0 || end < 0 || start > INT32_MAX || end > INT32_MAX)
        return std::nullopt;
    return std::make_pair(static_cast<int>(start), static_cast<int>(end));
}

} // namespace

LegacyComment ReadLegacyComment(const std::string& comment)
{
    LegacyComment c;
    c.bookmark = BookmarkIn(comment);
    c.silenced = comment.find("Call contains inserted silence") != std::string::npos;
    const size_t marker = comment.find(kSystemMarker);
    if (marker != std::string::npos)
        c.userText = comment.substr(0, marker);
    return c;
}
