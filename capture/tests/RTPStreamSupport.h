#pragma once
// Builds RTP packets and collects the plug-in's log lines for the stream tests.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/PluginLog.h"
#include "tests/support/TempTree.h"

namespace rtptest {

inline std::vector<uint8_t> Packet(int payloadType, uint16_t sequence, uint32_t timestamp,
                                   const std::vector<uint8_t>& payload, bool marker = false)
{
    std::vector<uint8_t> p = {0x80,
                              static_cast<uint8_t>(payloadType | (marker ? 0x80 : 0)),
                              static_cast<uint8_t>(sequence >> 8),
                              static_cast<uint8_t>(sequence),
                              static_cast<uint8_t>(timestamp >> 24),
                              static_cast<uint8_t>(timestamp >> 16),
                              static_cast<uint8_t>(timestamp >> 8),
                              static_cast<uint8_t>(timestamp),
                              0x11,
                              0x22,
                              0x33,
                              0x44};
    for (uint8_t b : payload)
        p.push_back(b);
    return p;
}

// An RFC 2833 telephone event: event, end flag, volume 10, duration in clock units.
inline std::vector<uint8_t> Event(int event, bool end, uint16_t duration)
{
    return {static_cast<uint8_t>(event), static_cast<uint8_t>((end ? 0x80 : 0) | 10),
            static_cast<uint8_t>(duration >> 8), static_cast<uint8_t>(duration)};
}

// Points the plug-in's log into a temporary tree while it lives, so that tests run
// outside CTest leave no file behind either.
class ScopedPluginLog
{
public:
    ScopedPluginLog() : old_(PluginLog().GetPath())
    {
        std::filesystem::create_directories(tree_ / "log");
        PluginLog().SetFolder((tree_ / "log").string());
    }
    ~ScopedPluginLog() { PluginLog().SetFolder(std::filesystem::path(old_).parent_path().string()); }

private:
    TempTree tree_;
    std::string old_;
};

// Collects the log entries written while it lives.
class LogLines
{
public:
    LogLines()
    {
        PluginLog().SetCallback([this](const std::string& line) { text += line; });
    }
    ~LogLines() { PluginLog().SetCallback(nullptr); }
    size_t Count(const std::string& part) const
    {
        size_t n = 0;
        for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
            ++n;
        return n;
    }
    std::string text;
};

} // namespace rtptest
