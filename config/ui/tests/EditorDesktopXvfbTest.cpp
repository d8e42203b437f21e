// The configuration editor program on a virtual X display with a window manager (openbox):
// each of its windows, the password prompt and the sheet, carries the program's icon for
// the window manager's caption and task list; the session ending during its OK starts no
// recorder.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QPixmap>
#include <QScreen>

#include "config/PasswordHash.h"
#include "config/PasswordPromptDlg.h"
#include "config/ZyRSettings.h"
#include "config/tests/ConfigFixture.h"
#include "config/ui/PasswordPromptDialog.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/ProcessesOf.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"
#include "ui/Icons.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zyrconfig;
using zyrtest::Doc;

namespace {

class EditorDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string missing =
            VirtualDisplay::Missing({VirtualDisplay::kOpenbox, VirtualDisplay::kXdotool});
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
        display_ = std::make_unique<VirtualDisplay>("1024x768");
        ASSERT_FALSE(display_->Name().empty()) << "no virtual X display could be started";
        ASSERT_TRUE(display_->StartWindowManager()) << "openbox did not start";
    }
    void TearDown() override
    {
        if (editor_.Valid() && !editor_.Wait(0)) {
            editor_.Signal(SIGTERM);
            editor_.Wait(10000);
        }
    }
    std::string X(const std::string& command) const { return display_->Run(command); }
    // The shown window with this caption, once it is there.
    std::string Window(const std::string& caption) { return display_->WaitForWindow("^" + caption + "$"); }
    std::string IconOf(const std::string& window) const { return display_->IconOf(window); }
    // The icon of the programs, and the one a window that names none has, from windows made
    // here on the same desktop.
    void ReferenceIcons(std::string& program, std::string& none)
    {
        QWidget plain, ours;
        ours.setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
        for (QWidget* window : {&plain, &ours})
            window->show();
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] {
            return !IconOf(std::to_string(plain.winId())).empty() &&
                   !IconOf(std::to_string(ours.winId())).empty();
        }));
        none = IconOf(std::to_string(plain.winId()));
        program = IconOf(std::to_string(ours.winId()));
        ASSERT_NE(none, program) << "the reference icons are alike";
    }
    struct App
    {
        explicit App(const std::string& display)
            : on(setenv("DISPLAY", display.c_str(), 1) == 0 && setenv("QT_QPA_PLATFORM", "xcb", 1) == 0)
        {
        }
        bool on;
        int argc = 1;
        char program[21] = "config_desktop_tests";
        char* argv[2] = {program, nullptr};
        QApplication app{argc, argv};
    };

    // A private runtime folder, as a desktop session gives its programs.
    std::string RuntimeFolder()
    {
        fs::create_directories(tree_ / "run");
        fs::permissions(tree_ / "run", fs::perms::owner_all);
        return (tree_ / "run").string();
    }

    TempTree tree_;
    ChildReaper children_;
    std::unique_ptr<VirtualDisplay> display_;
    platform::Process editor_;
};

} // namespace

TEST_F(EditorDesktop, TheSheetCarriesTheProgramsIcon)
{
    editor_ = platform::Process::Spawn(ZYR_CONFIG_EXE, {},
                                       {"DISPLAY=" + display_->Name(), "QT_QPA_PLATFORM=xcb",
                                        "ZYR_PREFIX=" + std::string(ZYR_BINARY_DIR),
                                        "XDG_RUNTIME_DIR=" + RuntimeFolder()});
    children_.Add(editor_.Pid());
    const std::string sheet = Window("ZyRConfig");
    EXPECT_GT(std::atoi(X("xdotool getwindowgeometry --shell " + sheet + " | sed -n s/HEIGHT=//p").c_str()),
              300)
        << "not the settings sheet";
    ASSERT_FALSE(sheet.empty()) << "no settings sheet";
    App app(display_->Name());
    const QString folder = zyr::ui::TestArtifactsFolder();
    if (!folder.isEmpty()) {
        EXPECT_TRUE(
            QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/editor-sheet.png", "PNG"));
    }
    std::string program, none;
    ReferenceIcons(program, none);
    EXPECT_TRUE(WaitUntil([&] { return IconOf(sheet) == program; }, 5s))
        << "the settings sheet has no window icon of its own";
    display_->Xdotool("windowactivate --sync " + sheet + " key Escape");
    EXPECT_TRUE(editor_.Wait(10000).has_value());
}

// The password prompt, which the program shows a user who is no administrator when the
// settings are locked, made here on the same desktop.
TEST_F(EditorDesktop, ThePasswordPromptCarriesTheProgramsIcon)
{
    TempTree::WriteAll(ZyRSettings::EditorConfigFile(1),
                       Doc({{"LockConfig", "1"}, {"PasswordHash", PasswordHash::Make("pw", 1000)}}));
    App app(display_->Name());
    std::string program, none;
    ReferenceIcons(program, none);
    ZyRSettings settings;
    settings.Load();
    CPasswordPromptDlg prompt(settings);
    ui::PasswordPromptDialog dialog(prompt);
    dialog.show();
    const std::string window = std::to_string(dialog.winId());
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !Window("ZyR Config").empty(); }));
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return IconOf(window) == program; }, 5s))
        << "the password prompt has no window icon of its own";
    dialog.reject();
}

