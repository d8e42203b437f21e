#pragma once
// A host of the plug-in in a folder of its own: the plug-in's settings replaying a capture
// with the settings its manifest gives, and the host's home there, so that several hosts
// (or several cases) run at once without meeting.
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempTree.h"

namespace hostfolder {

// The plug-in's settings file under `root`: the capture to replay, then `extra` settings
// (XML elements), then the manifest's own.
inline void WriteReplaySettings(const std::filesystem::path& root, const std::string& capture,
                                const boost::property_tree::ptree& manifest, const std::string& extra = "")
{
    std::string settings = "<CaptureDevice>" + capture + "</CaptureDevice>" + extra;
    for (const auto& [key, value] : manifest.get_child("settings"))
        settings += "<" + key + ">" + value.get_value<std::string>() + "</" + key + ">";
    TempTree::WriteAll(root / "common/Quorvane/Configuration/voip-sip.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<profile version=\"1\"><section "
                       "name=\"settings\">" +
                           settings + "</section></profile>\n");
}

// The environment of a host whose home and common settings are in `folder` (the home is made).
inline std::vector<std::string> HostEnvironment(const std::filesystem::path& folder)
{
    const std::string home = (folder / "home").string();
    std::filesystem::create_directories(home);
    return {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CACHE_HOME=" + home + "/.cache", "ZYR_COMMON_APPDATA=" + (folder / "common").string()};
}

} // namespace hostfolder
