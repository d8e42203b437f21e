// The real ZyRecorder on a virtual X display with a window manager (openbox), where the
// desktop's tray (trayer) comes after the recorder, as a panel that starts after the programs
// of a login; goes away and comes back, as a panel that crashes or is restarted; or never
// comes, as on GNOME: the icon goes in the tray whenever one is there, and while there is none
// the recorder's warnings reach the desktop's notifications (a stand-in server on a private
// bus) and a second start opens its window. The desktop session's end ends it in every case.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "recorder/Settings.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/EnvScope.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/FakeStatusNotifierWatcher.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Said at the start where there is no tray (the line's start, as it read before too).
const std::string kNoTray = "No system tray: ";
const std::string kTrayThere = "The system tray is there: the recorder's icon is in it";
const std::string kTrayGone = "The system tray is gone";
// The icon's tooltip as a tray served over D-Bus shows it (title, a line, text), the plug-in
// ready.
const std::string kReadyTip = "Ready\n";

// The unique name the bus gives a connection of the test's own, made now: the bus numbers its
// connections in the order they come, so two of them bound the count of those made between.
unsigned long NewConnectionNumber(const std::string& address)
{
    sd_bus* bus = nullptr;
    const char* name = nullptr;
    unsigned long number = 0;
    if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
        sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
        sd_bus_get_unique_name(bus, &name) >= 0)
        number = std::stoul(std::string(name).substr(std::string(name).rfind('.') + 1));
    sd_bus_flush_close_unref(bus);
    return number;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class LateTray : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string missing = VirtualDisplay::Missing(
            {VirtualDisplay::kOpenbox, VirtualDisplay::kTrayer, VirtualDisplay::kXdotool});
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
        display_ = std::make_unique<VirtualDisplay>("1024x768");
        ASSERT_FALSE(display_->Name().empty()) << "no virtual X display could be started";
        ASSERT_TRUE(display_->StartWindowManager()) << "openbox did not start";
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        // Stored settings, so that the first-run question does not hold the start.
        CSettings stored;
        stored.Set(Setting::AutoRecord, 1);
        ASSERT_TRUE(stored.Save());
    }

    // The recorder on the display, its plug-in running the script given; no desktop bus unless
    // one is given.
    platform::Process Start(const std::string& script = "status 1 0\n", const std::string& bus = {},
                            const std::vector<std::string>& args = {})
    {
        if (!script.empty())
            TempTree::WriteAll(tree_ / "script.txt", script);
        const std::vector<std::string> env = {
            "ZYR_PREFIX=" + (tree_ / "prefix").string(), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_->Name(),
            "ZYR_FAKE_SCRIPT=" + (tree_ / "script.txt").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + (bus.empty() ? "unix:path=" + (tree_ / "no-bus").string() : bus)};
        platform::Process p = platform::Process::Spawn(ZYR_RECORDER_EXE, args, env);
        children_.Add(p.Pid());
        return p;
    }
    std::string Log() const
    {
        std::string text;
        std::error_code ec;
        for (const auto& log : fs::directory_iterator(tree_ / "common/Quorvane/Zy Recorder/Log", ec))
            text += TempTree::ReadAll(log.path());
        return text;
    }
    bool LogHas(const std::string& text, size_t times = 1, std::chrono::milliseconds limit = 30s) const
    {
        return WaitUntil([&] { return Count(Log(), text) >= times; }, limit);
    }
    // The process's windows that are shown: with the window manager's frames aside, only its
    // icon docked in the tray (the recorder shows no other window by itself).
    std::string ShownWindows(pid_t pid) const
    {
        return display_->Xdotool("search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    }
    bool IconDocked(pid_t pid) const
    {
        return WaitUntil([&] { return !ShownWindows(pid).empty(); }, 30s);
    }
    // The whole screen, for a person to look at.
    void Shot(const std::string& name) const
    {
        const QString folder = zyr::ui::TestArtifactsFolder();
        if (folder.isEmpty())
            return;
        EnvScope display("DISPLAY", display_->Name());
        EnvScope platform("QT_QPA_PLATFORM", "xcb");
        int argc = 1;
        char program[] = "recorder_tray_xvfb_tests";
        char* argv[] = {program, nullptr};
        QApplication app(argc, argv);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
            folder + "/" + QString::fromStdString(name) + ".png", "PNG"));
    }
    // No tray: the recorder on a private bus with a stand-in notification server, its plug-in
    // not connected from 0.3 s after its start until go_ is written; returns once that warning
    // has reached the notifications; then runs the script's lines given.
    void StartWarnedWithoutTray(platform::Process& recorder, const std::string& then = {})
    {
        bus_ = std::make_unique<PrivateSystemBus>();
        ASSERT_TRUE(bus_->Running()) << "dbus-daemon did not start";
        notifications_ = std::make_unique<FakeNotificationServer>(bus_->Address());
        ASSERT_TRUE(notifications_->Serving());
        recorder =
            Start("status 1 0\nsleep 300\nstatus 1 -1\nawait " + go_.string() + "\nstatus 1 0\n" + then,
                  bus_->Address());
        ASSERT_TRUE(LogHas(kNoTray)) << Log();
        ASSERT_TRUE(WaitUntil([&] { return !notifications_->Notices().empty(); }, 30s))
            << "no notice reached the desktop:\n"
            << Log();
    }
    // The desktop session's end: SIGTERM and SIGHUP at once; the recorder ends cleanly.
    void EndSession(platform::Process& recorder)
    {
        Send(recorder, SessionEnds().front());
        EXPECT_EQ(recorder.Wait(30000), 0) << Log();
    }

    TempTree tree_;
    ChildReaper children_;
    std::unique_ptr<VirtualDisplay> display_;
    const fs::path go_ = tree_ / "go";
    std::unique_ptr<PrivateSystemBus> bus_;
    std::unique_ptr<FakeNotificationServer> notifications_;
};

} // namespace

