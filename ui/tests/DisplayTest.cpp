// Displays that are named but cannot be reached (a stale ssh -X, tmux after a logout, su from
// a desktop): the probe tells them from usable ones, the recorder runs on without windows and
// says why in its log, and the programs that are nothing without windows end with a message.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/EnvScope.h"
#include "tests/support/ShellOutput.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XDisplayNumbers.h"
#include "ui/DisplayProbe.h"

namespace fs = std::filesystem;
using zyr::ui::DisplayState;

namespace {

// An X display number that no server serves.
std::string DeadDisplay()
{
    for (int n = 150; n < 250; ++n)
        if (!XDisplayNumberTaken(n))
            return ":" + std::to_string(n);
    return ":249";
}

// Another program's X server that the tests' own /tmp does not show (CI gives the tests a
// private one) still answers for its number through its abstract socket, which clients try
// first: a test's server started on that number fails, and the test talked to the other one.
TEST(XDisplayNumbers, ANumberHeldOnlyByAnAbstractSocketIsTaken)
{
    int n = 250;
    while (n < 350 && XDisplayNumberTaken(n))
        ++n;
    ASSERT_LT(n, 350) << "no free display number to try";
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, sizeof address.sun_path - 2); // sun_path[0] = 0: abstract
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), length), 0) << strerror(errno);
    ASSERT_EQ(listen(fd, 1), 0);
    EXPECT_FALSE(fs::exists(name));
    EXPECT_TRUE(XDisplayNumberTaken(n)) << name << " held as an abstract socket";
    close(fd);
    EXPECT_TRUE(WaitUntil([&] { return !XDisplayNumberTaken(n); }, std::chrono::seconds(10)));
}

TEST(DisplayProbe, NamedDisplaysThatDoNotAnswerAreToldFromUsableOnes)
{
    TempTree tree;
    VirtualDisplay live;
    ASSERT_FALSE(live.Name().empty()) << "no virtual X display could be started";
    const std::string dead = DeadDisplay();
    struct Case
    {
        const char* platform;
        std::string x, wayland;
        DisplayState state;
        const char* why;      // in the reason given
        const char* qtChosen; // QT_QPA_PLATFORM afterwards
    } cases[] = {
        {"", dead, "", DisplayState::Unreachable, "the X display :", ""},
        {"", "localhost:97", "", DisplayState::Unreachable, "the X display localhost:97 cannot be reached",
         ""},
        {"", "", "wayland-none", DisplayState::Unreachable,
         "the Wayland display wayland-none cannot be reached", ""},
        {"", dead, "wayland-none", DisplayState::Unreachable, "; the Wayland display", ""},
        {"xcb", dead, "", DisplayState::Unreachable, "the X display", "xcb"},
        {"", live.Name(), "", DisplayState::Usable, "", ""},
        {"", live.Name(), "wayland-none", DisplayState::Usable, "", "xcb"},
        {"", "", "", DisplayState::None, "", ""},
        {"offscreen", dead, "", DisplayState::None, "", "offscreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("platform '") + c.platform + "', X '" + c.x + "', Wayland '" + c.wayland +
                     "'");
        EnvScope platform("QT_QPA_PLATFORM", c.platform);
        EnvScope x("DISPLAY", c.x);
        EnvScope wayland("WAYLAND_DISPLAY", c.wayland);
        std::string why;
        EXPECT_EQ(zyr::ui::ProbeDisplay(&why), c.state);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_STREQ(getenv("QT_QPA_PLATFORM"), c.qtChosen);
    }
}

// Each probe is the display's only client: it closes the last connection, and the next
// connects at once, as the table above and a program started right after a probe do. The
// display answers every one (a server that resets on its last client refuses some).
TEST(DisplayProbe, AUsableDisplayIsToldUsableOnEveryProbeInARow)
{
    VirtualDisplay live;
    ASSERT_FALSE(live.Name().empty()) << "no virtual X display could be started";
    EnvScope platform("QT_QPA_PLATFORM", "");
    EnvScope x("DISPLAY", live.Name());
    EnvScope wayland("WAYLAND_DISPLAY", "");
    int refused = 0;
    std::string why;
    for (int probe = 0; probe < 100; ++probe)
        if (zyr::ui::ProbeDisplay(&why) != DisplayState::Usable)
            ++refused;
    EXPECT_EQ(refused, 0) << "of 100 probes; the last reason: " << why;
}

// The programs as a user starts them from a shell whose display has gone.
TEST(UnreachableDisplay, TheRecorderRunsWithoutWindowsAndSaysWhy)
{
    TempTree tree;
    ChildReaper children;
    const std::string dead = DeadDisplay();
    platform::Process recorder = platform::Process::Spawn(
        ZYR_RECORDER_EXE, {},
        {"DISPLAY=" + dead,
         "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY=", "ZYR_PREFIX=" + (tree / "prefix").string()});
    children.Add(recorder.Pid());
    const fs::path logs = tree / "common/Quorvane/Zy Recorder/Log";
    const std::string line = "No display: the X display " + dead + " cannot be reached";
    auto logged = [&] {
        std::error_code ec;
        for (const auto& log : fs::directory_iterator(logs, ec))
            if (TempTree::ReadAll(log.path()).find(line) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(
        WaitUntil([&] { return logged() || recorder.Wait(0).has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(logged()) << "the log does not say why there are no windows";
    EXPECT_FALSE(recorder.Wait(0).has_value()) << "the recorder ended";
    platform::Process stop = platform::Process::Spawn(ZYR_RECORDER_EXE, {"stop"});
    children.Add(stop.Pid());
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(recorder.Wait(10000), 0);
}

TEST(UnreachableDisplay, ThePlayerEditorAndWizardEndWithAMessage)
{
    TempTree tree;
    const std::string dead = DeadDisplay();
    const std::string environments[] = {
        "DISPLAY=" + dead + " WAYLAND_DISPLAY=",
        "DISPLAY=localhost:97 WAYLAND_DISPLAY=",
        "DISPLAY= WAYLAND_DISPLAY=wayland-none",
        "DISPLAY= WAYLAND_DISPLAY=",
    };
    for (const char* program : {ZYR_PLAYER_EXE, ZYR_CONFIG_EXE, ZYR_SETUP_EXE}) {
        for (const std::string& environment : environments) {
            SCOPED_TRACE(std::string(program) + " with " + environment);
            const ShellOutput out =
                Shell("env QT_QPA_PLATFORM= " + environment + " timeout 60 '" + program + "'");
            EXPECT_EQ(out.code, 1) << out.text;
            const std::string name = fs::path(program).filename().string();
            EXPECT_NE(out.text.find(name + ": "), std::string::npos) << out.text;
            EXPECT_NE(out.text.find("it needs a display to show its windows"), std::string::npos) << out.text;
            EXPECT_EQ(out.text.find("Reinstalling"), std::string::npos) << out.text;
        }
    }
}

} // namespace
