#pragma once
// Collects the decoders' log entries while it lives, for tests that check log lines and dumps.
#include <sstream>
#include <string>

#include "decoders/DecoderLog.h"
#include "tests/support/LoggerCapture.h"

class DecoderLogCapture : public LoggerCapture
{
public:
    DecoderLogCapture() : LoggerCapture(DecoderLogger()) {}
};

// The bytes of every hex dump in a log text.
inline std::string DumpedBytes(const std::string& log)
{
    std::string bytes;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("\t\t", 0) != 0 || line.find(" :") != 6)
            continue;
        std::istringstream hex(line.substr(8));
        for (unsigned value = 0; hex >> std::hex >> value;)
            bytes += static_cast<char>(value);
    }
    return bytes;
}
