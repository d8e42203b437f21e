// The one real X run of the tray: a virtual X display (Xvfb) with a stand-in tray manager
// that owns the tray selection and records dock requests. The tray frame's menu is popped
// up on that display, found by xdotool, photographed and closed with Escape; the real
// ZyRecorder started on that display docks its icon instead of running headless.
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "recorder/RecordManager.h"
#include "recorder/Settings.h"
#include "recorder/ui/TrayFrame.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"
#include "ui/Screenshot.h"

namespace fs = std::filesystem;

namespace {

// A tray manager as the system tray protocol describes it: owns _NET_SYSTEM_TRAY_S0,
// announces itself with MANAGER, and keeps the windows that ask to be docked.
class TrayManagerStandIn
{
public:
    // Connects to the display, creates a 1x1 window that is never mapped, makes it the owner of
    // the tray selection and broadcasts MANAGER; Ready stays false when the connection fails, and
    // SetUp asserts on that.
    explicit TrayManagerStandIn(const std::string& display)
    {
        int screenNumber = 0;
        conn_ = xcb_connect(display.c_str(), &screenNumber);
        if (xcb_connection_has_error(conn_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t selection = Atom("_NET_SYSTEM_TRAY_S0");
        opcode_ = Atom("_NET_SYSTEM_TRAY_OPCODE");
        xcb_set_selection_owner(conn_, window_, selection, XCB_CURRENT_TIME);
        // MANAGER carries the timestamp, the selection atom and the owner window in data32[0..2];
        // it goes to the root window with the structure-notify mask, so tray icons already waiting
        // on the root learn of the new manager.
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = screen->root;
        manager.type = Atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = window_;
        xcb_send_event(conn_, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&manager));
        xcb_flush(conn_);
        // Set only once the selection and the message have been flushed to the server.
        ready_ = true;
    }
    ~TrayManagerStandIn()
    {
        if (conn_)
            xcb_disconnect(conn_);
    }
    bool Ready() const { return ready_; }
    // Windows that asked to be docked so far.
    const std::vector<uint32_t>& DockRequests()
    {
        // Drains every pending event without blocking; docked_ keeps growing across calls, so a
        // request is seen on whichever poll first reads it.
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
            // The mask drops the 0x80 bit that marks events delivered through xcb_send_event,
            // which is how a tray icon's request arrives.
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                // data32[1] is the tray opcode and data32[2] the window asking to be docked.
                if (message->type == opcode_ && message->data.data32[1] == 0) // SYSTEM_TRAY_REQUEST_DOCK
                    docked_.push_back(message->data.data32[2]);
            }
            // xcb hands each polled event over in malloc'ed memory that the caller frees.
            std::free(event);
        }
        return docked_;
    }

private:
    // Interns with only_if_exists 0, so the atom is created when absent; waits for the reply and
    // yields XCB_ATOM_NONE when there is none.
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t opcode_ = 0;
    bool ready_ = false;
    std::vector<uint32_t> docked_;
};

class TrayXvfb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without xdotool the menu cannot be found or closed, so the whole fixture is skipped.
        const std::string missing = VirtualDisplay::Missing({VirtualDisplay::kXdotool});
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
        display_ = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display_->Name().empty()) << "no virtual X display could be started";
        // Set before any X client starts, so the test's QApplication and every spawned process use
        // the virtual display.
        setenv("DISPLAY", display_->Name().c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the X tray protocol, not a desktop bus
        // Made after DISPLAY is set and before any QApplication exists, so the selection is
        // already owned when Qt asks whether a tray is available.
        trayManager_ = std::make_unique<TrayManagerStandIn>(display_->Name());
        ASSERT_TRUE(trayManager_->Ready());
    }
    void TearDown() override
    {
        // The tray manager disconnects before the display it is connected to is stopped.
        trayManager_.reset();
        display_.reset();
    }

    TempTree tree_;
    ChildReaper children_;
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<TrayManagerStandIn> trayManager_;
};

} // namespace

