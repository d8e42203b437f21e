// The four programs on a Wayland desktop, a real compositor (a headless weston): with Qt's
// Wayland plug-in they show their windows natively there; where it is missing (a system with
// only the plug-ins of Qt's base package, seen through a mount namespace of the program's
// own), none ends with an abort: it falls back to the X display beside it, or the recorder
// runs without windows and its log says why, and the other programs say why and exit 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QSystemTrayIcon>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/EnvScope.h"
#include "tests/support/FakeStatusNotifierWatcher.h"
#include "tests/support/HeadlessWeston.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"
#include "ui/DisplayProbe.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kCannotHide = 77;

bool WriteText(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A mount namespace of the child's own, as root or inside a user namespace in which the
// child keeps its own user id (the programs see the account they run as).
bool OwnMountNamespace(const std::string& uidMap, const std::string& gidMap)
{
    if (geteuid() == 0)
        return unshare(CLONE_NEWNS) == 0;
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && WriteText("/proc/self/setgroups", "deny") &&
           WriteText("/proc/self/uid_map", uidMap) && WriteText("/proc/self/gid_map", gidMap);
}

// A program started with its standard output and error in a file; with hidden set, Qt's
// platform plug-in folder shows it the plug-ins of the folder given instead (it exits with
// kCannotHide where no mount namespace can be made).
class Program
{
public:
    Program(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& output, const fs::path& hidden = {})
        : output_(output)
    {
        std::map<std::string, std::string> values;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            values[entry.substr(0, entry.find('='))] = entry;
        }
        for (const std::string& entry : env)
            values[entry.substr(0, entry.find('='))] = entry;
        std::vector<std::string> envText, argText{exe};
        for (const auto& [name, entry] : values)
            envText.push_back(entry);
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> envp, argv;
        for (std::string& s : envText)
            envp.push_back(s.data());
        for (std::string& s : argText)
            argv.push_back(s.data());
        envp.push_back(nullptr);
        argv.push_back(nullptr);
        const std::string platforms =
            QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
        const std::string uidMap = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
        const std::string gidMap = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            if (!hidden.empty() &&
                !(OwnMountNamespace(uidMap, gidMap) &&
                  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  mount(hidden.c_str(), platforms.c_str(), nullptr, MS_BIND, nullptr) == 0))
                _exit(kCannotHide);
            dup2(out, 1);
            dup2(out, 2);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        ::close(out);
        children_.Add(pid_);
    }
    ~Program()
    {
        if (!Ended()) {
            kill(pid_, SIGTERM);
            Wait(10s);
        }
    }

    // The exit status (128 + the signal's number for a program killed), once it ended.
    std::optional<int> Wait(std::chrono::milliseconds limit)
    {
        WaitUntil([&] { return Ended(); }, limit);
        return status_;
    }
    bool Ended()
    {
        int status = 0;
        if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_.has_value();
    }
    void Signal(int signal) const { kill(pid_, signal); }
    std::string Output() const { return TempTree::ReadAll(output_); }
    bool Says(const std::string& text) const { return Output().find(text) != std::string::npos; }

private:
    ChildReaper children_;
    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct Window
{
    const char* exe;
    const char* caption; // the title of its first window
};
const Window kWindowed[] = {
    {ZYR_PLAYER_EXE, "ZyR Desktop"},
    {ZYR_CONFIG_EXE, "ZyRConfig"},
    {ZYR_SETUP_EXE, "ZyR Setup Wizard"},
};

std::string Name(const char* exe)
{
    return fs::path(exe).filename().string();
}

class WaylandDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HeadlessWeston::Available())
            GTEST_SKIP() << HeadlessWeston::kWeston << " is not installed (scripts/install-deps.sh)";
        weston_ = std::make_unique<HeadlessWeston>(tree_ / "run");
        ASSERT_TRUE(weston_->Up()) << "weston did not start:\n"
                                   << TempTree::ReadAll(tree_ / "run/weston.log");
        fs::create_directories(tree_ / "prefix");
    }
    // What a program of this desktop gets, the names given added.
    std::vector<std::string> Environment(const char* exe, std::vector<std::string> more) const
    {
        std::vector<std::string> env = weston_->Environment();
        // The wizard finds no recorder to stop, and the recorder no capture plug-in to load, in a
        // prefix of their own.
        const bool own = exe == std::string(ZYR_SETUP_EXE) || exe == std::string(ZYR_RECORDER_EXE);
        env.push_back("ZYR_PREFIX=" + (own ? (tree_ / "prefix").string() : std::string(ZYR_BINARY_DIR)));
        // No desktop bus: a tray is only the X one, and a Wayland compositor offers none.
        env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tree_ / "no-session-bus").string());
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
    // A folder of Qt's platform plug-ins without the Wayland ones, as Qt's base package
    // installs them.
    fs::path WithoutWaylandPlugin()
    {
        const fs::path folder = tree_ / "platforms";
        if (!fs::exists(folder)) {
            fs::create_directories(folder);
            const fs::path real = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
            for (const auto& plugin : fs::directory_iterator(real))
                if (plugin.path().filename().string().rfind("libqwayland", 0) != 0)
                    fs::copy_file(plugin.path(), folder / plugin.path().filename());
        }
        return folder;
    }
    fs::path Output(const std::string& name) const { return tree_ / (name + ".out"); }
    std::string RecorderLog() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& log : fs::directory_iterator(tree_ / "common/Quorvane/Zy Recorder/Log", ec))
            text += TempTree::ReadAll(log.path());
        return text;
    }
    int Stop()
    {
        platform::Process stop = platform::Process::Spawn(ZYR_RECORDER_EXE, {"stop"});
        stops_.Add(stop.Pid());
        return stop.Wait(30000).value_or(-1);
    }

    TempTree tree_;
    std::unique_ptr<HeadlessWeston> weston_;
    // A "stop" start that has not ended in time goes before the tree it keeps its note in.
    ChildReaper stops_;
};

