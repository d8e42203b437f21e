#pragma once
// The values the list, the filters and the sort read from a recording's header, and the
// reading of them from the header's XML text as the catalogue file stores it.
//
// The catalogue file holds one header text per recording; building a whole property tree
// for each of 100 000 entries at start is what made loading slow and big. ReadHeaderValues
// reads the plain form that the property-tree writer produces (a declaration, top-level
// elements with attributes, text without markup, the five named entities) in one pass, and
// hands anything else (comments, CDATA, numeric entities, duplicate names, unusual names)
// to the property-tree reader, so both ways give the same values for every text.
#include "common/SettingsTree.h"
#include <cstdint>
#include <string>
#include <string_view>

struct HeaderValues
{
    std::string terminalId, callerId, calledParty, comment, direction;
    int32_t duration = 0, ringTime = 0, callType = 0;
    int64_t time = 0;
    bool hasTime = false; // the header names a time (else time is 0)
    bool important = false, silenced = false, bookmarks = false;

    bool operator==(const HeaderValues&) const = default;
};

// The values of a header tree (keys compared without regard to case).
HeaderValues ValuesOfTree(const SettingsTree& header);

// The values of a header text; throws the XML reader's error when the text is no XML.
HeaderValues ReadHeaderValues(std::string_view text);

// The plain-form reader alone: false when the text is not in the plain form (then only the
// property-tree reader decides). Exposed for tests and the fuzzer.
bool ReadPlainHeaderValues(std::string_view text, HeaderValues& out);

// An XML name at pos of s as the header writer writes names (a letter or '_', then letters,
// digits, '_', '-' or '.'): moves pos past it into out; false when no name starts there.
bool ScanHeaderName(std::string_view s, size_t& pos, std::string_view& out);

// The header tree of a text, as the property-tree reader makes it (default flags).
SettingsTree ParseHeaderText(std::string_view text);
// The header text of a tree, as the catalogue file stores it (no indentation, "utf-8").
std::string HeaderTextOf(const SettingsTree& header);
