#pragma once
// A filter text that the library's compiler takes minutes over (its optimiser grows much
// faster than the text): 1500 streams of "host A and udp port P", some 60 KB (and 700 MB of memory).
#include <string>

namespace testhelper {

inline std::string HugeFilter()
{
    std::string text;
    for (int i = 0; i < 1500; ++i) {
        if (i)
            text += " or ";
        text += "(host 10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "." +
                std::to_string(i & 255) + " and udp port " + std::to_string(20000 + 2 * i) + ")";
    }
    return text;
}

} // namespace testhelper
