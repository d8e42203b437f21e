#pragma once
// The property tree every settings file, header and score form is held in: keys compared
// without regard to ASCII case. Boost's iptree does the same through std::toupper with a
// locale per character, which costs a locale lookup on every compare; the programs never set
// a global locale, so that locale is "C" and folding ASCII letters alone gives the same order.
#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <string>

struct AsciiLessNoCase
{
    // Bytes outside a-z stay as they are and order as plain chars, as iptree orders them.
    static constexpr char Fold(char c)
    {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
    }

    bool operator()(const std::string& a, const std::string& b) const
    {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            const char x = Fold(a[i]);
            const char y = Fold(b[i]);
            if (x != y)
                return x < y;
        }
        return a.size() < b.size();
    }
};

using SettingsTree = boost::property_tree::basic_ptree<std::string, std::string, AsciiLessNoCase>;
