#pragma once
// A real Wayland compositor for the tests (weston, Debian's reference compositor, on its
// headless back end): started with its socket in a runtime folder of the test's own tree,
// ended (and reaped) with the object. Its debug protocol is on, so that weston-screenshooter
// may take the screen, and its screen never goes idle (a screen asleep is never shot). Skip
// when weston is missing.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/ShellOutput.h"
#include "tests/support/WaitUntil.h"

class HeadlessWeston
{
public:
    static constexpr const char* kWeston = "/usr/bin/weston";
    static constexpr const char* kScreenshooter = "/usr/bin/weston-screenshooter";
    static constexpr const char* kSocket = "zyr-test-wayland";

    static bool Available() { return std::filesystem::exists(kWeston); }

    // runtime: the session's runtime folder (XDG_RUNTIME_DIR), made here with mode 0700.
    explicit HeadlessWeston(const std::filesystem::path& runtime) : runtime_(runtime)
    {
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        weston_ = platform::Process::Spawn(
            kWeston,
            {"--backend=headless-backend.so", std::string("--socket=") + kSocket, "--no-config",
             "--use-pixman", "--debug", "--idle-time=0", "--width=1024", "--height=768",
             "--log=" + (runtime / "weston.log").string()},
            {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=", "DISPLAY="});
        children_.Add(weston_.Pid());
        // A loaded machine has taken seconds to bring a display server up.
        up_ = WaitUntil(
                  [&] { return std::filesystem::exists(runtime / kSocket) || weston_.Wait(0).has_value(); },
                  std::chrono::seconds(30)) &&
              std::filesystem::exists(runtime / kSocket) && !weston_.Wait(0).has_value();
    }
    ~HeadlessWeston()
    {
        if (weston_.Valid() && !weston_.Wait(0)) {
            weston_.Signal(SIGTERM);
            weston_.Wait(10000);
        }
    }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    bool Up() const { return up_; }
    // The compositor ends at once: SIGKILL as one that crashes, SIGTERM as at a logout. Every
    // client's connection to it breaks.
    void Kill(int signal = SIGKILL)
    {
        if (weston_.Valid() && !weston_.Wait(0)) {
            weston_.Signal(signal);
            weston_.Wait(10000);
        }
    }
    // WAYLAND_DISPLAY and XDG_RUNTIME_DIR of a program on this compositor.
    std::vector<std::string> Environment() const
    {
        return {std::string("WAYLAND_DISPLAY=") + kSocket, "XDG_RUNTIME_DIR=" + runtime_.string()};
    }
    // The whole screen as a PNG file; false when the screenshooter could not take it.
    bool Screenshot(const std::filesystem::path& png) const
    {
        if (!std::filesystem::exists(kScreenshooter))
            return false;
        const std::filesystem::path folder = runtime_ / "shots";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The screenshooter names its file by the time, in the folder it runs in.
        const ShellOutput out =
            Shell("cd '" + folder.string() + "' && XDG_RUNTIME_DIR='" + runtime_.string() +
                  "' WAYLAND_DISPLAY=" + kSocket + " timeout 30 " + kScreenshooter);
        if (out.code != 0)
            return false;
        std::error_code error;
        for (const auto& shot : std::filesystem::directory_iterator(folder, error)) {
            std::filesystem::create_directories(png.parent_path(), error);
            return std::filesystem::copy_file(shot.path(), png,
                                              std::filesystem::copy_options::overwrite_existing, error);
        }
        return false;
    }

private:
    ChildReaper children_;
    platform::Process weston_;
    std::filesystem::path runtime_;
    bool up_ = false;
};
