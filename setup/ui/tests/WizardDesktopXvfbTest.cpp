// The setup wizard program on a virtual X display with a window manager (openbox), driven
// by keys typed with xdotool as an installer would: what is typed into the server page's
// address field is what the phone page writes into the plug-in's settings. Then the field
// itself, keys sent to it as the keyboard sends them: entered from the keyboard it is typed
// over whole, a dot moves on to the next part, and so does a fourth digit.
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "setup/tests/SetupFixture.h"
#include "setup/ui/AddressEdit.h"
#include "setup/ui/WizardPages.h"
#include "setup/ui/ZyRSetupDialog.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/ProcessesOf.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"
#include "ui/tests/XclipClipboard.h"

namespace fs = std::filesystem;
using zyrsetup::ui::AddressEdit;
using namespace std::chrono_literals;

namespace {

// The virtual desktop's tools these tests drive the wizard with.
std::string MissingDesktopTool()
{
    return VirtualDisplay::Missing({VirtualDisplay::kOpenbox, VirtualDisplay::kXdotool});
}

void Type(QWidget& widget, const QString& text)
{
    for (QChar c : text) {
        const int key = c == '.' ? Qt::Key_Period : Qt::Key_0 + c.digitValue();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&widget, &press);
    }
}

// The field is left before it goes, as a window closing leaves it.
void Leave(QWidget& widget)
{
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&widget, &out);
}

// The field's own tests run offscreen, in an application of their own that ends with the
// test (one kept to the program's end would outlive Qt's registry of input devices).
struct OffscreenApp
{
    bool offscreen = setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0; // before the application
    int argc = 1;
    char program[20] = "setup_desktop_tests";
    char* argv[2] = {program, nullptr};
    QApplication app{argc, argv};
};

class WizardDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string missing = MissingDesktopTool();
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
        display_ = std::make_unique<VirtualDisplay>("1024x768");
        ASSERT_FALSE(display_->Name().empty()) << "no virtual X display could be started";
        env_ = {"DISPLAY=" + display_->Name(),
                "QT_QPA_PLATFORM=xcb",
                "ZYR_COMMON_APPDATA=" + (tree_ / "common").string(),
                "HOME=" + (tree_ / "home").string(),
                "XDG_RUNTIME_DIR=" + (tree_ / "run").string(),
                "ZYR_PREFIX=" + (tree_ / "prefix").string()}; // no recorder there to stop
        for (const char* folder : {"common", "home", "run"})
            fs::create_directories(tree_ / folder);
        fs::permissions(tree_ / "run", fs::perms::owner_all);
        ASSERT_TRUE(display_->StartWindowManager(env_)) << "openbox did not start";
    }
    void TearDown() override
    {
        if (wizard_.Valid() && !wizard_.Wait(0)) {
            wizard_.Signal(SIGTERM);
            wizard_.Wait(10000);
        }
        // Ended before its "stop" start of the recorder has, the wizard leaves that start
        // behind: it must not outlive the tree its folders are in (gone, they would fall back
        // to the machine's /tmp). Its own wait for a recorder to end bounds it.
        if (!env_.empty()) {
            const std::string recorder =
                fs::weakly_canonical(fs::path(ZYR_SETUP_EXE).parent_path() / "ZyRecorder").string();
            EXPECT_TRUE(StopStartsEnded(recorder, "ZYR_PREFIX=" + (tree_ / "prefix").string()))
                << "the wizard's stop start of the recorder does not end";
        }
    }
    // Keys typed into the wizard's window, then a moment for it to answer.
    void Keys(const std::string& keys)
    {
        display_->Xdotool("windowactivate --sync " + window_ + " key --delay 150 " + keys);
        std::this_thread::sleep_for(500ms);
    }
    void Type(const std::string& text)
    {
        display_->Xdotool("type --delay 80 '" + text + "'");
        std::this_thread::sleep_for(500ms);
    }
    // The whole screen into the test artefacts, through a Qt of this program on that display.
    void Shot(const std::string& name)
    {
        const std::string folder = zyr::ui::TestArtifactsFolder().toStdString();
        ASSERT_FALSE(folder.empty());
        fs::create_directories(folder);
        setenv("DISPLAY", display_->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char program[] = "setup_desktop_tests";
        static char* argv[] = {program, nullptr};
        QApplication app(argc, argv);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
            QString::fromStdString(folder + "/" + name + ".png"), "PNG"));
    }
    void StartWizard()
    {
        wizard_ = platform::Process::Spawn(ZYR_SETUP_EXE, {}, env_);
        children_.Add(wizard_.Pid());
        window_ = display_->WaitForWindow("ZyR Setup Wizard");
        ASSERT_FALSE(window_.empty()) << "the wizard shows no window";
    }
    // How many shown windows have the caption (the wizard and the boxes it opens).
    size_t Windows(const std::string& caption) const
    {
        std::istringstream ids(display_->Xdotool("search --onlyvisible --name '" + caption + "'"));
        size_t count = 0;
        for (std::string id; std::getline(ids, id);)
            count += !id.empty();
        return count;
    }
    std::string Written(const std::string& key) const
    {
        std::smatch found;
        const std::string text = TempTree::ReadAll(settings_);
        return std::regex_search(text, found, std::regex("<" + key + ">([^<]*)</" + key + ">"))
                   ? found[1].str()
                   : "(no " + key + ")";
    }

    TempTree tree_;
    ChildReaper children_;
    std::unique_ptr<VirtualDisplay> display_;
    std::vector<std::string> env_;
    platform::Process wizard_;
    std::string window_;
    fs::path settings_ = tree_ / "common/Quorvane/Configuration/voip-sip.xml";
};

} // namespace