// A tray that comes after the recorder takes its icon; one that goes away and comes back takes
// it again. (The recorder gave up its windows at once: "No system tray: the recorder runs
// without windows", and no icon for the whole session.)
TEST_F(LateTray, TheTrayThatComesAfterTheRecorderTakesItsIcon_AndAgainWhenItComesBack)
{
    platform::Process recorder = Start();
    ASSERT_TRUE(LogHas(kNoTray)) << Log();
    EXPECT_TRUE(ShownWindows(recorder.Pid()).empty());
    display_->StartTrayHost();
    EXPECT_TRUE(IconDocked(recorder.Pid())) << "no icon in the tray that came:\n" << Log();
    EXPECT_TRUE(LogHas(kTrayThere)) << Log();
    Shot("tray-later-icon-docked");
    display_->StopTrayHost();
    EXPECT_TRUE(LogHas(kTrayGone)) << Log();
    display_->StartTrayHost();
    EXPECT_TRUE(LogHas(kTrayThere, 2)) << Log();
    EXPECT_TRUE(IconDocked(recorder.Pid())) << "no icon in the tray that came back:\n" << Log();
    EXPECT_EQ(Log().find("without windows"), std::string::npos) << Log();
    EndSession(recorder);
}

// A tray there at the start keeps the icon as before, and the log says nothing of a tray
// missing.
TEST_F(LateTray, ATrayThereAtTheStartTakesTheIconAtOnce)
{
    display_->StartTrayHost();
    {
        EnvScope display("DISPLAY", display_->Name());
        EnvScope platform("QT_QPA_PLATFORM", "xcb");
        EnvScope bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tree_ / "no-bus").string());
        int argc = 1;
        char program[] = "recorder_tray_xvfb_tests";
        char* argv[] = {program, nullptr};
        QApplication app(argc, argv);
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30s))
            << "trayer offers no system tray";
    }
    platform::Process recorder = Start();
    EXPECT_TRUE(IconDocked(recorder.Pid())) << Log();
    EXPECT_TRUE(LogHas("The recorder's windows are on the xcb display")) << Log();
    EXPECT_EQ(Log().find("system tray"), std::string::npos) << Log();
    EndSession(recorder);
}

