#pragma once
// What a text typed or pasted into an address or a port field is, read apart from the
// programs' code: the oracle of the fields' tests (AddressTextGen.h draws the texts).
#include <array>
#include <optional>
#include <regex>
#include <string>

namespace zyrtest {

inline std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The address a text is: blanks around it are no part of it; nothing at all is the zero
// address; otherwise four parts of one to three digits up to 255. False when it is none.
inline bool ReadAddress(const std::string& text, std::array<int, 4>& address)
{
    static const std::regex blank(R"(^\s*$)");
    static const std::regex dotted(R"(^\s*(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\s*$)");
    address = {0, 0, 0, 0};
    if (std::regex_match(text, blank))
        return true;
    std::smatch parts;
    if (!std::regex_match(text, parts, dotted))
        return false;
    for (size_t i = 0; i < 4; ++i) {
        address[i] = std::stoi(parts[i + 1].str());
        if (address[i] > 255)
            return false;
    }
    return true;
}

// The address as "a.b.c.d" without leading zeros; empty when the text is none.
inline std::string AddressOf(const std::string& text)
{
    std::array<int, 4> parts{};
    if (!ReadAddress(text, parts))
        return {};
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

// The port a text is: blanks around it are no part of it; nothing at all is 0; otherwise
// one to five digits up to 65535. Nothing when it is none.
inline std::optional<int> ReadPort(const std::string& text)
{
    static const std::regex number(R"(^\s*(\d{0,5})\s*$)");
    std::smatch digits;
    if (!std::regex_match(text, digits, number))
        return std::nullopt;
    const int port = digits[1].length() ? std::stoi(digits[1].str()) : 0;
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

} // namespace zyrtest