TEST_F(WizardDesktop, TheAddressTypedOnTheServerPageIsTheOneWritten)
{
    StartWizard();
    Keys("Return");      // Next: the adapter page
    Keys("Down Return"); // the first adapter, Next: the server page, its address field entered
    Type("192.168.10.10");
    Shot("wizard-server-page");
    Keys("Return"); // Next: the phone page writes the settings
    ASSERT_TRUE(WaitUntil([&] { return Written("ServerIPAddr") != "(no ServerIPAddr)"; }))
        << "nothing written";
    EXPECT_EQ(Written("ServerIPAddr"), "192.168.10.10");

    // Back: the field, entered again, is typed over whole.
    Keys("alt+b");
    Type("10.1.2.3");
    Keys("Return");
    EXPECT_TRUE(WaitUntil([&] { return Written("ServerIPAddr") == "10.1.2.3"; })) << Written("ServerIPAddr");
    Keys("Escape"); // Cancel
    EXPECT_TRUE(wizard_.Wait(10000).has_value());
}

// The plug-in's settings cannot be written (a file there that does not parse is never
// replaced): the wizard says so in a box. The session ending while the box is up ends the
// wizard, box and all, instead of showing the box again at each signal.
TEST_F(WizardDesktop, TheSessionEndingWhileTheFailureIsShownEndsTheWizard)
{
    const std::string broken = "<profile><section";
    TempTree::WriteAll(settings_, broken);
    StartWizard();
    Keys("Return");      // Next: the adapter page
    Keys("Down Return"); // the first adapter, Next: the server page
    Keys("Return");      // Next: the phone page cannot write the settings
    ASSERT_TRUE(WaitUntil([&] { return Windows("ZyR Setup Wizard") >= 2; })) << "no failure box";
    Shot("wizard-settings-failure");
    Send(wizard_, SessionEnds().front()); // SIGTERM, then SIGHUP
    EXPECT_TRUE(wizard_.Wait(10000).has_value()) << "the wizard is still running";
    EXPECT_EQ(TempTree::ReadAll(settings_), broken);
}

// A second start leaves the first wizard to the installer and ends with code 2: it did not run.
TEST_F(WizardDesktop, ASecondStartLeavesTheFirstAndEndsWithCode2)
{
    StartWizard();
    platform::Process second = platform::Process::Spawn(ZYR_SETUP_EXE, {}, env_);
    children_.Add(second.Pid());
    EXPECT_EQ(second.Wait(20000), 2);
    EXPECT_FALSE(wizard_.Wait(0).has_value()) << "the first wizard ended";
    EXPECT_EQ(Windows("ZyR Setup Wizard"), 1u);
}