// Natively: the client library's own trace (WAYLAND_DEBUG) shows the window made a
// top-level window of the compositor, with its caption, configured and drawn.
TEST_F(WaylandDesktop, ThePlayerEditorAndWizardShowTheirWindowsNatively)
{
    for (const Window& w : kWindowed) {
        SCOPED_TRACE(Name(w.exe));
        Program program(w.exe, {},
                        Environment(w.exe, {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DEBUG=client"}),
                        Output(Name(w.exe)));
        const std::string titled = std::string("set_title(\"") + w.caption + "\")";
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string out = program.Output();
                return program.Ended() || (out.find(titled) != std::string::npos &&
                                           out.find("ack_configure(") != std::string::npos &&
                                           out.find(".attach(wl_buffer@") != std::string::npos);
            },
            60s))
            << "no window drawn on the compositor";
        ASSERT_FALSE(program.Ended()) << "it ended: " << program.Output().substr(0, 4000);
        EXPECT_TRUE(program.Says(titled)) << "no window with its caption";
        const QString artifacts = zyr::ui::TestArtifactsFolder();
        if (!artifacts.isEmpty()) {
            // The screen once the program has drawn what it opens with (its trace has gone quiet).
            size_t drawn = 0;
            WaitUntil(
                [&] {
                    const size_t now = program.Output().size();
                    const bool quiet = now == drawn;
                    drawn = now;
                    return quiet;
                },
                20s, 1s);
            EXPECT_TRUE(weston_->Screenshot(artifacts.toStdString() + "/wayland-" + Name(w.exe) + ".png"))
                << "weston-screenshooter took no screenshot";
        }
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(30s), 0);
    }
}