namespace {

// Clock ticks since boot: now, and when a process started (as /proc gives it).
long long BootTicks()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec * 1000000000LL + now.tv_nsec) / (1000000000LL / sysconf(_SC_CLK_TCK));
}
long long StartTicks(pid_t pid)
{
    const std::string stat = TempTree::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // from the state on
    std::string field;
    for (int n = 3; n < 22 && fields >> field; ++n) {
    }
    long long ticks = -1;
    fields >> ticks;
    return ticks;
}

} // namespace

// The session ends while the editor restarts the recorder after OK (SIGTERM, then SIGHUP):
// the editor ends at once, whether it is waiting for the recorder to stop or for the pause
// before the new start, and starts no recorder that would outlive the session.
TEST_F(EditorDesktop, TheSessionEndingDuringOkStartsNoRecorder)
{
    const std::string recorderExe = (fs::path(ZYR_CONFIG_EXE).parent_path() / "ZyRecorder").string();
    const std::vector<std::string> env = {"DISPLAY=" + display_->Name(), "QT_QPA_PLATFORM=xcb",
                                          "ZYR_PREFIX=" + std::string(ZYR_BINARY_DIR),
                                          "XDG_RUNTIME_DIR=" + RuntimeFolder()};
    // OK, and the session's end while the stop waits (stopDone false) or once the stop has
    // ended. The pause before the start lasts a second from the stop's start: a stop slow to
    // end (a loaded machine) leaves none, and the start comes before the session's end. Then
    // inPause is false: the case did not come about.
    auto okThenSessionEnd = [&](bool stopDone, bool& inPause) {
        inPause = true;
        // The session's recorder, headless.
        platform::Process recorder =
            platform::Process::Spawn(recorderExe, {}, {env[2], env[3], "DISPLAY=", "QT_QPA_PLATFORM="});
        children_.Add(recorder.Pid());
        ASSERT_TRUE(WaitUntil([] { return platform::SingleInstance("ZyRecorder").OtherRunning(); }));
        if (!stopDone)
            recorder.Signal(SIGSTOP); // held still so that the stop waits for it
        editor_ = platform::Process::Spawn(ZYR_CONFIG_EXE, {}, env);
        children_.Add(editor_.Pid());
        const std::string sheet = Window("ZyRConfig");
        ASSERT_FALSE(sheet.empty()) << "no settings sheet";
        display_->Xdotool("windowactivate --sync " + sheet + " key Return"); // OK
        if (stopDone) {
            ASSERT_EQ(recorder.Wait(30000), 0) << "OK did not stop the recorder";
            ASSERT_TRUE(StopStartsEnded(recorderExe, env[3]));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !ProcessesOf(recorderExe, "stop", env[3]).empty(); }))
                << "OK did not stop the recorder";
        }
        editor_.Signal(SIGTERM);
        editor_.Signal(SIGHUP);
        const long long sessionEnded = BootTicks();
        EXPECT_TRUE(editor_.Wait(10000).has_value()) << "the editor waits on";
        if (!stopDone) {
            recorder.Signal(SIGCONT); // the stop start, left behind, still ends it
            EXPECT_EQ(recorder.Wait(10000), 0);
            StopStartsEnded(recorderExe, env[3]);
        }
        for (pid_t pid : ProcessesOf(recorderExe, "", env[3])) {
            if (stopDone && StartTicks(pid) <= sessionEnded)
                inPause = false; // started as the session ended, or before
            else
                ADD_FAILURE() << "the editor started a recorder after the session ended";
            kill(pid, SIGKILL);
        }
        EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(recorderExe, "", env[3]).empty(); }));
    };
    {
        SCOPED_TRACE("while the stop waits");
        bool inPause = false;
        okThenSessionEnd(false, inPause);
    }
    SCOPED_TRACE("in the pause after the stop");
    constexpr int kTries = 5;
    bool inPause = false;
    for (int tries = 0; tries < kTries && !inPause; ++tries)
        okThenSessionEnd(true, inPause);
    EXPECT_TRUE(inPause) << "in " << kTries << " tries the stop never ended within the pause";
}