TEST(AddressField, EnteredFromTheKeyboardWhatIsTypedIsTheAddress)
{
    OffscreenApp app;
    struct Case
    {
        const char* shown;
        Qt::FocusReason entered;
        const char* typed;
        const char* result;
    } cases[] = {
        {"0.0.0.0", Qt::OtherFocusReason, "192.168.10.10", "192.168.10.10"},
        {"0.0.0.0", Qt::TabFocusReason, "10.1.2.3", "10.1.2.3"},
        {"1.2.3.4", Qt::BacktabFocusReason, "5", "5"},
        // A dot with the whole field selected moves to the second part.
        {"0.0.0.0", Qt::TabFocusReason, ".7", "0.7.0.0"},
        // A fourth digit goes on into the next part; after the fourth part a digit or a dot
        // shows as typed (the page refuses it), none is dropped.
        {"0.0.0.0", Qt::TabFocusReason, "1921680100109", "192.168.010.0109"},
        {"0.0.0.0", Qt::TabFocusReason, "1.2.3.4.5", "1.2.3.4.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown) + " typed " + c.typed);
        AddressEdit edit;
        edit.setText(c.shown);
        QFocusEvent in(QEvent::FocusIn, c.entered);
        QApplication::sendEvent(&edit, &in);
        Type(edit, c.typed);
        EXPECT_EQ(edit.text().toStdString(), c.result);
        Leave(edit);
    }
}

// A click places the cursor: the parts after it stay, and a dot moves over the next one.
TEST(AddressField, AClickedFieldKeepsItsPartsAndADotMovesToTheNext)
{
    OffscreenApp app;
    AddressEdit edit;
    edit.setText("10.0.0.1");
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(&edit, &in);
    edit.setCursorPosition(2); // after "10"
    Type(edit, ".20.30");
    EXPECT_EQ(edit.text().toStdString(), "10.20.30.1");
    Leave(edit);
}

// The zero address the program shows is typed over whole wherever a click left the cursor,
// whether the click brought the focus or the field had it already.
TEST(AddressField, TheZeroAddressIsTypedOverWhereverTheCursorStands)
{
    OffscreenApp app;
    for (const int cursor : {0, 1, 2, 5, 7}) {
        for (const bool focusedBefore : {false, true}) {
            SCOPED_TRACE("cursor at " + std::to_string(cursor) + (focusedBefore ? ", focused before" : ""));
            AddressEdit edit;
            edit.setText("0.0.0.0");
            QFocusEvent in(QEvent::FocusIn, focusedBefore ? Qt::OtherFocusReason : Qt::MouseFocusReason);
            QApplication::sendEvent(&edit, &in);
            edit.setCursorPosition(cursor); // where the click left it
            Type(edit, "192.168.10.10");
            EXPECT_EQ(edit.text().toStdString(), "192.168.10.10");
            Leave(edit);
        }
    }
}

// The wizard's window in this program, on the virtual desktop, over the fake plug-in: at the
// size it opens with, both lists show every column heading whole, the phones' rows in them.
class WizardListsOnTheDesktop : public zyrtest::SetupFixture
{
protected:
    void SetUp() override
    {
        const std::string missing = MissingDesktopTool();
        if (!missing.empty())
            GTEST_SKIP() << missing << " is not installed (scripts/install-deps.sh)";
        display_ = std::make_unique<VirtualDisplay>("1024x768");
        ASSERT_FALSE(display_->Name().empty()) << "no virtual X display could be started";
        setenv("DISPLAY", display_->Name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        ASSERT_TRUE(display_->StartWindowManager()) << "openbox did not start";
    }

    static void Shot(const char* name)
    {
        const QString folder = zyr::ui::TestArtifactsFolder();
        if (!folder.isEmpty()) {
            EXPECT_TRUE(
                QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png", "PNG"));
        }
    }

    std::unique_ptr<VirtualDisplay> display_;
};

TEST_F(WizardListsOnTheDesktop, EveryColumnHeadingIsShownWhole)
{
    int argc = 1;
    char program[] = "setup_desktop_tests";
    char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    zyrsetup::ui::ZyRSetupDialog dialog(*wizard_);
    auto headingsWhole = [](QTreeWidget* list, const char* when) {
        QApplication::processEvents();
        QHeaderView* header = list->header();
        // Whole, and in sight without scrolling sideways: the list has the room for them.
        for (int column = 0; column < header->count(); ++column) {
            const std::string heading = list->headerItem()->text(column).toStdString();
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column))
                << heading << " is cut " << when;
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                      header->viewport()->width())
                << heading << " runs past the list's edge " << when;
        }
    };
    dialog.show();
    // Laid out at the size it opens with once the window manager has mapped it; whether it
    // also gets the focus is the window manager's choice and changes nothing here.
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil(
        [&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); },
        std::chrono::seconds(30)));
    dialog.next();
    QTreeWidget* adapters = dialog.NIC()->List();
    headingsWhole(adapters, "on the adapter page");
    adapters->topLevelItem(1)->setSelected(true);
    dialog.next();
    dialog.next();
    QTreeWidget* phones = dialog.Terminal()->List();
    headingsWhole(phones, "before any phone is listed");

    Shot("wizard-phone-page-empty");
    // The plug-in reports both phones from a thread of its own.
    std::thread([this] {
        for (int event : {20, 21, 22, 24, 25}) {
            plugin_.Fire(1110000000, event);
            plugin_.Fire(1110000001, event);
        }
    }).join();
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return phones->topLevelItemCount() == 2; }));
    headingsWhole(phones, "with the phones listed");
    Shot("wizard-phone-page");
    dialog.reject();
}