// weston offers no tray: the recorder is a client of the compositor, keeps its windows there
// for a tray that may come, and says it has none; `stop` ends it.
TEST_F(WaylandDesktop, TheRecorderRunsOnTheCompositorAndSaysItHasNoTray)
{
    Program recorder(ZYR_RECORDER_EXE, {},
                     Environment(ZYR_RECORDER_EXE, {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DEBUG=client"}),
                     Output("ZyRecorder"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return recorder.Ended() ||
                   RecorderLog().find(
                       "No system tray: the recorder's icon goes in the tray when one comes") !=
                       std::string::npos;
        },
        60s))
        << RecorderLog();
    ASSERT_FALSE(recorder.Ended()) << "it ended: " << recorder.Output().substr(0, 4000);
    EXPECT_TRUE(recorder.Says("wl_display@1.get_registry(")) << "it did not connect to the compositor";
    EXPECT_EQ(RecorderLog().find("No display"), std::string::npos) << RecorderLog();
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(recorder.Wait(30s), 0);
}

// The tray a Wayland desktop offers is served over D-Bus (KDE Plasma, GNOME's AppIndicator
// extension, waybar): one that comes after the recorder takes its icon, which shows the
// recorder's state, and so does one that goes away and comes back. (Qt looked for it once, at
// the recorder's start, and the recorder never registered.)
TEST_F(WaylandDesktop, ADBusTrayThatComesAfterTheRecorderTakesItsIcon_AndAgainWhenItComesBack)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    Program recorder(ZYR_RECORDER_EXE, {},
                     Environment(ZYR_RECORDER_EXE, {"DISPLAY=", "QT_QPA_PLATFORM=",
                                                    "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()}),
                     Output("ZyRecorder"));
    auto logHas = [&](const std::string& text, size_t times = 1) {
        return WaitUntil(
            [&] {
                const std::string log = RecorderLog();
                size_t n = 0;
                for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                    ++n;
                return n >= times || recorder.Ended();
            },
            60s);
    };
    ASSERT_TRUE(logHas("No system tray: ")) << RecorderLog();
    ASSERT_FALSE(recorder.Ended()) << "it ended: " << recorder.Output().substr(0, 4000);
    auto takesTheIcon = [&](FakeStatusNotifierWatcher& watcher, const std::string& when, size_t times) {
        ASSERT_TRUE(watcher.Serving());
        ASSERT_TRUE(WaitUntil([&] { return !watcher.Items().empty(); }, 30s))
            << "the recorder did not register its icon with the tray that " << when << ":\n"
            << RecorderLog();
        EXPECT_TRUE(logHas("The system tray is there: the recorder's icon is in it", times)) << RecorderLog();
        // No plug-in here: the icon shows the state the recorder has been in since before the tray
        // came.
        const FakeStatusNotifierWatcher::Item item = watcher.Items().front();
        std::optional<std::string> tip;
        EXPECT_TRUE(WaitUntil(
            [&] {
                tip = watcher.ToolTip(item);
                return tip == "Not yet initialised\n";
            },
            30s))
            << "the icon shows: " << tip.value_or("(no answer)");
    };
    auto watcher = std::make_unique<FakeStatusNotifierWatcher>(bus.Address(), true);
    takesTheIcon(*watcher, "came", 1);
    watcher.reset();
    EXPECT_TRUE(logHas("The system tray is gone")) << RecorderLog();
    watcher = std::make_unique<FakeStatusNotifierWatcher>(bus.Address(), true);
    takesTheIcon(*watcher, "came back", 2);
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(recorder.Wait(30s), 0);
}

// Without Qt's Wayland plug-in, where only the Wayland display is there (or QT_QPA_PLATFORM
// asks for it): the programs used to end with SIGABRT (134).
TEST_F(WaylandDesktop, WithoutQtsWaylandPlugin_OnlyWayland_NoProgramAborts)
{
    const fs::path hidden = WithoutWaylandPlugin();
    const std::string why = "the Wayland display " + std::string(HeadlessWeston::kSocket) +
                            " cannot be used (Qt has no wayland platform plug-in)";
    for (const char* platform : {"", "wayland"}) {
        SCOPED_TRACE(std::string("QT_QPA_PLATFORM=") + platform);
        for (const Window& w : kWindowed) {
            SCOPED_TRACE(Name(w.exe));
            Program program(w.exe, {},
                            Environment(w.exe, {"DISPLAY=", std::string("QT_QPA_PLATFORM=") + platform}),
                            Output(Name(w.exe)), hidden);
            const auto code = program.Wait(60s);
            if (code == kCannotHide)
                GTEST_SKIP() << "no mount namespace can be made here (neither root nor a user namespace; as "
                                "root, a chroot)";
            EXPECT_EQ(code, 1) << program.Output();
            EXPECT_TRUE(program.Says(Name(w.exe) + ": " + why)) << program.Output();
            EXPECT_TRUE(program.Says("it needs a display to show its windows")) << program.Output();
        }
        Program recorder(
            ZYR_RECORDER_EXE, {},
            Environment(ZYR_RECORDER_EXE, {"DISPLAY=", std::string("QT_QPA_PLATFORM=") + platform}),
            Output("ZyRecorder"), hidden);
        const std::string line = "No display: " + why + "; the recorder runs without windows";
        EXPECT_TRUE(
            WaitUntil([&] { return recorder.Ended() || RecorderLog().find(line) != std::string::npos; }, 60s))
            << RecorderLog();
        if (recorder.Wait(0ms) == kCannotHide)
            GTEST_SKIP() << "no mount namespace can be made here (neither root nor a user namespace; as "
                            "root, a chroot)";
        ASSERT_FALSE(recorder.Ended()) << "it ended: " << recorder.Output().substr(0, 4000);
        EXPECT_EQ(Stop(), 0);
        EXPECT_EQ(recorder.Wait(30s), 0);
        fs::remove_all(tree_ / "common/Quorvane/Zy Recorder/Log");
    }
}

// Without Qt's Wayland plug-in, with an X display beside the Wayland one (as a Wayland
// desktop's Xwayland): the programs show their windows on X, the recorder its tray and its
// first-run question, whether QT_QPA_PLATFORM asks for Wayland or not.
TEST_F(WaylandDesktop, WithoutQtsWaylandPlugin_TheXDisplayBesideIsUsed)
{
    const std::string missing = VirtualDisplay::Missing(
        {VirtualDisplay::kOpenbox, VirtualDisplay::kTrayer, VirtualDisplay::kXdotool});
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
    VirtualDisplay x("1024x768");
    ASSERT_FALSE(x.Name().empty()) << "no virtual X display could be started";
    ASSERT_TRUE(x.StartWindowManager()) << "openbox did not start";
    x.StartTrayHost();
    {
        // The recorder starts once the tray is there, as at a login.
        EnvScope display("DISPLAY", x.Name());
        EnvScope xcb("QT_QPA_PLATFORM", "xcb");
        EnvScope bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tree_ / "no-session-bus").string());
        int argc = 1;
        char name[] = "ui_display_tests";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30s))
            << "trayer offers no system tray";
    }
    const fs::path hidden = WithoutWaylandPlugin();
    for (const char* platform : {"", "wayland"}) {
        SCOPED_TRACE(std::string("QT_QPA_PLATFORM=") + platform);
        const std::vector<std::string> env = {"DISPLAY=" + x.Name(),
                                              std::string("QT_QPA_PLATFORM=") + platform};
        for (const Window& w : kWindowed) {
            SCOPED_TRACE(Name(w.exe));
            Program program(w.exe, {}, Environment(w.exe, env), Output(Name(w.exe)), hidden);
            const std::string window = x.WaitForWindow(std::string("^") + w.caption + "$", 60s);
            if (program.Wait(0ms) == kCannotHide)
                GTEST_SKIP() << "no mount namespace can be made here (neither root nor a user namespace; as "
                                "root, a chroot)";
            EXPECT_FALSE(window.empty()) << "no window on the X display: " << program.Output();
            ASSERT_FALSE(program.Ended()) << "it ended: " << program.Output();
            program.Signal(SIGTERM);
            EXPECT_EQ(program.Wait(30s), 0);
        }
        // As the installer leaves it: the recorder's settings with no choice made yet.
        TempTree::WriteAll(tree_ / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
                           "<profile version=\"1\"><section name=\"settings\"></section></profile>");
        Program recorder(ZYR_RECORDER_EXE, {}, Environment(ZYR_RECORDER_EXE, env), Output("ZyRecorder"),
                         hidden);
        const std::string question = x.WaitForWindow("Zy Recorder - Choose Defaults", 60s);
        if (recorder.Wait(0ms) == kCannotHide)
            GTEST_SKIP() << "no mount namespace can be made here (neither root nor a user namespace; as "
                            "root, a chroot)";
        EXPECT_FALSE(question.empty()) << "no first-run question on the X display:\n" << RecorderLog();
        ASSERT_FALSE(recorder.Ended()) << "it ended: " << recorder.Output().substr(0, 4000);
        EXPECT_EQ(RecorderLog().find("runs without windows"), std::string::npos) << RecorderLog();
        EXPECT_EQ(Stop(), 0);
        EXPECT_EQ(recorder.Wait(30s), 0);
    }
}

} // namespace