// No tray at all (GNOME's default): the recorder keeps its windows; its warning that calls are
// not being recorded reaches the desktop's notifications, and so does the news that ends it; a
// second start opens the recorder window. (The recorder ran without windows: no warning
// reached the user, and a second start did nothing.)
TEST_F(LateTray, WithNoTrayWarningsReachTheNotificationsAndASecondStartOpensTheWindow)
{
    platform::Process recorder;
    ASSERT_NO_FATAL_FAILURE(StartWarnedWithoutTray(recorder));
    TempTree::WriteAll(go_, "");
    ASSERT_TRUE(WaitUntil([&] { return notifications_->Notices().size() >= 2; }, 30s)) << Log();
    const std::vector<FakeNotificationServer::Notice> notices = notifications_->Notices();
    EXPECT_EQ(notices.size(), 2u) << "only the warning and the news that ends it";
    const FakeNotificationServer::Notice& warning = notices[0];
    EXPECT_EQ(warning.application, "Zy Recorder");
    EXPECT_EQ(warning.summary, "Zy Recorder");
    EXPECT_EQ(warning.body, "Interface not connected");
    EXPECT_EQ(warning.urgency, 2) << "a warning is critical";
    EXPECT_EQ(notices[1].body, "Ready");
    EXPECT_EQ(notices[1].replaces, warning.id) << "the news replaces the warning";

    platform::Process second = Start("", bus_->Address());
    EXPECT_EQ(second.Wait(30000), 0);
    const std::string window = display_->WaitForWindow("^Recorder$", 30s);
    EXPECT_FALSE(window.empty()) << "the second start did not open the recorder window:\n" << Log();
    Shot("no-tray-second-start");
    EndSession(recorder);
}

// A warning sent to the notifications while there was no tray is ended there when a tray has
// come in between: the news that ends it replaces it there as well as showing in the tray.
// (The critical notice "Interface not connected" stayed on the desktop after the interface
// was back.)
TEST_F(LateTray, AWarningNoticedBeforeATrayCameIsEndedInTheNotifications)
{
    platform::Process recorder;
    ASSERT_NO_FATAL_FAILURE(StartWarnedWithoutTray(recorder));
    display_->StartTrayHost();
    ASSERT_TRUE(LogHas(kTrayThere)) << Log();
    ASSERT_TRUE(IconDocked(recorder.Pid())) << Log();
    TempTree::WriteAll(go_, "");
    ASSERT_TRUE(WaitUntil([&] { return notifications_->Notices().size() >= 2; }, 30s))
        << "the warning stayed in the notifications after the news that ended it:\n"
        << Log();
    const std::vector<FakeNotificationServer::Notice> notices = notifications_->Notices();
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].body, "Interface not connected");
    EXPECT_EQ(notices[1].body, "Ready");
    EXPECT_EQ(notices[1].replaces, notices[0].id) << "the news replaces the warning";
    EXPECT_NE(notices[1].urgency, 2) << "the news is no warning";
    EndSession(recorder);
}

// The same with a tray served over D-Bus, whose balloons are themselves notices of the desktop's:
// the news that ends the warning is noticed once, in its place, and the next warning is the
// tray's balloon. ("Ready" was noticed twice: in the warning's place, then again as a balloon.)
TEST_F(LateTray, AWarningNoticedBeforeADBusTrayCameIsEndedOnceInTheNotifications)
{
    const fs::path again = tree_ / "again";
    platform::Process recorder;
    ASSERT_NO_FATAL_FAILURE(StartWarnedWithoutTray(recorder, "await " + again.string() + "\nstatus 1 -1\n"));
    FakeStatusNotifierWatcher watcher(bus_->Address(), true);
    ASSERT_TRUE(watcher.Serving());
    ASSERT_TRUE(WaitUntil([&] { return !watcher.Items().empty(); }, 30s)) << Log();
    ASSERT_TRUE(LogHas(kTrayThere)) << Log();
    TempTree::WriteAll(go_, "");
    ASSERT_TRUE(LogHas("To the desktop's notifications: Ready")) << Log();
    TempTree::WriteAll(again, "");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto notices = notifications_->Notices();
            return !notices.empty() && notices.back().body == "Interface not connected" && notices.size() > 1;
        },
        30s))
        << "the second warning did not reach the desktop:\n"
        << Log();
    const std::vector<FakeNotificationServer::Notice> notices = notifications_->Notices();
    ASSERT_EQ(notices.size(), 3u) << "the warning, the news that ends it, the next warning";
    EXPECT_EQ(notices[0].body, "Interface not connected");
    EXPECT_EQ(notices[1].body, "Ready");
    EXPECT_EQ(notices[1].replaces, notices[0].id) << "the news replaces the warning";
    EXPECT_EQ(notices[2].body, "Interface not connected");
    EndSession(recorder);
}

