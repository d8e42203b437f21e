#pragma once
// A virtual X display (Xvfb) for the tests that need a real X server: started on a free
// display number, ended (and reaped) with the object. Skip when Xvfb is missing. A desktop
// on it as users have one: a window manager (openbox), a tray host (trayer), and the X
// tools (xdotool, xprop) that drive its windows and read what the window manager sees.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XDisplayNumbers.h"

class VirtualDisplay
{
public:
    static constexpr const char* kXvfb = "/usr/bin/Xvfb";
    static constexpr const char* kOpenbox = "/usr/bin/openbox";
    static constexpr const char* kTrayer = "/usr/bin/trayer";
    static constexpr const char* kXdotool = "/usr/bin/xdotool";
    static constexpr const char* kXprop = "/usr/bin/xprop";

    static bool Available() { return std::filesystem::exists(kXvfb); }

    // The first of these tools and Xvfb that is not installed, or empty when all are.
    static std::string Missing(std::initializer_list<const char*> tools)
    {
        for (const char* tool : tools)
            if (!std::filesystem::exists(tool))
                return tool;
        return Available() ? std::string() : kXvfb;
    }

    // What a command line printed on its standard output (its errors go to the test's).
    static std::string Output(const std::string& command)
    {
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            pclose(pipe);
        }
        return out;
    }

    // geometry: the screen, "WIDTHxHEIGHT". The server runs until the object ends it: it
    // does not reset when a test's last connection closes (-noreset), since a reset server
    // refuses or drops the connection that comes right after.
    explicit VirtualDisplay(const std::string& geometry = "800x600")
    {
        for (int n = 40 + getpid() % 50; n < 140 && name_.empty(); ++n) {
            if (XDisplayNumberTaken(n))
                continue;
            const std::string name = ":" + std::to_string(n);
            // No key repeats itself: on a loaded machine xdotool's release of a key has come
            // later than the repeat's delay, and "10.1.2.3" typed arrived as "111.111.111.0.1.2.3".
            xvfb_ = platform::Process::Spawn(
                kXvfb, {name, "-screen", "0", geometry + "x24", "-nolisten", "tcp", "-noreset", "-r"});
            children_.Add(xvfb_.Pid());
            // Up once an X client is served; a loaded machine (a test run on two cores) has
            // taken over 10 s. A server of another test that took the number first answers
            // too: the lock file names the one that holds it.
            if (WaitUntil([&] { return Answers(name) || xvfb_.Wait(0).has_value(); },
                          std::chrono::seconds(30)) &&
                Holds(n))
                name_ = name;
            else if (!xvfb_.Wait(0).has_value()) { // a server that never answered
                xvfb_.Signal(SIGTERM);
                xvfb_.Wait(10000);
            }
        }
    }
    // Whether an X server serves the display: a connection made as a client makes it.
    static bool Answers(const std::string& display)
    {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const bool served = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        return served;
    }
    // The desktop's programs go before the X server they draw on.
    ~VirtualDisplay()
    {
        for (platform::Process* p : {&trayer_, &openbox_, &xvfb_})
            if (p->Valid() && !p->Wait(0)) {
                p->Signal(SIGTERM);
                p->Wait(10000);
            }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when no display could be started.
    const std::string& Name() const { return name_; }

    // The X server ends at once, as one that crashes or whose session ended first: every
    // connection to it breaks.
    void KillServer()
    {
        if (!xvfb_.Valid() || xvfb_.Wait(0).has_value())
            return;
        const int n = name_.empty() ? -1 : std::stoi(name_.substr(1));
        const bool held = n >= 0 && Holds(n);
        xvfb_.Signal(SIGKILL);
        xvfb_.Wait(10000);
        // A server killed leaves its lock file and socket behind, as a crashed one does: they
        // are this test's, and go with it.
        if (held) {
            std::error_code ec;
            std::filesystem::remove(LockFile(n), ec);
            std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(n), ec);
        }
    }

    // openbox on this display, with env added to the display's; true once it manages the
    // windows.
    bool StartWindowManager(std::vector<std::string> env = {})
    {
        env.insert(env.begin(), "DISPLAY=" + name_);
        openbox_ = platform::Process::Spawn(kOpenbox, {"--sm-disable"}, env);
        children_.Add(openbox_.Pid());
        // As long as Xvfb is given: on a loaded machine openbox has taken over 10 s as well.
        return WaitUntil(
                   [&] {
                       return Run(std::string(kXprop) + " -root _NET_SUPPORTING_WM_CHECK")
                                  .find("window id") != std::string::npos;
                   },
                   std::chrono::seconds(30)) &&
               ServesNewWindows(std::chrono::seconds(30));
    }
    // Whether the window manager puts a new window on the screen: one of this object's own,
    // mapped until it is. openbox names itself the display's manager before its start is done,
    // and on a loaded machine a window asked for in between has stayed off the screen for a
    // minute, openbox idle: each test's first window would wait so. A request made again is
    // served.
    bool ServesNewWindows(std::chrono::milliseconds limit) const
    {
        xcb_connection_t* connection = xcb_connect(name_.c_str(), nullptr);
        bool served = false;
        if (xcb_connection_has_error(connection) == 0) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            const xcb_window_t probe = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 8, 8, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            const auto viewable = [&] {
                xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, probe), nullptr);
                const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(a);
                return shown;
            };
            for (const auto end = std::chrono::steady_clock::now() + limit;
                 !served && std::chrono::steady_clock::now() < end;) {
                xcb_map_window(connection, probe);
                xcb_flush(connection);
                served = WaitUntil(viewable, std::chrono::seconds(2));
            }
            xcb_destroy_window(connection, probe);
            xcb_flush(connection);
        }
        xcb_disconnect(connection);
        return served;
    }
    // trayer at the bottom right of the screen, a panel's notification area; a Qt of the
    // test sees its tray once QSystemTrayIcon::isSystemTrayAvailable() holds.
    void StartTrayHost()
    {
        trayer_ = platform::Process::Spawn(
            kTrayer, {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"},
            {"DISPLAY=" + name_});
        children_.Add(trayer_.Pid());
    }

    // The tray host ends, as a panel that crashes or is restarted: its tray goes with it.
    void StopTrayHost()
    {
        if (trayer_.Valid() && !trayer_.Wait(0)) {
            trayer_.Signal(SIGTERM);
            trayer_.Wait(10000);
        }
    }

    // What a command line run on this display printed.
    std::string Run(const std::string& command) const { return Output("DISPLAY=" + name_ + " " + command); }
    // xdotool with these arguments on this display: keys typed, windows clicked or found.
    std::string Xdotool(const std::string& arguments) const
    {
        return Run(std::string(kXdotool) + " " + arguments);
    }
    // The id of the shown window whose caption matches the pattern, once there is one;
    // empty when none came within the limit.
    std::string WaitForWindow(const std::string& caption,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        std::string id;
        WaitUntil(
            [&] {
                id = Xdotool("search --onlyvisible --name '" + caption + "' | head -1");
                return !id.empty() && std::isdigit(static_cast<unsigned char>(id[0]));
            },
            limit);
        id.erase(id.find_last_not_of("\n") + 1);
        return std::isdigit(static_cast<unsigned char>(id.c_str()[0])) ? id : std::string();
    }
    // The icon the window gives the window manager, as xprop shows it.
    std::string IconOf(const std::string& window) const
    {
        return Run(std::string(kXprop) + " -id " + window + " _NET_WM_ICON 2>/dev/null");
    }

private:
    static std::string LockFile(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
    // Whether this object's server runs and holds display n.
    bool Holds(int n)
    {
        if (xvfb_.Wait(0).has_value())
            return false;
        std::ifstream lock(LockFile(n));
        long pid = 0;
        return lock >> pid && pid == xvfb_.Pid();
    }

    ChildReaper children_;
    platform::Process xvfb_;
    platform::Process openbox_;
    platform::Process trayer_;
    std::string name_;
};
