// The real ZyRecorder's first start on a desktop (openbox, a tray host): while its first-run
// question is open, the session ending, or a "stop" start, ends the recorder as the
// question's close box does, nothing saved, well within the time a logout waits for it.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/QVSysUtils.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "recorder/Settings.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

namespace fs = std::filesystem;

namespace {

// A desktop at a login (openbox, a tray), a recorder installed without its settings yet.
class FirstRunXvfb : public ::testing::Test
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
        for (const char* name : kDesktopVariables)
            if (const char* value = getenv(name))
                saved_[name] = value;
        setenv("DISPLAY", display_->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the X tray protocol, not a desktop bus
        ASSERT_TRUE(display_->StartWindowManager()) << "openbox did not start";
        display_->StartTrayHost();
        // This program's view of the desktop, for the screenshot; the recorder starts once the
        // tray is there, as at a login.
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // As long as the window manager is given: a loaded machine is slow to bring trayer up.
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                                                std::chrono::seconds(30)))
            << "trayer offers no system tray";
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        // As the installer leaves it: the recorder's settings section with no choice made yet.
        TempTree::WriteAll(QVSysUtils::GetConfigFolderFor(false, "Quorvane", "Zy Recorder") + "config.xml",
                           "<profile version=\"1\"><section name=\"settings\"></section></profile>");
    }

    // The next tests of this program find the desktop variables as they were.
    void TearDown() override
    {
        app_.reset();
        for (const char* name : kDesktopVariables) {
            const auto it = saved_.find(name);
            it == saved_.end() ? unsetenv(name) : setenv(name, it->second.c_str(), 1);
        }
    }

    platform::Process Start(const std::vector<std::string>& args = {})
    {
        platform::Process recorder =
            platform::Process::Spawn(ZYR_RECORDER_EXE, args, {"ZYR_PREFIX=" + (tree_ / "prefix").string()});
        children_.Add(recorder.Pid());
        return recorder;
    }
    // A recorder whose first-run question is on the screen.
    platform::Process StartAsked()
    {
        platform::Process recorder = Start();
        question_ = display_->WaitForWindow("Zy Recorder - Choose Defaults");
        EXPECT_FALSE(question_.empty()) << "the first-run question was not shown";
        return recorder;
    }
    void Shot(const char* name)
    {
        const QString folder = zyr::ui::TestArtifactsFolder();
        ASSERT_FALSE(folder.isEmpty());
        fs::create_directories(folder.toStdString());
        EXPECT_TRUE(
            QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png", "PNG"));
    }
    static bool Saved()
    {
        CSettings settings;
        return settings.Load();
    }

    static constexpr const char* kDesktopVariables[] = {"DISPLAY", "QT_QPA_PLATFORM",
                                                        "DBUS_SESSION_BUS_ADDRESS"};
    std::map<std::string, std::string> saved_;
    TempTree tree_;
    std::unique_ptr<VirtualDisplay> display_;
    int argc_ = 1;
    char name_[18] = "recorder_ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::string question_;
    ChildReaper children_;
};

TEST_F(FirstRunXvfb, TheSessionEndingWhileTheFirstRunQuestionIsOpenEndsTheRecorder)
{
    bool shot = false;
    for (const SessionEnd& end : SessionEnds()) {
        SCOPED_TRACE(end.name);
        platform::Process recorder = StartAsked();
        ASSERT_FALSE(question_.empty());
        if (!shot) {
            Shot("recorder-first-run-question");
            shot = true;
        }
        Send(recorder, end);
        EXPECT_EQ(recorder.Wait(10000), 0) << "the recorder is still running";
        EXPECT_FALSE(Saved()) << "the question's defaults were saved";
    }
}

// The display going away while the question waits for its answer (the X server ends, as at a
// logout whose server goes first): the recorder ends with a status of its own, not a signal,
// nothing saved, and its log says why. On a display of its own, which this program does not use.
TEST_F(FirstRunXvfb, TheDisplayGoingAwayWhileTheFirstRunQuestionIsOpenIsLogged)
{
    VirtualDisplay own("1024x768");
    ASSERT_FALSE(own.Name().empty()) << "no virtual X display could be started";
    ASSERT_TRUE(own.StartWindowManager()) << "openbox did not start";
    platform::Process recorder = platform::Process::Spawn(
        ZYR_RECORDER_EXE, {}, {"ZYR_PREFIX=" + (tree_ / "prefix").string(), "DISPLAY=" + own.Name()});
    children_.Add(recorder.Pid());
    ASSERT_FALSE(own.WaitForWindow("Zy Recorder - Choose Defaults").empty())
        << "the first-run question was not shown";
    own.KillServer();
    const std::optional<int> status = recorder.Wait(30000);
    ASSERT_TRUE(status.has_value()) << "the recorder is still running";
    EXPECT_LT(*status, 128) << "ended by a signal";
    EXPECT_FALSE(Saved()) << "the question's defaults were saved";
    std::string log;
    for (const auto& entry : fs::recursive_directory_iterator(tree_ / "common"))
        if (entry.is_regular_file() && entry.path().string().find("/Log/") != std::string::npos)
            log += TempTree::ReadAll(entry.path());
    EXPECT_NE(log.find("The display is gone (The X11 connection broke"), std::string::npos) << log;
    EXPECT_NE(log.find("while the first-run question is open: the recorder does not start"),
              std::string::npos)
        << log;
}