TEST_F(TrayXvfb, TrayMenuPopsUpOnARealDisplayAndEscapeClosesIt)
{
    // Must be set before QApplication is constructed for Qt to pick the X platform.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // QApplication keeps references to argc and argv, so both live as long as app in this scope.
    int argc = 1;
    char name[] = "recorder_tray_xvfb_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    CSettings settings;
    CRecordManager manager(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
    TrayFrame frame(manager, settings, [] {});
    frame.Create();
    // Each poll runs Qt's event loop, which is what lets the icon send its dock request.
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return !trayManager_->DockRequests().empty();
    })) << "the tray icon never asked to be docked";

    QMenu* menu = frame.Menu();
    menu->popup(QPoint(200, 150));
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return menu->isVisible();
    }));
    // xdotool prints window ids in decimal, one per line, so the decimal winId is searched for as
    // text.
    const std::string menuId = std::to_string(menu->winId());
    std::string visible;
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        visible = display_->Xdotool("search --onlyvisible --name '.*' 2>/dev/null");
        return visible.find(menuId) != std::string::npos;
    })) << "xdotool does not see the menu window "
        << menuId << " among: " << visible;
    // QMenu::actions counts separators as actions too.
    EXPECT_EQ(menu->actions().size(), 9);

    const QString folder = zyr::ui::TestArtifactsFolder();
    ASSERT_FALSE(folder.isEmpty());
    // Window 0 grabs the whole screen, so the picture shows the menu as the display draws it.
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(screen.save(folder + "/tray-menu-xvfb.png", "PNG"));

    // The key goes through the X server to the focused window, not through Qt directly.
    display_->Xdotool("key Escape");
    EXPECT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        return !menu->isVisible();
    })) << "Escape did not close the menu";
    manager.Shutdown();
}

TEST_F(TrayXvfb, ZyRecorderDocksItsIconInsteadOfRunningHeadless)
{
    // The recorder finds its capture plug-in under the prefix's lib/zyr folder, here the fake one
    // by a link.
    fs::create_directories(tree_ / "prefix/lib/zyr");
    fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
    // Stored settings, so that the first-run question does not hold the start.
    CSettings stored;
    stored.Set(Setting::AutoRecord, 1);
    // An unsaved file would bring back the first-run question and the dock wait would time out.
    ASSERT_TRUE(stored.Save());
    const std::vector<std::string> env = {"ZYR_PREFIX=" + (tree_ / "prefix").string(), "QT_QPA_PLATFORM=xcb",
                                          "DISPLAY=" + display_->Name()};
    platform::Process recorder = platform::Process::Spawn(ZYR_RECORDER_EXE, {}, env);
    // Registered at once so the process is reaped even if an assertion ends the test early.
    children_.Add(recorder.Pid());
    // No event loop is needed here: polling DockRequests itself reads the X events sent by the
    // child.
    EXPECT_TRUE(WaitUntil([&] { return !trayManager_->DockRequests().empty(); }))
        << "ZyRecorder did not put its icon in the tray";
    // A second start with "stop" is expected to exit 0 itself, after which the first instance must
    // exit 0 too.
    platform::Process stop = platform::Process::Spawn(ZYR_RECORDER_EXE, {"stop"}, env);
    children_.Add(stop.Pid());
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(recorder.Wait(10000), 0);
    std::string log;
    // Gathers every regular file under common that is a .log or lies in a Log folder, then checks
    // that no headless start was logged.
    for (auto& entry : fs::recursive_directory_iterator(tree_ / "common"))
        if (entry.path().extension() == ".log" || entry.path().string().find("/Log/") != std::string::npos)
            if (entry.is_regular_file())
                log += TempTree::ReadAll(entry.path());
    EXPECT_EQ(log.find("without a display"), std::string::npos);
    EXPECT_EQ(log.find("without windows"), std::string::npos);
}