// The server page of the wizard's window in this program, on the virtual desktop, driven by
// xdotool as a person drives it: the mouse, the keyboard, and the clipboard of another program.
class WizardAddressOnTheDesktop : public WizardListsOnTheDesktop
{
protected:
    // xdotool with these arguments, this program's loop running meanwhile; then until the
    // window has answered the input as `answered` tells.
    bool Drive(
        const std::vector<std::string>& arguments,
        const std::function<bool()>& answered = [] { return true; })
    {
        platform::Process xdotool = platform::Process::Spawn(VirtualDisplay::kXdotool, arguments);
        children_.Add(xdotool.Pid());
        // As long as a loaded machine may need: xdotool waits for the window to be active.
        EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return xdotool.Wait(0).has_value(); }, 60s))
            << "xdotool did not finish";
        return zyr::ui::ProcessEventsUntil(answered, 30s);
    }
    // xclip holds the text as the desktop's clipboard (or its primary selection, which the
    // middle button pastes) until the object goes.
    using Clipboard = XclipClipboard;
    std::string WrittenAddress() const
    {
        std::smatch found;
        const std::string text = Settings();
        return std::regex_search(text, found, std::regex("<ServerIPAddr>([^<]*)</ServerIPAddr>"))
                   ? found[1].str()
                   : "(none)";
    }
    // A wizard of its own, shown at its server page with the zero address, as on a first run.
    struct AtServerPage
    {
        AtServerPage(zyrsetup::PluginApi& plugin, const zyrsetup::CZyRSetupDlg::Options& options)
            : logic(plugin, options), dialog(logic)
        {
            dialog.SetMessageSink(
                [this](QWidget*, const QString& text) { messages.push_back(text.toStdString()); });
            dialog.show();
            shown = zyr::ui::ProcessEventsUntil([&] { return dialog.isActiveWindow(); }, 20s);
            dialog.next();
            dialog.NIC()->List()->topLevelItem(1)->setSelected(true);
            dialog.next();
            field = dialog.Server()->Address();
            shown =
                shown && dialog.currentId() == zyrsetup::CZyRSetupDlg::kServer && field->text() == "0.0.0.0";
        }
        ~AtServerPage() { dialog.reject(); }
        QPoint At(int x) const { return field->mapToGlobal(QPoint(x, field->height() / 2)); }

        zyrsetup::CZyRSetupDlg logic;
        zyrsetup::ui::ZyRSetupDialog dialog;
        std::vector<std::string> messages;
        QLineEdit* field = nullptr;
        bool active = false; // the window manager gave it the keyboard
        bool shown = false;
    };
    // Not --sync: that waits for the pointer to move, and forever where it stands there already.
    static std::vector<std::string> MoveTo(const QPoint& p)
    {
        return {"mousemove", std::to_string(p.x()), std::to_string(p.y())};
    }
    static std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    static constexpr const char* kXclip = XclipClipboard::kXclip;
};

