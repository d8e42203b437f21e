// The recorder's windows on a real desktop: a virtual X display (Xvfb) with a window manager
// (openbox) and a tray host (trayer). Two windows of two calls are open at once; the stacking
// order and the input focus are read from the window manager (_NET_CLIENT_LIST_STACKING,
// _NET_ACTIVE_WINDOW) and keys are typed with xdotool; the tray icon is clicked while windows
// are open. Full-screen pictures, window frames and captions included, go to the artefacts.
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/Process.h"
#include "recorder/AfterCallDlg.h"
#include "recorder/ChooseDefaultDlg.h"
#include "recorder/RecordManager.h"
#include "recorder/Settings.h"
#include "recorder/tests/EngineFixture.h"
#include "recorder/tests/TestRecordings.h"
#include "recorder/ui/AboutDialog.h"
#include "recorder/ui/CountdownBox.h"
#include "recorder/ui/TrayFrame.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/Icons.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kXprop = VirtualDisplay::kXprop;

// The window ids of a root-window property that lists windows (xprop prints them in hex), on
// the virtual display the suite sets DISPLAY to.
std::vector<unsigned long> RootWindows(const std::string& property)
{
    const std::string line =
        VirtualDisplay::Output(std::string(kXprop) + " -root " + property + " 2>/dev/null");
    std::vector<unsigned long> ids;
    for (size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2))
        ids.push_back(std::stoul(line.substr(at), nullptr, 16));
    return ids;
}

// The client windows bottom to top, as the window manager stacks them.
std::vector<unsigned long> Stacking()
{
    return RootWindows("_NET_CLIENT_LIST_STACKING");
}

// Whether the window manager keeps the window above the others.
bool StaysOnTop(const QWidget* window)
{
    return VirtualDisplay::Output(std::string(kXprop) + " -id " + std::to_string(window->winId()) +
                                  " _NET_WM_STATE 2>/dev/null")
               .find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

unsigned long ActiveWindow()
{
    const std::vector<unsigned long> ids = RootWindows("_NET_ACTIVE_WINDOW");
    return ids.empty() ? 0 : ids.front();
}

int StackIndex(const QWidget* window)
{
    const std::vector<unsigned long> order = Stacking();
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] == window->winId())
            return static_cast<int>(i);
    return -1;
}

bool Above(const QWidget* upper, const QWidget* lower)
{
    const int u = StackIndex(upper), l = StackIndex(lower);
    return u >= 0 && l >= 0 && u > l;
}

// What the window manager and the tray host do (start, dock an icon, map, stack and focus a
// window) took over 10 s on a loaded two-core machine; each is waited for up to this long.
template <class F> bool UntilTheDesktopHas(F done)
{
    return zyr::ui::ProcessEventsUntil(done, std::chrono::seconds(30));
}

class Desktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        missing_ = VirtualDisplay::Missing(
            {VirtualDisplay::kOpenbox, VirtualDisplay::kTrayer, VirtualDisplay::kXdotool, kXprop});
        if (!missing_.empty())
            return;
        display_ = new VirtualDisplay("1024x768"); // the smallest screen the windows are made for
        const std::string name = display_->Name();
        if (name.empty())
            return;
        setenv("DISPLAY", name.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the X tray protocol, not a desktop bus
        wmReady_ = display_->StartWindowManager();
        display_->StartTrayHost();
        static int argc = 1;
        static char appName[] = "recorder_desktop_tests";
        static char* argv[] = {appName, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        trayReady_ = UntilTheDesktopHas([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    }
    static void TearDownTestSuite()
    {
        delete app_;
        delete display_; // the tray host and the window manager with it
        app_ = nullptr;
        display_ = nullptr;
    }
    // The icon the window gives the window manager, as xprop shows it.
    static std::string IconOf(const QWidget* window)
    {
        return display_->IconOf(std::to_string(window->winId()));
    }

    void SetUp() override
    {
        if (!missing_.empty())
            GTEST_SKIP() << missing_ << " is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(display_ && !display_->Name().empty()) << "no virtual X display could be started";
        ASSERT_TRUE(wmReady_) << "openbox did not start";
        ASSERT_TRUE(trayReady_) << "trayer offers no system tray";
        // One settings object for the windows and the engine, as in the program.
        Singleton<CSettings>::Instance() = std::shared_ptr<CSettings>(&settings_, [](CSettings*) {});
        settings_.Set(Setting::PromptAfterCall, 1);
        settings_.Set(Setting::PromptAfterTime, 0);
        fs::create_directories(tree_ / "calls");
        settings_.SetPath((tree_ / "calls").string() + "/");
        fake_.Open();
        fake_.Reset();
        manager_ = std::make_unique<CRecordManager>(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
        frame_ = std::make_unique<TrayFrame>(*manager_, settings_, [] {});
        frame_->Create();
        ASSERT_TRUE(UntilTheDesktopHas([&] { return frame_->Tray()->geometry().isValid(); }))
            << "the icon was not docked";
    }
    void TearDown() override
    {
        // The engine stops its timers on the frame: it goes first.
        if (manager_)
            manager_->Shutdown();
        frame_.reset();
        manager_.reset();
        QApplication::processEvents();
        Singleton<CSettings>::Instance().reset();
    }

    // A call on the plug-in's port 1, from its start to its end; the recorder keeps it and,
    // as the user asked, opens the after-call dialog on it.
    void StartCall(const std::string& caller)
    {
        if (!portReady_) {
            fake_.SetStatus(1, 0);
            ASSERT_EQ(fake_.Settle(5000), 1);
            portReady_ = true;
        }
        fake_.SetCallerID(1, caller.c_str());
        ASSERT_EQ(fake_.Settle(5000), 1);
        fake_.SetCallState(1, 3);
        ASSERT_EQ(fake_.Settle(5000), 1);
        std::vector<uint8_t> audio(1600, 0xD5);
        for (int second = 0; second < 3 * 5; ++second) { // three seconds
            fake_.PushAudio(1, audio.data(), audio.data(), static_cast<int>(audio.size()));
            ASSERT_EQ(fake_.Settle(5000), 1);
        }
    }
    void EndCall()
    {
        const size_t before = Recordings().size();
        fake_.SetCallState(1, 0);
        ASSERT_EQ(fake_.Settle(5000), 1);
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Recordings().size() > before; }))
            << "the call was not kept";
    }
    void Call(const std::string& caller)
    {
        StartCall(caller);
        EndCall();
    }
    // The recordings kept so far, wherever they lie now.
    std::vector<std::string> Recordings() const
    {
        std::vector<std::string> found;
        for (const fs::path& folder : {tree_ / "calls", tree_ / "buffer"})
            if (fs::exists(folder))
                for (const auto& entry : fs::directory_iterator(folder))
                    if (entry.path().extension() == ".zyr")
                        found.push_back(entry.path().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // The recording whose caller ID holds this text.
    std::string RecordingOf(const std::string& caller) const
    {
        for (const std::string& path : Recordings())
            if (LegacyHeader::Text(ReadTestHeader(path).callerId).find(caller) != std::string::npos)
                return path;
        return {};
    }
    // The caller shown in the after-call dialog on the screen.
    std::string AfterCallCaller() const
    {
        QDialog* window = frame_->OpenAfterCallWindow();
        auto* caller = window ? window->findChild<QLineEdit*>() : nullptr;
        return caller && window->isVisible() ? caller->text().toStdString() : std::string();
    }
    bool AfterCallShows(const std::string& caller) const
    {
        return AfterCallCaller().find(caller) != std::string::npos;
    }
    // Clicks a control of a window where it is on the screen.
    // Relative to the control's window once it is on the screen: the window manager may still
    // be placing a window that has just been shown, and a click at its former place hits nothing.
    static void ClickOn(QWidget* control)
    {
        QWidget* window = control->window();
        EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(window) && control->isVisible(); }))
            << "the window to click in is not on the screen";
        const QPoint centre = control->mapTo(window, control->rect().center());
        std::ostringstream args;
        args << "mousemove --window " << window->winId() << " --sync " << centre.x() << " " << centre.y()
             << " click 1";
        display_->Xdotool(args.str());
    }
    void ClickAfterCall(int control)
    {
        auto* window = static_cast<LogicDialog*>(frame_->OpenAfterCallWindow());
        ASSERT_NE(window, nullptr);
        ClickOn(window->Control(control));
    }
    // The countdown question of the after-call dialog, once it is on the screen with the focus.
    CountdownBox* EraseQuestion()
    {
        CountdownBox* box = nullptr;
        QDialog* afterCall = frame_->OpenAfterCallWindow();
        EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] {
            box = afterCall ? afterCall->findChild<CountdownBox*>() : nullptr;
            return box && Mapped(box) && Active(box);
        })) << "no countdown question on screen";
        return box;
    }

    // The after-call dialog of a first call (shown from a recording) and the recorder window
    // of the next call, which starts while the dialog is still open.
    void OpenTheWindowsOfTwoCalls()
    {
        frame_->Frame().AfterCallDlg().SetFile(
            WriteTestRecording((tree_ / "first.zyr").string(), "In: 0123 4567", "first call"), false);
        frame_->Frame().OnSetState(-102);
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(frame_->OpenAfterCallWindow()); }));
        frame_->Frame().OnSetState(-101);
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(frame_->OpenMenuWindow()); }));
    }
    static bool Mapped(QWidget* window) { return window && StackIndex(window) >= 0; }
    // Closes a window the way its user does: its Close button, else Cancel.
    static void Close(QDialog* window)
    {
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == "Close" || button->text() == "Cancel") {
                button->click();
                return;
            }
        window->reject();
    }
    static bool Active(QWidget* window)
    {
        return window && ActiveWindow() == window->winId() && QApplication::activeWindow() == window;
    }
    void Shot(const QString& name)
    {
        const QString folder = zyr::ui::TestArtifactsFolder();
        if (folder.isEmpty())
            return;
        EXPECT_TRUE(
            QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png", "PNG"));
    }
    // Clicks the tray icon where trayer shows it.
    void ClickTray(int button, int repeat)
    {
        const QPoint centre = frame_->Tray()->geometry().center();
        std::ostringstream args;
        args << "mousemove " << centre.x() << " " << centre.y() << " click --repeat " << repeat
             << " --delay 80 " << button;
        display_->Xdotool(args.str());
    }

    // A right click on the icon until its menu is open (trayer may still be placing the icon).
    bool OpenTrayMenu()
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ClickTray(3, 1);
            if (zyr::ui::ProcessEventsUntil([&] { return frame_->Menu()->isVisible(); },
                                            std::chrono::seconds(3)))
                return true;
        }
        return false;
    }

    // Clicks the control until it has the keys: on a loaded machine the window manager may
    // still be handing the window the focus when the first click comes.
    static bool ClickUntilFocused(QWidget* control)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ClickOn(control);
            if (zyr::ui::ProcessEventsUntil([&] { return control->hasFocus() && Active(control->window()); },
                                            std::chrono::seconds(3)))
                return true;
        }
        return false;
    }
    // A double click on the icon until the window is back in front with the focus: on a loaded
    // machine the two clicks may come further apart than a double click allows.
    bool RestoreByDoubleClick(QWidget* window)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            ClickTray(1, 2);
            if (zyr::ui::ProcessEventsUntil([&] { return !window->isMinimized() && Active(window); },
                                            std::chrono::seconds(5)))
                return true;
        }
        return false;
    }

    static inline std::string missing_;
    static inline VirtualDisplay* display_ = nullptr;
    static inline QApplication* app_ = nullptr;
    static inline bool wmReady_ = false;
    static inline bool trayReady_ = false;

    TempTree tree_;
    CSettings settings_;
    FakePlugin fake_;
    bool portReady_ = false;
    std::unique_ptr<CRecordManager> manager_;
    std::unique_ptr<TrayFrame> frame_;
};

} // namespace

