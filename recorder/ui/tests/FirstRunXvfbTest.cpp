// The real ZyRecorder's first start on a desktop (openbox, a tray host): while its first-run
// question is open, the session ending ends the recorder as the question's close box does,
// nothing saved, well within the time a logout waits for it.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/QVSysUtils.h"
#include "platform/Process.h"
#include "recorder/Settings.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

namespace fs = std::filesystem;

namespace {

TEST(FirstRunXvfb, TheSessionEndingWhileTheFirstRunQuestionIsOpenEndsTheRecorder)
{
    const std::string missing = VirtualDisplay::Missing(
        {VirtualDisplay::kOpenbox, VirtualDisplay::kTrayer, VirtualDisplay::kXdotool});
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
    TempTree tree;
    VirtualDisplay display("1024x768");
    ASSERT_FALSE(display.Name().empty()) << "no virtual X display could be started";
    setenv("DISPLAY", display.Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the X tray protocol, not a desktop bus
    ASSERT_TRUE(display.StartWindowManager()) << "openbox did not start";
    display.StartTrayHost();
    // This program's view of the desktop, for the screenshot; the recorder starts once the
    // tray is there, as at a login.
    int argc = 1;
    char name[] = "recorder_ui_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer offers no system tray";
    fs::create_directories(tree / "prefix/lib/zyr");
    fs::create_symlink(ZYR_FAKE_PLUGIN, tree / "prefix/lib/zyr/libMultiZyR.so");
    // As the installer leaves it: the recorder's settings section with no choice made yet.
    TempTree::WriteAll(QVSysUtils::GetConfigFolderFor(false, "Quorvane", "Zy Recorder") + "config.xml",
                       "<profile version=\"1\"><section name=\"settings\"></section></profile>");
    const std::vector<std::string> env = {"ZYR_PREFIX=" + (tree / "prefix").string()};
    ChildReaper children;
    bool shot = false;
    for (const SessionEnd& end : SessionEnds()) {
        SCOPED_TRACE(end.name);
        platform::Process recorder = platform::Process::Spawn(ZYR_RECORDER_EXE, {}, env);
        children.Add(recorder.Pid());
        ASSERT_FALSE(display.WaitForWindow("Zy Recorder - Choose Defaults").empty())
            << "the first-run question was not shown";
        if (!shot) {
            const QString folder = zyr::ui::TestArtifactsFolder();
            ASSERT_FALSE(folder.isEmpty());
            fs::create_directories(folder.toStdString());
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
                folder + "/recorder-first-run-question.png", "PNG"));
            shot = true;
        }
        Send(recorder, end);
        EXPECT_EQ(recorder.Wait(10000), 0) << "the recorder is still running";
        CSettings settings;
        EXPECT_FALSE(settings.Load()) << "the question's defaults were saved";
    }
}

} // namespace
