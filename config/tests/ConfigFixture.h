#pragma once
// Shared pieces of the editor's tests: a private folder tree, settings documents written
// by hand, a snapshot of every file for "nothing changed" checks, the Python reference.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../tests/support/TempTree.h"
#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/Registry.h"

namespace zyrtest {

// A settings document as the editor's programs write it.
inline std::string Doc(const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profile version=\"1\">\n"
                       "    <section name=\"settings\">\n";
    for (const auto& [k, v] : keys)
        text += "        <" + k + ">" + v + "</" + k + ">\n";
    return text + "    </section>\n</profile>\n";
}

// Every file under the tree with its bytes and mode, apart from the programs' logs.
inline std::map<std::string, std::pair<std::string, unsigned>> Snapshot(const std::filesystem::path& root)
{
    std::map<std::string, std::pair<std::string, unsigned>> files;
    for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().string().find("/Log/") != std::string::npos)
            continue;
        struct stat st
        {
        };
        ::stat(e.path().c_str(), &st);
        files[e.path().string()] = {TempTree::ReadAll(e.path()), st.st_mode & 07777};
    }
    return files;
}

inline unsigned Mode(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// The output of the Python reference (tests/tools/cloud_cipher.py), without its line end.
inline std::string Python(const std::string& args)
{
    std::string command = std::string("python3 ") + ZYR_PYTHON_TOOLS + "/cloud_cipher.py " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "<no python>";
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

inline platform::RegistryKey PluginKey()
{
    return *platform::RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\MultiZyR\\MultiZyR", true);
}

// Collects the log lines written while it lives. The program's logger outlives each case,
// and it only reports a line it could write: it is pointed at this case's own log folder,
// not at the tree of whichever case used it first (gone by now).
class LogLines
{
public:
    LogLines()
    {
        const std::string folder = QVSysUtils::GetLogFolder();
        std::filesystem::create_directories(folder);
        AppLog().SetFolder(folder);
        AppLog().SetCallback([this](const std::string& line) { lines_ += line; });
    }
    ~LogLines() { AppLog().SetCallback(nullptr); }
    const std::string& Text() const { return lines_; }

private:
    std::string lines_;
};

} // namespace zyrtest