TEST_F(Desktop, TheNextCallsWindowOpensAboveTheAfterCallDialogWithTheFocusAndBothCanBeUsed)
{
    OpenTheWindowsOfTwoCalls();
    QDialog* afterCall = frame_->OpenAfterCallWindow();
    QDialog* recorder = frame_->OpenMenuWindow();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a window blocks the others";
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Active(recorder); }))
        << "the new window has not got the focus";
    // The focus moved, the dialog leaves the top and the new window is raised: requests the
    // window manager serves in its own time, the focus before the stacking at times.
    EXPECT_TRUE(UntilTheDesktopHas([&] { return Above(recorder, afterCall); }))
        << "the new window is hidden behind the after-call dialog";
    // The dialog's caption stays in sight to be clicked (the frames as the window manager
    // has placed them, once this program has heard where).
    EXPECT_TRUE(UntilTheDesktopHas([&] {
        return recorder->frameGeometry().top() > afterCall->frameGeometry().top();
    })) << "the new window's frame at "
        << recorder->frameGeometry().top() << ", the dialog's at " << afterCall->frameGeometry().top();
    Shot("desktop-two-calls");

    // Typing goes to the window in front.
    auto* caller = recorder->findChild<QLineEdit*>();
    ASSERT_NE(caller, nullptr);
    caller->setFocus();
    caller->setEnabled(true);
    display_->Xdotool("type --delay 30 555");
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return caller->text().endsWith("555"); }))
        << caller->text().toStdString();

    // The after-call dialog, activated, comes to the front and takes the keys.
    display_->Xdotool("windowactivate --sync " + std::to_string(afterCall->winId()));
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Active(afterCall); }));
    EXPECT_TRUE(UntilTheDesktopHas([&] { return Above(afterCall, recorder); }));
    auto* afterCaller = afterCall->findChild<QLineEdit*>();
    afterCaller->setFocus();
    display_->Xdotool("type --delay 30 777");
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return afterCaller->text().endsWith("777"); }))
        << afterCaller->text().toStdString();
    EXPECT_EQ(frame_->Frame().AfterCallDlg().Fields().caller, afterCaller->text().toStdString());
}