// The session's signals close the question, and its X server goes before the recorder's event
// loop has acted on them (the loop held from the first signal's log line until the server is
// gone): the recorder ends once, as the signals end it, with their status, nothing saved. (The
// display's end ran in its place: "The display is gone" and Qt's status 1.)
TEST_F(FirstRunXvfb, TheDisplayGoingAwayAsTheSessionsSignalsCloseTheQuestionEndsTheRecorderAsTheSignalsDo)
{
    VirtualDisplay own("1024x768");
    ASSERT_FALSE(own.Name().empty()) << "no virtual X display could be started";
    ASSERT_TRUE(own.StartWindowManager()) << "openbox did not start";
    const fs::path held = tree_ / "loop-held", release = tree_ / "loop-release";
    platform::Process recorder = platform::Process::Spawn(
        ZYR_RECORDER_EXE, {},
        {"ZYR_PREFIX=" + (tree_ / "prefix").string(), "DISPLAY=" + own.Name(),
         "LD_PRELOAD=" ZYR_LOOP_HOLD_PRELOAD, "ZYR_LOOP_HOLD_AFTER=: the recorder stops\n",
         "ZYR_LOOP_HOLD_MARK=" + held.string(), "ZYR_LOOP_HOLD_RELEASE=" + release.string()});
    children_.Add(recorder.Pid());
    ASSERT_FALSE(own.WaitForWindow("Zy Recorder - Choose Defaults").empty())
        << "the first-run question was not shown";
    Send(recorder, SessionEnds().front());
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(held); }, std::chrono::seconds(30)))
        << "the loop was not held";
    own.KillServer();
    TempTree::WriteAll(release, "\n");
    const std::optional<int> status = recorder.Wait(30000);
    ASSERT_TRUE(status.has_value()) << "the recorder is still running";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(Saved()) << "the question's defaults were saved";
    std::string log;
    for (const auto& entry : fs::recursive_directory_iterator(tree_ / "common"))
        if (entry.is_regular_file() && entry.path().string().find("/Log/") != std::string::npos)
            log += TempTree::ReadAll(entry.path());
    EXPECT_NE(log.find("while the first-run question closes as asked: the recorder does not start"),
              std::string::npos)
        << "the display's loss was not heard before the end:\n"
        << log;
    EXPECT_EQ(log.find("The display is gone"), std::string::npos) << "the end ran twice:\n" << log;
}

// While the question waits for its answer, the recorder is steered as at any other time: a
// second start (the editor's, an autostart) is answered at once and ends, and "stop" (the
// wizard's, the editor's) ends the recorder as the question's close box does.
TEST_F(FirstRunXvfb, WhileTheFirstRunQuestionIsOpenStartsAndStopsAreAnswered)
{
    platform::Process recorder = StartAsked();
    ASSERT_FALSE(question_.empty());
    platform::Process second = Start();
    EXPECT_EQ(second.Wait(10000), 0) << "the second start was not answered";
    EXPECT_FALSE(recorder.Wait(0).has_value());
    EXPECT_FALSE(display_->WaitForWindow("Zy Recorder - Choose Defaults").empty()) << "the question went";
    platform::Process stop = Start({"stop"});
    EXPECT_EQ(stop.Wait(10000), 0) << "the stop was not answered";
    EXPECT_EQ(recorder.Wait(10000), 0) << "the recorder is still running";
    EXPECT_FALSE(Saved()) << "the question's defaults were saved";
}

} // namespace

namespace {

// An autostart racing a click at a login: two starts close together leave one recorder (the
// second ends at once, whichever it is), and "stop" then ends it: nothing takes its place.
TEST_F(FirstRunXvfb, TwoStartsCloseTogetherLeaveOneRecorderThatStopEnds)
{
    CSettings chosen;
    ASSERT_TRUE(chosen.Save()); // no first-run question: the tray comes up at once
    for (int gapMs : {0, 0, 20, 50, 100, 150, 200, 300}) {
        SCOPED_TRACE("second start " + std::to_string(gapMs) + " ms after the first");
        platform::Process first = Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        platform::Process second = Start();
        std::optional<int> firstEnd, secondEnd;
        ASSERT_TRUE(WaitUntil([&] { return (firstEnd = first.Wait(0)) || (secondEnd = second.Wait(0)); }))
            << "neither start ended: the second waits for the first";
        EXPECT_EQ(firstEnd.value_or(secondEnd.value_or(-1)), 0);
        platform::Process& running = firstEnd ? second : first;
        EXPECT_FALSE(running.Wait(0).has_value()) << "both ended";
        platform::Process stop = Start({"stop"});
        EXPECT_EQ(stop.Wait(30000), 0);
        EXPECT_EQ(running.Wait(10000), 0);
        EXPECT_FALSE(platform::SingleInstance("ZyRecorder").OtherRunning()) << "a recorder runs after stop";
    }
}

} // namespace
