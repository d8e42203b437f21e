// The real ZyRecorder with its windows on a virtual X display, in a desktop session that a
// stand-in login manager on a private system bus locks, switches away from and back to, and
// unlocks: the main frame logs each change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/QVSysUtils.h"
#include "platform/Process.h"
#include "recorder/Settings.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/FakeLoginManager.h"
#include "tests/support/PrivateSystemBus.h"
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

TEST(SessionXvfb, ZyRecorderLogsItsSessionsLockAndConsoleChanges)
{
    if (!VirtualDisplay::Available())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    TempTree tree;
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "no virtual X display could be started";
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    FakeLoginManager logind(bus.Address());
    ASSERT_TRUE(logind.Serving());
    fs::create_directories(tree / "prefix/lib/zyr");
    fs::create_symlink(ZYR_FAKE_PLUGIN, tree / "prefix/lib/zyr/libMultiZyR.so");
    // Stored settings (no first-run question), logging on, and no tray icon, so that the
    // windows run without a tray host.
    CSettings stored;
    stored.Set(Setting::AutoRecord, 1);
    ASSERT_TRUE(stored.Save());
    auto section = [](const std::string& keys) {
        return "<profile version=\"1\"><section name=\"settings\">" + keys + "</section></profile>";
    };
    TempTree::WriteAll(QVSysUtils::GetConfigFolderFor(true, "Quorvane", "") + "config.xml",
                       section("<EnableLogging>1</EnableLogging>"));
    TempTree::WriteAll(QVSysUtils::GetConfigFolderFor(true, "Quorvane", "ZyR Config") + "config.xml",
                       section("<HideSystray>1</HideSystray>"));
    const std::vector<std::string> env = {"ZYR_PREFIX=" + (tree / "prefix").string(), "QT_QPA_PLATFORM=xcb",
                                          "DISPLAY=" + display.Name(),
                                          std::string("XDG_SESSION_ID=") + FakeLoginManager::kSessionId};
    ChildReaper children;
    platform::Process recorder = platform::Process::Spawn(ZYR_RECORDER_EXE, {}, env);
    children.Add(recorder.Pid());
    ASSERT_TRUE(WaitUntil([&] { return logind.PropertyReads() >= 2; }, std::chrono::seconds(30)))
        << "the recorder did not watch its session\n"
        << RecorderLog(tree / "common");
    logind.Lock();
    logind.SetActive(false);
    logind.SetActive(true);
    logind.Unlock();
    const std::string unlock = "CMainFrame::OnSessionChange WTS_SESSION_UNLOCK";
    EXPECT_TRUE(WaitUntil([&] { return RecorderLog(tree / "common").find(unlock) != std::string::npos; }))
        << RecorderLog(tree / "common");
    platform::Process stop = platform::Process::Spawn(ZYR_RECORDER_EXE, {"stop"}, env);
    children.Add(stop.Pid());
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(recorder.Wait(10000), 0);
    const std::string log = RecorderLog(tree / "common");
    EXPECT_EQ(log.find("without windows"), std::string::npos) << log;
    size_t at = 0;
    for (const char* event : {"WTS_SESSION_LOCK\n", "WTS_CONSOLE_DISCONNECT\n", "WTS_CONSOLE_CONNECT\n",
                              "WTS_SESSION_UNLOCK\n"}) {
        at = log.find(std::string("CMainFrame::OnSessionChange ") + event, at);
        ASSERT_NE(at, std::string::npos) << event << " missing or out of order:\n" << log;
    }
}

} // namespace