TEST_F(Desktop, EraseAsksAboveTheAfterCallDialogAndNoStopsNothing)
{
    const std::string path = WriteTestRecording((tree_ / "call.zyr").string(), "In: 0123", "");
    frame_->Frame().AfterCallDlg().SetFile(path, false);
    frame_->Frame().OnSetState(-102);
    QDialog* afterCall = frame_->OpenAfterCallWindow();
    ASSERT_TRUE(UntilTheDesktopHas([&] { return Mapped(afterCall); }));
    auto* erase =
        qobject_cast<QAbstractButton*>(static_cast<LogicDialog*>(afterCall)->Control(CAfterCallDlg::kErase));
    ASSERT_NE(erase, nullptr);
    erase->click();
    CountdownBox* box = nullptr;
    ASSERT_TRUE(UntilTheDesktopHas([&] {
        box = afterCall->findChild<CountdownBox*>();
        return box && Mapped(box);
    })) << "no countdown question on screen";
    EXPECT_EQ(box->parentWidget(), afterCall);
    EXPECT_TRUE(UntilTheDesktopHas([&] { return Above(box, afterCall); }))
        << "the question is behind the dialog";
    EXPECT_TRUE(UntilTheDesktopHas([&] { return Active(box); })) << "the question has not got the focus";
    Shot("desktop-erase-question");
    // The tray answers while the question is up.
    frame_->Frame().OnSetState(0);
    EXPECT_EQ(frame_->Tray()->toolTip(), "Ready");
    display_->Xdotool("key --delay 50 Tab space"); // "No"
    EXPECT_TRUE(UntilTheDesktopHas([&] { return !afterCall->findChild<CountdownBox*>(); }));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(afterCall->isVisible());
}

TEST_F(Desktop, TheTrayAnswersWhileAWindowIsOpen)
{
    frame_->Frame().OnCommand(tray::kViewOptions);
    QDialog* options = frame_->OpenMenuWindow();
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(options); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // A right click on the icon opens the menu, with the commands the open window allows.
    ASSERT_TRUE(OpenTrayMenu()) << "the tray menu did not open";
    QMenu* menu = frame_->Menu();
    Shot("desktop-tray-menu-with-options-open");
    bool startEnabled = false;
    for (QAction* action : menu->actions())
        if (action->text() == "Start Recording")
            startEnabled = action->isEnabled();
    EXPECT_TRUE(startEnabled);
    display_->Xdotool("key Escape");
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !menu->isVisible(); }));

    // A double click brings the open window to the front.
    display_->Xdotool("windowminimize --sync " + std::to_string(options->winId()));
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return options->isMinimized(); }));
    EXPECT_TRUE(RestoreByDoubleClick(options)) << "the double click did not bring the options back";
    Close(options);
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !frame_->Frame().ModalOpen(); }));
}