// A tray served over D-Bus (KDE Plasma, GNOME's AppIndicator extension, waybar) that comes after
// the recorder takes its icon: the recorder registers its item with the watcher, and the item
// shows the recorder's state (once the start's balloon is over). A watcher that goes away and
// comes back (a panel restarted) takes it again. (Qt looked for such a tray once, at the
// recorder's start, and the recorder never registered.)
TEST_F(LateTray, ADBusTrayThatComesAfterTheRecorderTakesItsIcon_AndAgainWhenItComesBack)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    platform::Process recorder = Start("status 1 0\n", bus.Address());
    ASSERT_TRUE(LogHas(kNoTray)) << Log();
    auto watcher = std::make_unique<FakeStatusNotifierWatcher>(bus.Address(), true);
    ASSERT_TRUE(watcher->Serving());
    ASSERT_TRUE(WaitUntil([&] { return !watcher->Items().empty(); }, 30s))
        << "the recorder did not register its icon with the tray that came:\n"
        << Log();
    EXPECT_TRUE(LogHas(kTrayThere)) << Log();
    const FakeStatusNotifierWatcher::Item item = watcher->Items().front();
    EXPECT_TRUE(WaitUntil([&] { return watcher->ToolTip(item) == kReadyTip; }, 30s))
        << "the icon shows: " << watcher->ToolTip(item).value_or("(no answer)") << "\n"
        << Log();
    EXPECT_EQ(watcher->Items().size(), 1u) << "one item for one icon";
    EXPECT_TRUE(ShownWindows(recorder.Pid()).empty()) << "no X tray here: no window is docked";

    watcher.reset();
    EXPECT_TRUE(LogHas(kTrayGone)) << Log();
    watcher = std::make_unique<FakeStatusNotifierWatcher>(bus.Address(), true);
    ASSERT_TRUE(WaitUntil([&] { return !watcher->Items().empty(); }, 30s))
        << "the recorder did not register its icon with the tray that came back:\n"
        << Log();
    EXPECT_TRUE(LogHas(kTrayThere, 2)) << Log();
    EXPECT_TRUE(WaitUntil([&] { return watcher->ToolTip(watcher->Items().front()) == kReadyTip; }, 30s))
        << Log();
    EndSession(recorder);
}

// While its icon is in a tray served over D-Bus, the recorder watches that tray without opening
// a connection to the bus at each look. (Qt's look opened one every second, for the whole
// session: the bus announced each one to every program that follows the bus's names.)
TEST_F(LateTray, WithItsIconInADBusTrayTheRecorderOpensNoNewConnectionEachSecond)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    platform::Process recorder = Start("status 1 0\n", bus.Address());
    ASSERT_TRUE(LogHas(kNoTray)) << Log();
    FakeStatusNotifierWatcher watcher(bus.Address(), true);
    ASSERT_TRUE(watcher.Serving());
    ASSERT_TRUE(WaitUntil([&] { return !watcher.Items().empty(); }, 30s)) << Log();
    ASSERT_TRUE(LogHas(kTrayThere)) << Log();
    const unsigned long before = NewConnectionNumber(bus.Address());
    ASSERT_NE(before, 0u);
    // Three of the recorder's looks at its tray, a second apart.
    std::this_thread::sleep_for(3500ms);
    const unsigned long after = NewConnectionNumber(bus.Address());
    EXPECT_EQ(after, before + 1) << after - before - 1 << " connections were opened in between:\n" << Log();
    EXPECT_EQ(Count(Log(), kTrayGone), 0u) << Log();
    EndSession(recorder);
}

// The same tray there at the recorder's start takes the icon at once, with nothing said of a
// tray missing; a watcher whose tray host (the panel) registers only after the recorder started
// takes it once the host is there, as Qt would not use a watcher without one.
TEST_F(LateTray, ADBusTrayThereAtTheStartOrWhoseHostComesLaterTakesTheIcon)
{
    for (const bool hostAtStart : {true, false}) {
        SCOPED_TRACE(hostAtStart ? "host at the start" : "host later");
        std::error_code ignored;
        fs::remove_all(tree_ / "common/Quorvane/Zy Recorder/Log", ignored);
        PrivateSystemBus bus;
        ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
        FakeStatusNotifierWatcher watcher(bus.Address(), hostAtStart);
        ASSERT_TRUE(watcher.Serving());
        platform::Process recorder = Start("status 1 0\n", bus.Address());
        if (!hostAtStart) {
            ASSERT_TRUE(LogHas(kNoTray)) << Log();
            EXPECT_TRUE(watcher.Items().empty()) << "an item registered where no tray host is";
            watcher.RegisterHost();
        }
        ASSERT_TRUE(WaitUntil([&] { return !watcher.Items().empty(); }, 30s)) << Log();
        EXPECT_TRUE(WaitUntil([&] { return watcher.ToolTip(watcher.Items().front()) == kReadyTip; }, 30s))
            << Log();
        if (hostAtStart)
            EXPECT_EQ(Log().find("system tray"), std::string::npos) << Log();
        else
            EXPECT_TRUE(LogHas(kTrayThere)) << Log();
        EndSession(recorder);
    }
}

