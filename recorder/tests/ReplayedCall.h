#pragma once
// A call the real capture plug-in replays: a capture of an outgoing call made by the
// project's generator, and the plug-in's settings that replay it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ClassicPcap.h"

namespace replayedcall {

inline bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Why a call cannot be replayed here, empty when it can.
inline std::string Missing(const std::filesystem::path& plugin)
{
    if (!std::filesystem::exists(plugin))
        return "the capture plug-in is not built";
    if (!Have("python3"))
        return "python3 missing";
    return {};
}

// Writes the capture of an outgoing G.711 A-law call of the given length, and beside it the
// call's settings for the plug-in (the capture's name with ".json"); true when that worked.
inline bool Generate(const std::filesystem::path& capture, int seconds)
{
    const std::string tool = std::string(ZYR_SOURCE_DIR) + "/tests/tools/unistim_capture.py";
    return std::system(("python3 '" + tool + "' outgoing --codec PCMA --seconds " + std::to_string(seconds) +
                        " --out '" + capture.string() + "' >/dev/null")
                           .c_str()) == 0;
}

// Writes the plug-in's settings file: the call's settings from its JSON, capturing from the
// capture file; true when it was written.
inline bool WritePluginSettings(const std::filesystem::path& json, const std::filesystem::path& capture,
                                const std::filesystem::path& settings)
{
    const std::string command =
        "python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))[\"settings\"]; "
        "s[\"CaptureDevice\"]=sys.argv[2]; "
        "print(\"<profile version=\\\"1\\\"><section name=\\\"settings\\\">\"+"
        "\"\".join(\"<%s>%s</%s>\"%(k,v,k) for k,v in s.items())+\"</section></profile>\")' '" +
        json.string() + "' '" + capture.string() + "' > '" + settings.string() + "'";
    return std::system(command.c_str()) == 0;
}

// A capture's frame and its place in the replay's schedule: seconds after the capture's first
// frame, gaps of more than 2 s shortened to 2 s as the replay shortens them.
struct PacedFrame
{
    double at = 0;
    std::vector<uint8_t> bytes;
};

inline std::vector<PacedFrame> PacedFrames(const std::filesystem::path& capture)
{
    std::vector<PacedFrame> frames;
    double at = 0, previous = -1;
    for (auto& r : testpcap::Read(capture.string())) {
        const double time = r.seconds + r.micros / 1e6;
        if (previous >= 0)
            at += std::clamp(time - previous, 0.0, 2.0);
        previous = time;
        frames.push_back({at, std::move(r.bytes)});
    }
    return frames;
}

} // namespace replayedcall