TEST_F(Desktop, EveryRecorderWindowOnTheDesktop)
{
    OpenTheWindowsOfTwoCalls();
    Shot("desktop-recorder-and-after-call");
    Close(frame_->OpenMenuWindow());
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !frame_->Frame().ModalOpen(); }));
    for (auto [command, name] :
         {std::pair{tray::kViewOptions, "desktop-options"}, std::pair{tray::kAbout, "desktop-about"},
          std::pair{tray::kViewRoomRecorder, "desktop-room-recorder"}}) {
        frame_->Frame().OnCommand(command);
        QDialog* window = frame_->OpenMenuWindow();
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(window) && Active(window); })) << name;
        // Shown whole: at the size its texts ask for, inside the screen.
        EXPECT_GE(window->width(), window->sizeHint().width()) << name;
        EXPECT_GE(window->height(), window->sizeHint().height()) << name;
        EXPECT_TRUE(window->screen()->geometry().contains(window->frameGeometry())) << name;
        Shot(name);
        Close(window);
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !frame_->Frame().ModalOpen(); })) << name;
    }
}

TEST_F(Desktop, TheFirstRunDialogShowsItsWholeCaption)
{
    CChooseDefaultDlg logic(settings_);
    ChooseDefaultDialog dialog(logic);
    dialog.Open();
    dialog.show();
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(&dialog) && Active(&dialog); }));
    Shot("desktop-first-run");
    QFont bold = dialog.font();
    bold.setBold(true);
    EXPECT_GT(dialog.width(), QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 100);
    // The window manager has the program's icon for its caption and task list, not the one
    // it gives a window that names none.
    QWidget plain, program;
    program.setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
    for (QWidget* window : {&plain, &program})
        window->show();
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(&plain) && Mapped(&program); }));
    EXPECT_TRUE(IconOf(&plain) != IconOf(&program)) << "the reference icons are alike";
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return IconOf(&dialog) == IconOf(&program); },
                                            std::chrono::seconds(5)))
        << "the first-run dialog has no window icon of its own";
    dialog.reject();
}

// Erase answered Yes: the call goes to the trash and the dialog closes; the next calls each
// bring the dialog back with their own details, and with a local buffer Save lets them go on
// to the calls folder.
TEST_F(Desktop, EraseYesClosesTheDialogAndEveryLaterCallIsAskedAboutAgain)
{
    fs::create_directories(tree_ / "buffer");
    settings_.SetLocalBuffer((tree_ / "buffer").string() + "/");
    Call("1001");
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return AfterCallShows("1001"); }));
    const std::string erased = RecordingOf("1001");
    ASSERT_FALSE(erased.empty());
    ClickAfterCall(CAfterCallDlg::kErase);
    CountdownBox* question = EraseQuestion();
    ASSERT_NE(question, nullptr);
    Shot("desktop-erase-yes-question");
    display_->Xdotool("key --delay 50 space"); // "Yes", which has the focus
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !frame_->OpenAfterCallWindow(); }))
        << "the dialog stays open after its call was erased";
    EXPECT_FALSE(fs::exists(erased));
    EXPECT_FALSE(frame_->Frame().AfterCallOpen());
    Shot("desktop-erase-yes-done");

    Call("2002");
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return AfterCallShows("2002"); }))
        << "no after-call dialog for the call after the erased one";
    Call("3003");
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return AfterCallShows("3003"); }))
        << "the dialog does not show the latest call: " << AfterCallCaller();
    Shot("desktop-erase-yes-later-calls");
    ClickAfterCall(CAfterCallDlg::kSave);
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !frame_->OpenAfterCallWindow(); }));
    // Both later calls leave the buffer for the calls folder.
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil(
        [&] {
            const std::vector<std::string> kept = Recordings();
            return kept.size() == 2 && std::all_of(kept.begin(), kept.end(), [&](const std::string& p) {
                       return fs::path(p).parent_path() == tree_ / "calls";
                   });
        },
        std::chrono::seconds(20)))
        << Recordings().size() << " recordings, the first " << (Recordings().empty() ? "" : Recordings()[0]);
}

