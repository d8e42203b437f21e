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
#include "config/tests/ProxyRefusal.h"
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
#include "ui/tests/XclipClipboard.h"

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
    // The whole screen into the test artefacts, through this program's Qt on that display.
    static void Shot(const char* name)
    {
        const QString folder = zyr::ui::TestArtifactsFolder();
        if (!folder.isEmpty()) {
            EXPECT_TRUE(
                QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png", "PNG"));
        }
    }
    // How many shown windows have exactly this caption (the sheet and the boxes it opens).
    size_t Windows(const std::string& caption) const
    {
        std::istringstream ids(display_->Xdotool("search --onlyvisible --name '^" + caption + "$'"));
        size_t count = 0;
        for (std::string id; std::getline(ids, id);)
            count += !id.empty();
        return count;
    }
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
    // Asked without waiting: the loop must run meanwhile for the prompt to be shown at all.
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Windows("ZyR Config") == 1; }, 30s));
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

// The editor program on the virtual desktop, its Cloud Backup page reached and used with the
// keyboard and xclip's clipboard as an administrator does: a proxy address and a port typed
// or pasted, read back through the clipboard, then every way off the page: OK, another page
// then OK, Cancel (Escape), or the window closed by the window manager (alt+F4). cloud.xml
// then holds the very address and port the fields showed, or the page refused them with its
// message and no file changed; Cancel and closing change nothing. The program runs as a copy
// beside a stand-in recorder, which its OK stops and starts.
TEST_F(EditorDesktop, TheProxyFieldsSaveWhatTheyShowOrRefuseIt)
{
    if (!fs::exists(XclipClipboard::kXclip))
        GTEST_SKIP() << XclipClipboard::kXclip << " is not installed (scripts/install-deps.sh)";
    const fs::path prefix = tree_ / "installed";
    fs::create_directories(prefix / "bin");
    fs::copy_file(ZYR_CONFIG_EXE, prefix / "bin/ZyRConfig");
    TempTree::WriteAll(prefix / "bin/ZyRecorder", "#!/bin/sh\nexit 0\n");
    fs::permissions(prefix / "bin/ZyRecorder", fs::perms::owner_all);
    fs::create_directories(prefix / "share/zyr");
    fs::copy_file(std::string(ZYR_BINARY_DIR) + "/share/zyr/cloud.key", prefix / "share/zyr/cloud.key");
    const std::vector<std::string> env = {"DISPLAY=" + display_->Name(), "QT_QPA_PLATFORM=xcb",
                                          "ZYR_PREFIX=" + prefix.string(),
                                          "XDG_RUNTIME_DIR=" + RuntimeFolder()};
    App app(display_->Name());
    const std::string cloudFile = CloudServiceSettings::DefaultPath();
    const std::string written = Doc({{"Enabled", "true"},
                                     {"SiteCode", "SITE-7"},
                                     {"UseProxy", "true"},
                                     {"UseWindowsProxyProfile", "false"},
                                     {"ProxyAddress", "10.9.8.7"},
                                     {"ProxyPort", "3128"}});
    enum class Off { Ok, OtherPage, Cancel, Close };
    const std::vector<std::pair<std::string, Off>> offs = {{"OK", Off::Ok},
                                                           {"another page, then OK", Off::OtherPage},
                                                           {"Cancel", Off::Cancel},
                                                           {"closed", Off::Close}};
    // The texts OK once cut to their first four numbers, their neighbours, and addresses.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"1.2.3.4.5", "3128"},     {"10.0.0.1:3128", "3128"},   {"192.168.1.10abc", "8080"},
        {"192.168.1.10", "8080"},  {"1,2,3,4", "80"},           {"010.000.00.1", "080"},
        {"10.0.0.1", "3128:3128"}, {"1.2.3.", "3128"},          {"255.255.255.255", "65535"},
        {"10.0.0.1", "65536"},     {"proxy.example.com", "80"}, {"10.0.0.1", "0"},
    };
    size_t n = 0;
    bool shot = false;
    for (const auto& [way, off] : offs) {
        for (const bool pasted : {false, true}) {
            for (int round = 0; round < 3; ++round) {
                const auto& [address, port] = texts[n++ % texts.size()];
                SCOPED_TRACE(way + (pasted ? ", pasted: " : ", typed: ") + address + " port " + port);
                TempTree::WriteAll(cloudFile, written);
                editor_ = platform::Process::Spawn((prefix / "bin/ZyRConfig").string(), {}, env);
                children_.Add(editor_.Pid());
                const std::string sheet = Window("ZyRConfig");
                ASSERT_FALSE(sheet.empty()) << "no settings sheet";
                const auto keys = [&](const std::string& k) {
                    display_->Xdotool("windowactivate --sync " + sheet + " key --delay 80 " + k);
                };
                // A text into the field that has the keyboard, selected whole.
                const auto put = [&](const std::string& text) {
                    if (text.empty()) {
                        keys("BackSpace");
                    } else if (!pasted) {
                        display_->Xdotool("windowactivate --sync " + sheet + " type --delay 40 '" + text +
                                          "'");
                    }
                    if (!pasted || text.empty())
                        return;
                    XclipClipboard copied(tree_ / "copied.txt", text);
                    ASSERT_TRUE(copied.owned) << "xclip holds no clipboard text";
                    keys("ctrl+v");
                    // Held until the editor has taken it: the field's copy takes it from xclip.
                    keys("ctrl+a ctrl+c");
                    EXPECT_TRUE(
                        zyr::ui::ProcessEventsUntil([&] { return copied.xclip.Wait(0).has_value(); }, 60s))
                        << "the editor did not copy";
                };
                // What the field with the keyboard shows, selected whole and copied.
                const auto shown = [&] {
                    const QString marker = XclipClipboard::Take();
                    keys("ctrl+a ctrl+c");
                    const std::string text = XclipClipboard::After(marker);
                    return text == marker.toStdString() ? std::string() : text;
                };
                // The Cloud Backup tab, its address field (by its label's mnemonic), the port.
                keys("ctrl+Tab");
                keys("alt+a");
                ASSERT_EQ(shown(), "10.9.8.7") << "the proxy address field does not have the keyboard";
                put(address);
                keys("Tab");
                put(port);
                const std::string portShown = shown();
                keys("shift+Tab");
                const std::string addressShown = shown();
                EXPECT_EQ(addressShown, address);
                EXPECT_EQ(portShown, port);
                if (n == 1)
                    Shot("editor-proxy-fields-program");
                const char* refusal =
                    zyrtest::ExpectedProxyRefusal(true, true, true, addressShown, portShown);
                // The settings as they are with the page shown (its first showing reads them).
                const auto before = zyrtest::Snapshot(tree_ / "common");
                if (off == Off::Cancel || off == Off::Close) {
                    keys(off == Off::Cancel ? "Escape" : "alt+F4");
                    EXPECT_EQ(editor_.Wait(60000), 0) << "the editor did not end";
                    EXPECT_EQ(zyrtest::Snapshot(tree_ / "common"), before);
                    continue;
                }
                // Another page first, and OK only once it is shown: a refusal's box would take
                // the key.
                keys(off == Off::Ok || refusal ? (off == Off::Ok ? "Return" : "ctrl+Tab")
                                               : "ctrl+Tab Return");
                if (refusal) {
                    ASSERT_TRUE(WaitUntil([&] { return Windows("ZyRConfig") >= 2; }, 60s))
                        << "no refusal: " << TempTree::ReadAll(cloudFile);
                    if (!shot) {
                        Shot("editor-proxy-refused-program");
                        shot = true;
                    }
                    EXPECT_EQ(zyrtest::Snapshot(tree_ / "common"), before);
                    editor_.Signal(SIGTERM);
                    EXPECT_TRUE(editor_.Wait(10000).has_value());
                    continue;
                }
                EXPECT_EQ(editor_.Wait(60000), 0) << "OK did not end the editor";
                CSettings cloud(cloudFile);
                EXPECT_EQ(cloud.GetValue("ProxyAddress"), zyrtest::AddressOf(addressShown));
                EXPECT_EQ(cloud.GetValue("ProxyPort"),
                          std::to_string(zyrtest::ReadPort(portShown).value_or(-1)));
            }
        }
    }
}