// The session bus itself comes after the recorder (a session whose bus is started late), with
// the panel's watcher on it: the icon should go in that tray too. Kept disabled, as an open
// fault: Qt 6.4 tries its own connection to the session bus at the process's start and keeps
// it failed for the process (it is still not connected once the bus is there); its one look
// for a tray over D-Bus, when the recorder makes its icon, then finds none. The recorder says the tray is
// there, then gone a second later, and sends its warnings to the notifications.
TEST_F(LateTray, DISABLED_ADBusTrayOnASessionBusThatComesAfterTheRecorderTakesItsIcon)
{
    const std::string address = "unix:path=" + (tree_ / "late-bus").string();
    platform::Process recorder = Start("status 1 0\n", address);
    ASSERT_TRUE(LogHas(kNoTray)) << Log();
    platform::Process daemon = platform::Process::Spawn(
        "/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + address}, {});
    children_.Add(daemon.Pid());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(tree_ / "late-bus"); }, 30s))
        << "dbus-daemon did not start";
    FakeStatusNotifierWatcher watcher(address, true);
    ASSERT_TRUE(watcher.Serving());
    ASSERT_TRUE(WaitUntil([&] { return !watcher.Items().empty(); }, 30s))
        << "the recorder did not register its icon with the tray that came with its bus:\n"
        << Log();
    EXPECT_TRUE(LogHas(kTrayThere)) << Log();
    EndSession(recorder);
    daemon.Signal(SIGTERM);
    daemon.Wait(10000);
}

// With the icon in the tray, a second start brings the open window back to the front (here
// one the user minimised), and opens none where none is open: the icon is the way in.
TEST_F(LateTray, WithATrayASecondStartBringsTheOpenWindowBack)
{
    display_->StartTrayHost();
    platform::Process recorder = Start();
    ASSERT_TRUE(IconDocked(recorder.Pid())) << Log();
    platform::Process idle = Start("");
    EXPECT_EQ(idle.Wait(30000), 0);
    ASSERT_TRUE(LogHas("A second start finds no window of the recorder's open")) << Log();
    EXPECT_EQ(display_->Xdotool("search --onlyvisible --name '^Recorder$'"), "");
    // A double click on the icon opens the recorder window (again, where a loaded machine let
    // the two clicks come too far apart).
    std::string window;
    for (int attempt = 0; attempt < 3 && window.empty(); ++attempt) {
        std::string icon = ShownWindows(recorder.Pid());
        icon = icon.substr(0, icon.find('\n'));
        display_->Xdotool("mousemove --window " + icon + " 8 8 click --repeat 2 --delay 80 1");
        window = display_->WaitForWindow("^Recorder$", 5s);
    }
    ASSERT_FALSE(window.empty()) << "the icon's double click opened no window";
    display_->Xdotool("windowminimize " + window);
    ASSERT_TRUE(
        WaitUntil([&] { return display_->Xdotool("search --onlyvisible --name '^Recorder$'").empty(); }));
    platform::Process second = Start("");
    EXPECT_EQ(second.Wait(30000), 0);
    EXPECT_FALSE(display_->WaitForWindow("^Recorder$", 30s).empty()) << "the window stayed minimised:\n"
                                                                     << Log();
    EXPECT_TRUE(LogHas("A second start brings the recorder's windows to the front")) << Log();
    EndSession(recorder);
}

// With the icon hidden by the administrator (an unseen recorder), a second start opens no
// window.
TEST_F(LateTray, WithTheIconHiddenASecondStartOpensNoWindow)
{
    TempTree::WriteAll(tree_ / "common/Quorvane/ZyR Config/Configuration/config.xml",
                       "<profile version=\"1\"><section name=\"settings\"><HideSystray>1</HideSystray>"
                       "</section></profile>");
    platform::Process recorder = Start();
    ASSERT_TRUE(LogHas("The recorder's windows are on the xcb display")) << Log();
    platform::Process second = Start("");
    EXPECT_EQ(second.Wait(30000), 0);
    ASSERT_TRUE(LogHas("A second start finds no window of the recorder's open")) << Log();
    EXPECT_EQ(display_->Xdotool("search --onlyvisible --name '^Recorder$'"), "");
    EXPECT_EQ(Log().find("system tray"), std::string::npos) << Log();
    EndSession(recorder);
}