namespace {

// The probe on the compositor: a platform Qt has no plug-in for is no display it can use.
TEST_F(WaylandDesktop, TheProbeAsksWhetherQtCanUseTheDisplay)
{
    VirtualDisplay live;
    ASSERT_FALSE(live.Name().empty()) << "no virtual X display could be started";
    struct Case
    {
        const char* platform;
        std::string x;
        zyr::ui::DisplayState state;
        const char* why;      // in the reason given
        const char* qtChosen; // QT_QPA_PLATFORM afterwards
    } cases[] = {
        {"", "", zyr::ui::DisplayState::Usable, "", ""},
        {"", live.Name(), zyr::ui::DisplayState::Usable, "", ""},
        {"wayland", "", zyr::ui::DisplayState::Usable, "", "wayland"},
        {"xcb", "", zyr::ui::DisplayState::Usable, "", "wayland"},
        {"wayland-none", live.Name(), zyr::ui::DisplayState::Usable, "", "xcb"},
        {"wayland-none", "", zyr::ui::DisplayState::Unreachable,
         "the Wayland display zyr-test-wayland cannot be used (Qt has no wayland-none platform plug-in)",
         "wayland-none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("platform '") + c.platform + "', X '" + c.x + "'");
        EnvScope platform("QT_QPA_PLATFORM", c.platform);
        EnvScope x("DISPLAY", c.x);
        EnvScope wayland("WAYLAND_DISPLAY", HeadlessWeston::kSocket);
        std::string why;
        EXPECT_EQ(zyr::ui::ProbeDisplay(&why), c.state) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_STREQ(getenv("QT_QPA_PLATFORM"), c.qtChosen);
    }
}

} // namespace