// However the installer comes into the zero address, what is then typed, pasted or dropped is
// the address written, and pasted text that is no address is refused as it was pasted.
TEST_F(WizardAddressOnTheDesktop, WhateverWayTheZeroAddressIsEnteredWhatIsPutInIsWritten)
{
    if (!fs::exists(kXclip))
        GTEST_SKIP() << kXclip << " is not installed (scripts/install-deps.sh)";
    int argc = 1;
    char program[] = "setup_desktop_tests";
    char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    using Way = std::function<void(AtServerPage&)>;
    auto click = [this](AtServerPage& page, int x, const char* clicks) {
        EXPECT_TRUE(Drive(Then(MoveTo(page.At(x)), {"click", "--repeat", clicks, "--delay", "80", "1"}), [&] {
            return page.field->hasFocus();
        })) << "the click did not reach the field";
    };
    auto focusAway = [](AtServerPage& page) {
        page.dialog.button(QWizard::NextButton)->setFocus();
        EXPECT_TRUE(zyr::ui::ProcessEventsUntil([&] { return !page.field->hasFocus(); }));
    };
    auto type = [this](AtServerPage& page, const std::string& text) {
        Drive({"type", "--delay", "60", text}, [&] { return page.field->text().toStdString() == text; });
    };
    auto paste = [this](AtServerPage& page, const std::string& text, const std::string& shown) {
        Clipboard copied(tree_ / "copied.txt", text);
        ASSERT_TRUE(copied.owned) << "xclip holds no clipboard";
        Drive({"key", "ctrl+v"}, [&] { return page.field->text().toStdString() == shown; });
    };
    const struct Case
    {
        const char* way;
        Way in;
        std::string put;     // typed, or pasted
        std::string shown;   // in the field then
        std::string written; // empty: refused with a message that quotes `shown`
    } cases[] = {
        {"a click at the end, the field focused as the page opened",
         [&](AtServerPage& p) { click(p, p.field->width() - 8, "1"); }, "192.168.10.10", "192.168.10.10",
         "192.168.10.10"},
        {"a click at the end, the focus elsewhere",
         [&](AtServerPage& p) {
             focusAway(p);
             click(p, p.field->width() - 8, "1");
         },
         "10.1.2.3", "10.1.2.3", "10.1.2.3"},
        {"a click on the text", [&](AtServerPage& p) { click(p, 12, "1"); }, "192.168.10.10", "192.168.10.10",
         "192.168.10.10"},
        {"a double click on the text", [&](AtServerPage& p) { click(p, 12, "2"); }, "10.1.2.3", "10.1.2.3",
         "10.1.2.3"},
        {"Tab",
         [&](AtServerPage& p) {
             focusAway(p);
             // The next Tab only once the window has moved the focus on: one still on its way
             // when the field was looked at would take the focus past it.
             for (int i = 0; i < 8 && !p.field->hasFocus(); ++i) {
                 const QWidget* before = QApplication::focusWidget();
                 EXPECT_TRUE(Drive({"key", "Tab"}, [&] { return QApplication::focusWidget() != before; }))
                     << "Tab did not move the focus";
             }
             EXPECT_TRUE(p.field->hasFocus()) << "Tab did not reach the field";
         },
         "192.168.10.10", "192.168.10.10", "192.168.10.10"},
        {"half an address typed", [&](AtServerPage& p) { click(p, p.field->width() - 8, "1"); }, "192.168",
         "192.168", ""},
    };
    int shot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        fs::remove(SettingsPath());
        AtServerPage page(plugin_, options_);
        ASSERT_TRUE(page.shown) << "the server page was not shown with the zero address: active "
                                << page.active << ", page " << page.dialog.currentId() << ", address "
                                << page.field->text().toStdString();
        c.in(page);
        type(page, c.put);
        EXPECT_EQ(page.field->text().toStdString(), c.shown);
        if (shot++ == 0)
            Shot("wizard-address-clicked");
        page.dialog.next();
        if (c.written.empty()) {
            EXPECT_EQ(page.dialog.currentId(), zyrsetup::CZyRSetupDlg::kServer)
                << "the half address was taken";
            EXPECT_EQ(page.messages.size(), 1u);
            const std::string message = page.messages.empty() ? "" : page.messages[0];
            EXPECT_NE(message.find("\"" + c.shown + "\" is not an IP address"), std::string::npos) << message;
            EXPECT_EQ(WrittenAddress(), "(none)");
        } else {
            EXPECT_EQ(page.dialog.currentId(), zyrsetup::CZyRSetupDlg::kTerminal);
            EXPECT_EQ(WrittenAddress(), c.written);
            EXPECT_TRUE(page.messages.empty());
        }
    }

    // Pasted and dropped onto the zero address, wherever the cursor stands.
    const struct Pasted
    {
        const char* what;
        std::string text, shown, written;
    } pasted[] = {
        {"an address with blanks and a line break around it", "  10.1.2.3\n", "10.1.2.3", "10.1.2.3"},
        {"a name", "pbx.example\n", "pbx.example", ""},
        {"an address with a blank inside", "10.1. 2.3", "10.1. 2.3", ""},
    };
    for (const Pasted& c : pasted) {
        SCOPED_TRACE(std::string("pasted: ") + c.what);
        fs::remove(SettingsPath());
        AtServerPage page(plugin_, options_);
        ASSERT_TRUE(page.shown);
        click(page, 12, "1"); // the cursor inside the zero address
        paste(page, c.text, c.shown);
        EXPECT_EQ(page.field->text().toStdString(), c.shown);
        page.dialog.next();
        if (c.written.empty()) {
            EXPECT_EQ(page.dialog.currentId(), zyrsetup::CZyRSetupDlg::kServer);
            EXPECT_EQ(page.messages.size(), 1u);
            const std::string message = page.messages.empty() ? "" : page.messages[0];
            EXPECT_NE(message.find("\"" + c.shown + "\" is not an IP address"), std::string::npos) << message;
            Shot("wizard-address-refused");
        } else {
            EXPECT_EQ(WrittenAddress(), c.written);
        }
    }
    {
        // The drop as the field receives it at the middle of the zero address (a drag between
        // windows, driven from outside, does not reliably get as far as a drop on this desktop).
        SCOPED_TRACE("dropped");
        fs::remove(SettingsPath());
        AtServerPage page(plugin_, options_);
        ASSERT_TRUE(page.shown);
        QMimeData dragged;
        dragged.setText("10.1.2.3");
        const QPointF at(page.field->width() / 2.0, page.field->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page.field, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page.field, &move);
        QDropEvent drop(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page.field, &drop);
        EXPECT_EQ(page.field->text().toStdString(), "10.1.2.3");
        page.dialog.next();
        EXPECT_EQ(WrittenAddress(), "10.1.2.3");
        EXPECT_TRUE(page.messages.empty());
    }
}

namespace {

// The address a text is, read apart from the wizard's code: blanks around it are no part of
// it; four parts of one to three digits up to 255, written "a.b.c.d"; empty when it is none.
std::string AddressOf(const std::string& text)
{
    static const std::regex dotted(R"(^\s*(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\s*$)");
    std::smatch parts;
    if (!std::regex_match(text, parts, dotted))
        return {};
    std::string address;
    for (size_t i = 1; i <= 4; ++i) {
        const int part = std::stoi(parts[i].str());
        if (part > 255)
            return {};
        address += (i > 1 ? "." : "") + std::to_string(part);
    }
    return address;
}

std::string Trimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

} // namespace

