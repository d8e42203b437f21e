#pragma once
// The lines of the plug-in's log that show a DTMF key, with the character each shows for it:
// the in-band detector's analyses and key downs, the stream's key downs and its RFC 2833 keys.
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace keylines {

inline constexpr const char* kKinds[] = {" key(", "KeyDown(", "DTMF Key down '", "key pressed : '"};

// (kind, character shown) for every such line, in order.
inline std::vector<std::pair<std::string, char>> Read(const std::string& log)
{
    std::vector<std::pair<std::string, char>> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        for (const char* kind : kKinds) {
            const size_t at = line.find(kind);
            if (at != std::string::npos && at + std::strlen(kind) < line.size())
                out.emplace_back(kind, line[at + std::strlen(kind)]);
        }
    }
    return out;
}

inline long Count(const std::vector<std::pair<std::string, char>>& lines, const std::string& kind)
{
    long n = 0;
    for (const auto& line : lines)
        n += line.first == kind;
    return n;
}

} // namespace keylines
