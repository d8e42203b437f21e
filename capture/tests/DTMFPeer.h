#pragma once
// Key detection beside multimon-ng: the same 8-kHz A-law file through both.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/PhoneType.h"
#include "capture/Port.h"
#include "tests/support/TempTree.h"

namespace dtmfpeer {

inline bool Shell(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Output(const std::string& cmd)
{
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

// The keys multimon-ng hears in an 8-kHz A-law file.
inline std::string MultimonKeys(const std::string& alaw)
{
    const std::string text =
        Output("sox -V1 -t al -r 8000 -c 1 '" + alaw +
               "' -t raw -e signed -b 16 -r 22050 - | multimon-ng -q -t raw -a DTMF - 2>/dev/null");
    std::string keys;
    for (size_t at = text.find("DTMF: "); at != std::string::npos; at = text.find("DTMF: ", at + 1))
        keys += text[at + 6];
    return keys;
}

// The keys a phone in a call detects in the same file, fed as the capture path does.
inline std::string PhoneKeys(const std::string& alaw, bool vector, int requiredWindows = 5)
{
    const std::string bytes = TempTree::ReadAll(alaw);
    CPort port;
    CPhoneType phone;
    phone.SetPort(&port);
    phone.OnHookChange(5);
    phone.dtmf.mode = 1;
    phone.dtmf.requiredWindows = requiredWindows;
    phone.SetVectorDetector(vector);
    for (size_t at = 0; at < bytes.size(); at += 160) {
        std::vector<uint8_t> pairs;
        const size_t n = std::min<size_t>(160, bytes.size() - at);
        // A changing control byte keeps the phone's activity detector from hanging up.
        for (size_t i = 0; i < n; ++i)
            pairs.insert(pairs.end(),
                         {static_cast<uint8_t>(0x40 + i % 2), static_cast<uint8_t>(bytes[at + i])});
        phone.ProcessChannelData(pairs.data(), pairs.data(), static_cast<int>(n));
    }
    EXPECT_EQ(phone.OffHookState(), 5); // the call lasted the whole file
    return phone.DialledDigits();
}

} // namespace dtmfpeer