// The wizard program itself, on the virtual desktop, its server page reached and used by
// xdotool and xclip as an installer does: each way into the zero address the page opens
// with, then an address or another text typed, pasted from the clipboard or pasted from the
// primary selection by the middle button. The field shows what was put in (read back through
// the clipboard), and Next writes that very address or refuses the text with the message.
class WizardProgramAddress : public WizardAddressOnTheDesktop
{
protected:
    void SetUp() override
    {
        WizardAddressOnTheDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!fs::exists(kXclip))
            GTEST_SKIP() << kXclip << " is not installed (scripts/install-deps.sh)";
        env_ = {"DISPLAY=" + display_->Name(),
                "QT_QPA_PLATFORM=xcb",
                "ZYR_COMMON_APPDATA=" + (tree_ / "common").string(),
                "HOME=" + (tree_ / "home").string(),
                "XDG_RUNTIME_DIR=" + (tree_ / "run").string(),
                "ZYR_PREFIX=" + (tree_ / "prefix").string()}; // no recorder there to stop
        for (const char* folder : {"home", "run"})
            fs::create_directories(tree_ / folder);
        fs::permissions(tree_ / "run", fs::perms::owner_all);
    }
    // xdotool on the wizard's window, active first; done once xdotool has sent it all.
    void Send(const std::string& window, const std::vector<std::string>& arguments)
    {
        Drive(Then({"windowactivate", "--sync", window}, arguments));
    }
    // How many shown windows have the caption (the wizard and the boxes it opens).
    size_t Windows(const std::string& caption) const
    {
        std::istringstream ids(display_->Xdotool("search --onlyvisible --name '" + caption + "'"));
        size_t count = 0;
        for (std::string id; std::getline(ids, id);)
            count += !id.empty();
        return count;
    }
    static std::string ClipboardAfter(const QString& was) { return XclipClipboard::After(was); }
    static std::string ClipboardAfter(const QString& was, const std::string& expected)
    {
        return XclipClipboard::After(was, expected);
    }
    static QString TakeClipboard() { return XclipClipboard::Take(); }

    static constexpr const char* kZeroAddress = "0.0.0.0"; // what the server page opens with
    // How long Qt waits for the answer when it reads another program's clipboard or selection.
    static constexpr std::chrono::seconds kQtSelectionWait{5};

    std::vector<std::string> env_;
};

