#pragma once
// The generator's capture of many phones' simultaneous calls and the plug-in's settings for
// it, written once per phone count and codec into one temporary tree for the program: what
// the benchmarks of the capture path (replayed from the file, or sent onto an adapter) share.
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/tests/support/ToolRun.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace busycalls {

constexpr int kSerial = 1000;
constexpr double kTalkSeconds = 10.0;
constexpr int kLocalTone = 440, kRemoteTone = 1000;

struct Capture
{
    std::string codec; // PCMA, or G722 from payloads that ffmpeg encodes
    std::string paced, unpaced, settings;
    int phones = 0;
    size_t frames = 0;
    double audioSeconds = 0;
    std::vector<std::pair<std::string, std::string>> expectedCallerIds; // per port: number
    std::vector<int> expectedStates;                                    // per port: 3 or 2
};

inline TempTree& Tree()
{
    static TempTree tree; // also points the plug-in's folders (settings, log) into it
    return tree;
}

inline std::string SettingsXml(const boost::property_tree::ptree& manifest, const std::string& capture)
{
    std::string settings = "<CaptureDevice>" + capture + "</CaptureDevice>";
    for (const auto& [key, value] : manifest.get_child("settings"))
        settings += "<" + key + ">" + value.data() + "</" + key + ">";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<profile version=\"1\"><section name=\"settings\">" +
           settings + "</section></profile>\n";
}

// The generator's options for a codec's audio: G.711 it encodes itself; G.722 frames of
// the two tones come from ffmpeg. Empty when the payloads cannot be made.
inline std::string CodecOptions(const std::string& codec, double seconds)
{
    if (codec == "PCMA")
        return "";
    const std::string local = (Tree() / "local.g722").string(), remote = (Tree() / "remote.g722").string();
    for (const auto& [file, tone] : {std::pair(local, kLocalTone), std::pair(remote, kRemoteTone)}) {
        const std::string make =
            "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(tone) +
            ":sample_rate=16000:duration=" + std::to_string(seconds) + " -ac 1 -c:a g722 -f g722 '" + file +
            "'";
        if (!tooltest::HaveTool("ffmpeg") || tooltest::RunTool(make) != 0)
            return {};
    }
    return " --codec G722 --local-payload '" + local + "' --remote-payload '" + remote + "'";
}

// Writes (once per phone count, codec and talk time) the capture, its copy with every packet
// due at once, and the plug-in's settings.
inline const Capture* Prepare(int phones, const std::string& codec = "PCMA", double seconds = kTalkSeconds)
{
    static std::map<std::tuple<int, std::string, double>, Capture> cache;
    if (auto it = cache.find({phones, codec, seconds}); it != cache.end())
        return it->second.frames ? &it->second : nullptr;
    Capture& c = cache[{phones, codec, seconds}];
    c.codec = codec;
    const std::string base =
        (Tree() / ("busy" + std::to_string(phones) + codec + "-" + std::to_string(int(seconds)) + "s"))
            .string();
    c.paced = base + ".pcap";
    c.unpaced = base + "-unpaced.pcap";
    const std::string options = CodecOptions(codec, seconds);
    if (codec != "PCMA" && options.empty())
        return nullptr;
    const std::string command = "python3 '" ZYR_SOURCE_DIR "/tests/tools/unistim_capture.py' busy --phones " +
                                std::to_string(phones) + " --seconds " + std::to_string(seconds) +
                                " --serial " + std::to_string(kSerial) + options + " --out '" + c.paced +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return nullptr;
    boost::property_tree::ptree manifest;
    boost::property_tree::read_json(base + ".json", manifest);
    c.phones = phones;
    c.settings = manifest.get_child("settings").empty() ? "" : SettingsXml(manifest, "");
    for (const auto& [k, port] : manifest.get_child("ports")) {
        auto events = port.get_child("events").begin();
        c.expectedStates.push_back(events->second.back().second.get_value<int>());
        ++events;
        c.expectedCallerIds.emplace_back(port.get<std::string>("port"),
                                         events->second.back().second.get_value<std::string>());
        c.audioSeconds = port.get<double>("audio_seconds");
    }
    testpcap::Frames frames;
    for (auto& record : testpcap::Read(c.paced))
        frames.emplace_back(1'000'000, std::move(record.bytes));
    testpcap::Write(c.unpaced, frames);
    c.frames = frames.size();
    return &c;
}

// Writes the plug-in's settings for the capture with `device` as its capture device (a file
// to replay, or an adapter).
inline void WriteSettings(const Capture& c, const std::string& device)
{
    const std::string& xml = c.settings;
    const auto settingsFile = Tree() / "common/Quorvane/Configuration/voip-sip.xml";
    TempTree::WriteAll(settingsFile, xml.substr(0, xml.find("<CaptureDevice>")) + "<CaptureDevice>" + device +
                                         xml.substr(xml.find("</CaptureDevice>")));
    // As a recorder finds it: written well before the capture starts. (The plug-in reads a
    // file changed within the last moments again for every stream it makes, to be sure of
    // its text, which a file written just now would cost every stream of the pass.)
    const auto written = std::filesystem::last_write_time(settingsFile);
    std::filesystem::last_write_time(settingsFile, written - std::chrono::minutes(1));
}

} // namespace busycalls
