#pragma once
// A filter text that the library's compiler takes minutes over (its optimiser grows much
// faster than the text): 1500 streams of "host A and udp port P", some 60 KB (and 700 MB of memory).
#include <cstdio>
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

// An exclusion of 700 hosts (from 198.18.0.0/15, where no test frame comes from): "host A or
// host B or ...", as a site lists the machines it does not record. The library's compiler
// takes some 40 s over it alone, longer inside a capture's composed filter.
inline std::string SlowExclusion()
{
    std::string text;
    for (int i = 0; i < 700; ++i) {
        if (i)
            text += " or ";
        text += "host 198.18." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    }
    return text;
}

// `first`, or a frame from one of 2400 hardware addresses no test frame comes from: more than
// the kernel's 4096 instructions (so the helper runs it itself), compiled in well under a second.
inline std::string TooLongForTheKernel(const std::string& first)
{
    std::string text = first;
    char address[40];
    for (int i = 0; i < 2400; ++i) {
        std::snprintf(address, sizeof address, " or ether src 02:00:5e:00:%02x:%02x", i >> 8, i & 255);
        text += address;
    }
    return text;
}

} // namespace testhelper