TEST_F(WizardProgramAddress, WhatIsPutInTheWayItComesIsWrittenOrRefused)
{
    int argc = 1;
    char program[] = "setup_desktop_tests";
    char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    // Where the field is in the wizard's window: the page lays it out from the top left.
    QRect field;
    {
        AtServerPage page(plugin_, options_);
        ASSERT_TRUE(page.shown);
        field = QRect(page.field->mapTo(&page.dialog, QPoint(0, 0)), page.field->size());
    }
    ASSERT_TRUE(zyr::ui::ProcessEventsUntil([&] { return Windows("ZyR Setup Wizard") == 0; }));

    enum class Put { Typed, Clipboard, Primary };
    using Way = std::vector<std::string>;
    const auto at = [&](int x) {
        return Way{"mousemove", "--window", "%1", std::to_string(field.x() + x),
                   std::to_string(field.y() + field.height() / 2)};
    };
    const int end = field.width() - 6, onText = 8;
    // Each way in, and what the wizard then offers as the primary selection, once it has
    // handled it: the text a person selected (the double click lands on the first dot and
    // selects that word); nothing where the field selected it of itself (a click into the
    // zero address, focus coming in). Another program's text is put there only after that,
    // or the wizard's own selection, coming later, would be the one the middle button pastes.
    struct In
    {
        std::string way;
        Way keys;
        std::string selected;
    };
    const std::vector<In> ways = {
        {"as the page opens", {}, ""},
        {"Tab away and back", {"key", "--delay", "60", "shift+Tab", "Tab"}, ""},
        {"a click at the end", Then(at(end), {"click", "1"}), ""},
        {"a click on the text", Then(at(onText), {"click", "1"}), ""},
        {"a double click", Then(at(onText), {"click", "--repeat", "2", "--delay", "80", "1"}), "."},
        {"a click, then Home", Then(at(onText), {"click", "1", "key", "Home"}), ""},
        {"a click, then ctrl+a", Then(at(end), {"click", "1", "key", "ctrl+a"}), "0.0.0.0"},
    };
    const std::vector<std::pair<const char*, Put>> puts = {
        {"typed", Put::Typed}, {"pasted", Put::Clipboard}, {"pasted by the middle button", Put::Primary}};
    const std::vector<std::string> texts = {
        "192.168.10.10", "192.168.1.100\n", "10.20.30.40",  "192.168.10.", "255.255.255.255",
        "1..2.3",        "192,168,10,1",    " 10.0.0.0 \n", "pbx.example", "256.1.2.3",
        "fe80::1",       "1.2.3.",          "192 168 10 1", "010.00.1.0",  "1.2.3.4.5",
    };
    bool shot = false;
    size_t n = 0;
    for (const auto& [way, keys, selected] : ways) {
        for (const auto& [how, put] : puts) {
            const std::string text =
                put == Put::Typed ? Trimmed(texts[n % texts.size()]) : texts[n % texts.size()];
            ++n;
            const std::string shown = Trimmed(text), address = AddressOf(shown);
            SCOPED_TRACE(way + ", " + how + ": \"" + text + "\"");
            fs::remove(SettingsPath());
            platform::Process wizard = platform::Process::Spawn(ZYR_SETUP_EXE, {}, env_);
            children_.Add(wizard.Pid());
            const std::string window = display_->WaitForWindow("ZyR Setup Wizard");
            ASSERT_FALSE(window.empty()) << "the wizard shows no window";
            // Next, the first adapter, Next: the server page, its field focused.
            Send(window, {"key", "--delay", "60", "Return", "Down", "Return"});
            const auto onWindow = [&](Way way) {
                for (std::string& word : way)
                    if (word == "%1")
                        word = window;
                return way;
            };
            if (!keys.empty())
                Send(window, onWindow(keys));
            if (!selected.empty()) {
                ASSERT_TRUE(zyr::ui::ProcessEventsUntil(
                    [&] {
                        return QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString() ==
                               selected;
                    },
                    20s))
                    << "the wizard does not offer \"" << selected << "\" as the primary selection";
            }
            // A try that says nothing of the wizard is made again: the text no longer on offer
            // when the wizard read it (xclip ended by another hand than the wizard's taking the
            // selection: ended from outside, or its display gone), or offered too late (the
            // wizard waits Qt's 5 s for the answer; on a loaded machine one that comes later is
            // no paste). Either leaves the zero address as it was; a paste the wizard drops at
            // once, while xclip offers it, is not tried again.
            std::string readBack;
            for (int attempt = 1;; ++attempt) {
                const auto sent = std::chrono::steady_clock::now();
                // The text stays on offer until the wizard has taken it: the field is read back
                // after the paste, in the order the wizard handles its input.
                std::optional<Clipboard> copied;
                if (put == Put::Typed) {
                    Send(window, {"type", "--delay", "40", text});
                } else {
                    copied.emplace(tree_ / "copied.txt", text,
                                   put == Put::Clipboard ? QClipboard::Clipboard : QClipboard::Selection);
                    ASSERT_TRUE(copied->owned) << "xclip holds no " << how << " text";
                    if (put == Put::Clipboard)
                        Send(window, {"key", "ctrl+v"});
                    else
                        Send(window, onWindow(Then(at(onText), {"click", "2"})));
                }
                // The field read back: selected whole and copied. Where the clipboard was pasted
                // from, the wizard's copy is the one that takes it from xclip, which then ends.
                const QString marker = put == Put::Clipboard ? QString() : TakeClipboard();
                Send(window, {"key", "--delay", "60", "ctrl+a", "ctrl+c"});
                std::optional<int> xclipEnd; // 0 where the wizard took the selection from it
                if (put == Put::Clipboard) {
                    EXPECT_TRUE(zyr::ui::ProcessEventsUntil(
                        [&] { return (xclipEnd = copied->xclip.Wait(0)).has_value(); }, 20s))
                        << "the wizard did not copy";
                }
                readBack = ClipboardAfter(marker, shown);
                if (copied && !xclipEnd)
                    xclipEnd = copied->xclip.Wait(0);
                copied.reset();
                if (put == Put::Typed || readBack != kZeroAddress || attempt == 3)
                    break;
                if (xclipEnd && *xclipEnd != 0) {
                    std::fprintf(
                        stderr,
                        "%s, %s: xclip ended (status %d) before the wizard took the text; put again\n",
                        way.c_str(), how, *xclipEnd);
                } else if (std::chrono::steady_clock::now() - sent >= kQtSelectionWait) {
                    std::fprintf(stderr,
                                 "%s, %s: the paste was not answered within Qt's time; pasted again\n",
                                 way.c_str(), how);
                } else {
                    break;
                }
            }
            EXPECT_EQ(readBack, shown) << "the field does not show what was put in";
            Send(window, {"key", "Return"}); // Next
            if (!address.empty()) {
                EXPECT_TRUE(WaitUntil([&] { return WrittenAddress() == address; }, 20s))
                    << "written: " << WrittenAddress();
                EXPECT_EQ(Windows("ZyR Setup Wizard"), 1u) << "a box was shown";
            } else {
                ASSERT_TRUE(WaitUntil([&] { return Windows("ZyR Setup Wizard") >= 2; }, 20s)) << "no refusal";
                if (!shot) {
                    Shot("wizard-address-refused-program");
                    shot = true;
                }
                EXPECT_EQ(WrittenAddress(), "(none)");
            }
            wizard.Signal(SIGTERM);
            EXPECT_TRUE(wizard.Wait(10000).has_value());
        }
    }
}