// A call that ends while the dialog shows an earlier one is shown before anything can act
// on it; a call that ends while the erase question is open waits for the answer. Erase only
// ever takes the call on the screen.
TEST_F(Desktop, EraseTakesOnlyTheCallOnTheScreen)
{
    Call("1001");
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return AfterCallShows("1001"); }));
    Call("2002");
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return AfterCallShows("2002"); }))
        << "the window still shows " << AfterCallCaller();
    const std::string first = RecordingOf("1001"), second = RecordingOf("2002");
    ClickAfterCall(CAfterCallDlg::kErase);
    ASSERT_NE(EraseQuestion(), nullptr);

    // The question is open when the third call ends: it waits, the window shows the second.
    Call("3003");
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(AfterCallShows("2002")) << AfterCallCaller();
    Shot("desktop-erase-question-while-a-call-ends");
    display_->Xdotool("key --delay 50 space"); // "Yes"
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return AfterCallShows("3003"); }))
        << "the waiting call is not shown: " << AfterCallCaller();
    EXPECT_FALSE(fs::exists(second)) << "the call on the screen was not erased";
    EXPECT_TRUE(fs::exists(first));
    const std::string third = RecordingOf("3003");
    EXPECT_FALSE(third.empty()) << "a call that was never on the screen was erased";
    Shot("desktop-erase-next-call-shown");

    // Erase again, answered No: nothing goes, the dialog stays on the third call.
    ClickAfterCall(CAfterCallDlg::kErase);
    ASSERT_NE(EraseQuestion(), nullptr);
    display_->Xdotool("key --delay 50 Tab space"); // "No"
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil(
        [&] { return !frame_->OpenAfterCallWindow()->findChild<CountdownBox*>(); }));
    EXPECT_TRUE(AfterCallShows("3003"));
    EXPECT_TRUE(fs::exists(third));
    EXPECT_TRUE(fs::exists(first));
}

// The recorder window is open before the after-call dialog of a call; when the next call
// starts it comes to the front with the focus, above the dialog, and takes the keys. The
// dialog, activated again, is above it in turn.
TEST_F(Desktop, AnOpenRecorderWindowRaisedByTheNextCallIsAboveTheAfterCallDialog)
{
    settings_.Set(Setting::PromptBeforeCall, 1);
    frame_->Frame().OnCommand(tray::kViewRecorder);
    QDialog* recorder = frame_->OpenMenuWindow();
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(recorder) && Active(recorder); }));
    Call("1001");
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return AfterCallShows("1001"); }));
    QDialog* afterCall = frame_->OpenAfterCallWindow();
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(afterCall) && Active(afterCall); }));
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Above(afterCall, recorder); }));

    StartCall("2002");
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Active(recorder); }))
        << "the recorder window has not got the focus";
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Above(recorder, afterCall); }))
        << "the window with the focus is under the after-call dialog";
    Shot("desktop-recorder-raised-above-after-call");
    auto* notes = recorder->findChild<QPlainTextEdit*>();
    ASSERT_NE(notes, nullptr);
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return notes->isEnabled(); }));
    ASSERT_TRUE(ClickUntilFocused(notes)) << "the notes did not take the keys";
    display_->Xdotool("type --delay 30 555");
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return notes->toPlainText().endsWith("555"); }))
        << notes->toPlainText().toStdString();
    EndCall();
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return AfterCallShows("2002"); }));

    display_->Xdotool("windowactivate --sync " + std::to_string(afterCall->winId()));
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Active(afterCall); }));
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Above(afterCall, recorder); }));
    EXPECT_TRUE(StaysOnTop(afterCall));
}

