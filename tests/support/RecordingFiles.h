#pragma once
// The files of a recordings folder whose names end with the given ending (".zyr" for kept
// calls, ".zyr.tmp" for calls being written); a name that is only the ending is no
// recording. A missing folder has none.
#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::filesystem::path> RecordingFiles(const std::filesystem::path& folder,
                                                         const std::string& ending = ".zyr")
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            out.push_back(e.path());
    }
    return out;
}