// The wizard program on the virtual desktop, every way off its server page: a text typed or
// pasted from xclip's clipboard, then Back and Next again, Next, Cancel
// (Escape), or the window closed by the window manager (alt+F4). On return the field shows
// exactly what it showed when it was left (read back through the clipboard), and Next writes
// that very address, or refuses the text with a message and writes nothing. Cancel and
// closing write nothing. (Finish needs a phone seen in live traffic, and Back twice goes
// through the plug-in's adapters twice: the window's own test with the fake plug-in takes
// those ways.)
TEST_F(WizardProgramAddress, EveryWayOffTheServerPageKeepsWhatTheFieldShowsOrRefusesIt)
{
    int argc = 1;
    char program[] = "setup_desktop_tests";
    char* argv[] = {program, nullptr};
    QApplication app(argc, argv);
    enum class Off { Back, Next, Cancel, Close };
    const std::vector<std::pair<std::string, Off>> offs = {
        {"Back, Next", Off::Back}, {"Next", Off::Next}, {"Cancel", Off::Cancel}, {"closed", Off::Close}};
    // The texts Back once made into other addresses, their neighbours, and addresses.
    const std::vector<std::string> texts = {
        "300.1.1.1",     "fe80::1",    "pbx.example.com", "192.168.10.",     "192.168.1.100:5060",
        "192.168.10.10", "1.2.3.4.5",  "1..2.3",          "255.255.255.255", "192,168,1,1",
        "256.1.2.3",     "010.00.1.0", "1.2.3.",          "192.168.1.10abc", "10.20.30.40",
    };
    size_t n = 0;
    int shots = 0;
    for (const auto& [way, off] : offs) {
        for (const bool pasted : {false, true}) {
            for (int round = 0; round < 3; ++round) {
                const std::string typed = texts[n++ % texts.size()];
                const std::string text = pasted ? " " + typed + "\n" : typed;
                const std::string address = AddressOf(typed);
                SCOPED_TRACE(way + (pasted ? ", pasted: \"" : ", typed: \"") + text + "\"");
                fs::remove(SettingsPath());
                platform::Process wizard = platform::Process::Spawn(ZYR_SETUP_EXE, {}, env_);
                children_.Add(wizard.Pid());
                const std::string window = display_->WaitForWindow("ZyR Setup Wizard");
                ASSERT_FALSE(window.empty()) << "the wizard shows no window";
                // Next, the first adapter, Next: the server page, its field focused and selected.
                Send(window, {"key", "--delay", "60", "Return", "Down", "Return"});
                std::optional<Clipboard> copied;
                if (pasted) {
                    copied.emplace(tree_ / "copied.txt", text);
                    ASSERT_TRUE(copied->owned) << "xclip holds no clipboard text";
                    Send(window, {"key", "ctrl+v"});
                } else {
                    Send(window, {"type", "--delay", "40", text});
                }
                // What the field shows, selected whole and copied; the first copy after a paste
                // is the one that takes the clipboard from xclip.
                const auto shown = [&](const std::string& expected) {
                    const QString marker = copied ? QString() : TakeClipboard();
                    Send(window, {"key", "--delay", "60", "ctrl+a", "ctrl+c"});
                    if (copied) {
                        EXPECT_TRUE(zyr::ui::ProcessEventsUntil(
                            [&] { return copied->xclip.Wait(0).has_value(); }, 60s))
                            << "the wizard did not copy";
                    }
                    const std::string now = ClipboardAfter(marker, expected);
                    copied.reset();
                    return now;
                };
                const std::string before = shown(typed);
                EXPECT_EQ(before, typed) << "the field does not show what was put in";
                const auto nextWritesOrRefuses = [&] {
                    Send(window, {"key", "Return"}); // Next
                    if (!address.empty()) {
                        EXPECT_TRUE(WaitUntil([&] { return WrittenAddress() == address; }, 60s))
                            << "written: " << WrittenAddress();
                        EXPECT_EQ(Windows("ZyR Setup Wizard"), 1u) << "a box was shown";
                    } else {
                        ASSERT_TRUE(WaitUntil([&] { return Windows("ZyR Setup Wizard") >= 2; }, 60s))
                            << "no refusal";
                        if (shots == 0 && off != Off::Next) {
                            Shot("wizard-back-then-refused-program");
                            ++shots;
                        }
                        EXPECT_EQ(WrittenAddress(), "(none)");
                    }
                };
                switch (off) {
                case Off::Back: {
                    Send(window, {"key", "alt+b"});
                    // Next only once the adapter page is shown: its list's copy says so.
                    const QString marker = TakeClipboard();
                    Send(window, {"key", "ctrl+c"});
                    ASSERT_NE(ClipboardAfter(marker), marker.toStdString())
                        << "Back did not show the adapters";
                    Send(window, {"key", "alt+n"});
                    EXPECT_EQ(shown(before), before) << "the field came back with another text";
                    nextWritesOrRefuses();
                    break;
                }
                case Off::Next:
                    nextWritesOrRefuses();
                    break;
                case Off::Cancel:
                case Off::Close:
                    Send(window, {"key", off == Off::Cancel ? "Escape" : "alt+F4"});
                    EXPECT_EQ(wizard.Wait(60000), 0) << "the wizard did not end";
                    EXPECT_EQ(WrittenAddress(), "(none)");
                    continue;
                }
                wizard.Signal(SIGTERM);
                EXPECT_TRUE(wizard.Wait(10000).has_value());
            }
        }
    }
}