// Every menu window opened while an after-call dialog exists, shown or minimised: none is
// made to stay on top (only the after-call dialog is), none covers the tray icon, and the
// tray menu opens with a right click meanwhile.
TEST_F(Desktop, WindowsOpenedBesideTheAfterCallDialogLeaveTheTrayReachable)
{
    frame_->Frame().AfterCallDlg().SetFile(WriteTestRecording((tree_ / "call.zyr").string(), "In: 0123", ""),
                                           false);
    frame_->Frame().OnSetState(-102);
    QDialog* afterCall = frame_->OpenAfterCallWindow();
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(afterCall); }));
    EXPECT_TRUE(StaysOnTop(afterCall));
    const QRect icon = frame_->Tray()->geometry();
    for (bool minimised : {false, true}) {
        if (minimised) {
            display_->Xdotool("windowminimize --sync " + std::to_string(afterCall->winId()));
            ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return afterCall->isMinimized(); }));
        }
        for (auto [command, name] :
             {std::pair{tray::kViewOptions, "options"}, std::pair{tray::kAbout, "about"},
              std::pair{tray::kViewRoomRecorder, "room recorder"},
              std::pair{tray::kViewRecorder, "recorder"}}) {
            SCOPED_TRACE(std::string(name) + (minimised ? ", the dialog minimised" : ", the dialog shown"));
            frame_->Frame().OnCommand(command);
            QDialog* window = frame_->OpenMenuWindow();
            ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(window) && Active(window); }));
            EXPECT_FALSE(StaysOnTop(window));
            EXPECT_FALSE(window->frameGeometry().intersects(icon))
                << "the window covers the tray icon at " << icon.x() << "," << icon.y();
            if (!minimised) {
                EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Above(window, afterCall); }));
            }
            if (command == tray::kViewOptions)
                Shot(minimised ? "desktop-options-beside-minimised-after-call"
                               : "desktop-options-beside-after-call");
            EXPECT_TRUE(OpenTrayMenu()) << "the tray menu did not open";
            QMenu* menu = frame_->Menu();
            display_->Xdotool("key Escape");
            EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !menu->isVisible(); }));
            Close(window);
            ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !frame_->Frame().ModalOpen(); }));
        }
    }
}

// During a call the recorder window shows the call's start and length beside their label:
// every text of the row whole, none cut.
TEST_F(Desktop, TheRecorderWindowShowsItsTextsWholeDuringACall)
{
    frame_->Frame().OnCommand(tray::kViewRecorder);
    auto* recorder = static_cast<LogicDialog*>(frame_->OpenMenuWindow());
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Mapped(recorder); }));
    StartCall("1001");
    auto* start = qobject_cast<QLabel*>(recorder->Control(CRecorderDlg::kStartTime));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !start->text().isEmpty(); }));
    QApplication::processEvents();
    Shot("desktop-recorder-during-a-call");
    for (QLabel* label : recorder->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap())
            continue;
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_GE(label->contentsRect().width(), needed) << label->text().toStdString();
    }
    EndCall();
}

// With all three restrictions the tray menu ends in a separator, and it is drawn: the menu
// as it is on the screen has the line below About.
TEST_F(Desktop, TheRestrictedTrayMenuDrawsItsTrailingSeparator)
{
    settings_.Set(Setting::ExitAllowed, 0);
    settings_.Set(Setting::OptionsAllowed, 0);
    settings_.Set(Setting::RecorderWindowAllowed, 0);
    ASSERT_TRUE(OpenTrayMenu()) << "the tray menu did not open";
    QMenu* menu = frame_->Menu();
    QApplication::processEvents();
    Shot("desktop-tray-menu-restricted");
    ASSERT_FALSE(menu->actions().isEmpty());
    QAction* last = menu->actions().back();
    ASSERT_TRUE(last->isSeparator());
    const QRect line = menu->actionGeometry(last);
    EXPECT_FALSE(line.isEmpty()) << "the trailing separator takes no room";
    QRect between;
    for (QAction* action : menu->actions())
        if (action != last && action->isSeparator())
            between = menu->actionGeometry(action);
    ASSERT_FALSE(between.isEmpty());
    // On the screen the trailing separator looks as the one between the items does, with the
    // menu's background on both sides, not merged into the border below it.
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(menu->winId()).toImage();
    auto column = [&](const QRect& rect) {
        std::vector<int> greys;
        for (int y = rect.top() - 1; y <= rect.bottom() + 1; ++y)
            greys.push_back(y < shown.height() ? qGray(shown.pixel(rect.center().x(), y)) : -1);
        return greys;
    };
    EXPECT_EQ(column(line), column(between)) << "the trailing separator is not drawn as a separator";
    display_->Xdotool("key Escape");
    EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !menu->isVisible(); }));
}
