#pragma once
// The plug-in's log in a folder of its own while it lives, for tests that wait for a line.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "capture/PluginLog.h"
#include "tests/support/TempTree.h"

struct PluginLogFolder
{
    TempTree tree;
    PluginLogFolder()
    {
        std::filesystem::create_directories(tree / "log");
        PluginLog().SetEnabled(true);
        PluginLog().SetFolder((tree / "log").string());
    }
    std::string Text() const { return TempTree::ReadAll(PluginLog().GetPath()); }
    bool WaitFor(const std::string& part, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Text().find(part) == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Text().find(part) != std::string::npos;
    }
};
