// The real ZyRecorder with its windows on a virtual X display, in a desktop session that a
// stand-in login manager on a private system bus locks, switches away from and back to, and
// unlocks: the main frame logs each change. A login manager that never answers holds up
// neither its windows nor its end; the system bus going away is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/QVSysUtils.h"
#include "platform/Process.h"
#include "recorder/Settings.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/FakeLoginManager.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

std::string RecorderLog(const fs::path& common)
{
    std::string log;
    for (auto& entry : fs::recursive_directory_iterator(common))
        if (entry.is_regular_file() && entry.path().string().find("/Log/") != std::string::npos)
            log += TempTree::ReadAll(entry.path());
    return log;
}

// The recorder's install tree and stored settings (no first-run question, logging on, no tray
// icon, so that the windows run without a tray host), on its own virtual display.
class DesktopRecorder
{
public:
    DesktopRecorder()
    {
        if (display_.Name().empty())
            return;
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        CSettings stored;
        stored.Set(Setting::AutoRecord, 1);
        if (!stored.Save())
            return;
        auto section = [](const std::string& keys) {
            return "<profile version=\"1\"><section name=\"settings\">" + keys + "</section></profile>";
        };
        TempTree::WriteAll(QVSysUtils::GetConfigFolderFor(true, "Quorvane", "") + "config.xml",
                           section("<EnableLogging>1</EnableLogging>"));
        TempTree::WriteAll(QVSysUtils::GetConfigFolderFor(true, "Quorvane", "ZyR Config") + "config.xml",
                           section("<HideSystray>1</HideSystray>"));
        ready_ = true;
    }
    bool Ready() const { return ready_; }

    platform::Process Start(const std::vector<std::string>& args = {})
    {
        const std::vector<std::string> env = {"ZYR_PREFIX=" + (tree_ / "prefix").string(),
                                              "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_.Name(),
                                              std::string("XDG_SESSION_ID=") + FakeLoginManager::kSessionId};
        platform::Process p = platform::Process::Spawn(ZYR_RECORDER_EXE, args, env);
        children_.Add(p.Pid());
        return p;
    }
    std::string Log() { return RecorderLog(tree_ / "common"); }
    bool LogHas(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit);
    }

private:
    TempTree tree_;
    VirtualDisplay display_;
    ChildReaper children_;
    bool ready_ = false;
};

TEST(SessionXvfb, ZyRecorderLogsItsSessionsLockAndConsoleChanges)
{
    if (!VirtualDisplay::Available())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    DesktopRecorder desktop;
    ASSERT_TRUE(desktop.Ready()) << "no virtual X display could be started";
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    FakeLoginManager logind(bus.Address());
    ASSERT_TRUE(logind.Serving());
    platform::Process recorder = desktop.Start();
    ASSERT_TRUE(WaitUntil([&] { return logind.PropertyReads() >= 2; }, std::chrono::seconds(30)))
        << "the recorder did not watch its session\n"
        << desktop.Log();
    logind.Lock();
    logind.SetActive(false);
    logind.SetActive(true);
    logind.Unlock();
    const std::string unlock = "CMainFrame::OnSessionChange WTS_SESSION_UNLOCK";
    EXPECT_TRUE(desktop.LogHas(unlock)) << desktop.Log();
    platform::Process stop = desktop.Start({"stop"});
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(recorder.Wait(10000), 0);
    const std::string log = desktop.Log();
    EXPECT_EQ(log.find("without windows"), std::string::npos) << log;
    size_t at = 0;
    for (const char* event : {"WTS_SESSION_LOCK\n", "WTS_CONSOLE_DISCONNECT\n", "WTS_CONSOLE_CONNECT\n",
                              "WTS_SESSION_UNLOCK\n"}) {
        at = log.find(std::string("CMainFrame::OnSessionChange ") + event, at);
        ASSERT_NE(at, std::string::npos) << event << " missing or out of order:\n" << log;
    }
}

// A login manager that never answers: the recorder's user-interface thread runs its loop at
// once, so the desktop session's end (taken on that loop) ends the recorder at once.
TEST(SessionXvfb, ALoginManagerThatNeverAnswersHoldsUpNeitherWindowsNorEnd)
{
    if (!VirtualDisplay::Available())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    DesktopRecorder desktop;
    ASSERT_TRUE(desktop.Ready()) << "no virtual X display could be started";
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    FakeLoginManager logind(bus.Address(), FakeLoginManager::Answers::kNever);
    ASSERT_TRUE(logind.Serving());
    platform::Process recorder = desktop.Start();
    // The frame has loaded the plug-in: the session's watch comes next.
    ASSERT_TRUE(desktop.LogHas("Loading DLL")) << desktop.Log();
    Send(recorder, SessionEnds().front());
    EXPECT_EQ(recorder.Wait(5000), 0) << desktop.Log();
}

// The system bus going away while the recorder runs is logged; the recorder runs on without
// it and ends with the desktop session.
TEST(SessionXvfb, TheSystemBusGoingAwayIsLogged)
{
    if (!VirtualDisplay::Available())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    DesktopRecorder desktop;
    ASSERT_TRUE(desktop.Ready()) << "no virtual X display could be started";
    auto bus = std::make_unique<PrivateSystemBus>();
    ASSERT_TRUE(bus->Running()) << "dbus-daemon did not start";
    auto logind = std::make_unique<FakeLoginManager>(bus->Address());
    ASSERT_TRUE(logind->Serving());
    platform::Process recorder = desktop.Start();
    ASSERT_TRUE(WaitUntil([&] { return logind->PropertyReads() >= 2; }, std::chrono::seconds(30)))
        << desktop.Log();
    logind.reset();
    bus.reset();
    EXPECT_TRUE(
        desktop.LogHas("Session lock and console changes are not watched: the system bus went away: "))
        << desktop.Log();
    Send(recorder, SessionEnds().front());
    EXPECT_EQ(recorder.Wait(10000), 0) << desktop.Log();
}

} // namespace
