#pragma once
// A virtual X display (Xvfb) for the tests that need a real X server: started on a free
// display number, ended (and reaped) with the object. Skip when Xvfb is missing.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"

class VirtualDisplay
{
public:
    static constexpr const char* kXvfb = "/usr/bin/Xvfb";

    static bool Available() { return std::filesystem::exists(kXvfb); }

    // geometry: the screen, "WIDTHxHEIGHT".
    explicit VirtualDisplay(const std::string& geometry = "800x600")
    {
        for (int n = 40 + getpid() % 50; n < 140 && name_.empty(); ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists(socket) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            const std::string name = ":" + std::to_string(n);
            xvfb_ =
                platform::Process::Spawn(kXvfb, {name, "-screen", "0", geometry + "x24", "-nolisten", "tcp"});
            children_.Add(xvfb_.Pid());
            bool up = false;
            for (int waited = 0; waited < 10000 && !up; waited += 20) {
                up = std::filesystem::exists(socket);
                if (!up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (up && !xvfb_.Wait(200).has_value())
                name_ = name;
        }
    }
    ~VirtualDisplay()
    {
        if (xvfb_.Valid()) {
            xvfb_.Signal(SIGTERM);
            xvfb_.Wait(10000);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when no display could be started.
    const std::string& Name() const { return name_; }

private:
    ChildReaper children_;
    platform::Process xvfb_;
    std::string name_;
};
