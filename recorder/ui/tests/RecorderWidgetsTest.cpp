// The recorder's windows rendered offscreen: each shows its logic's table, the buttons
// reach the logic, outside texts stay plain, and a screenshot of each is kept.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "common/QVRecordFileHdr.h"
#include "recorder/RecordManager.h"
#include "recorder/Settings.h"
#include "recorder/tests/FakeFrameHost.h"
#include "recorder/tests/FakeRecorderControl.h"
#include "recorder/tests/TestRecordings.h"
#include "recorder/ui/AboutDialog.h"
#include "recorder/ui/AfterCallDialog.h"
#include "recorder/ui/CountdownBox.h"
#include "recorder/ui/OptionsDialog.h"
#include "recorder/ui/RecorderDialog.h"
#include "recorder/ui/RoomRecorderDialog.h"
#include "recorder/ui/ScopeWidget.h"
#include "recorder/ui/TrayFrame.h"
#include "tests/support/EnvScope.h"
#include "tests/support/FakeStatusNotifierWatcher.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TempTree.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

namespace {

QApplication& App()
{
    return zyr::ui::TestApplication("recorder_ui_tests");
}

// Finds a dialog's control by its id. qobject_cast gives nullptr when that control is not a T, so
// an id that names another kind of widget shows up as a null pointer.
template <class T> T* Widget(LogicDialog& dialog, int id)
{
    return qobject_cast<T*>(dialog.Control(id));
}

// Typed at the end of an edit one character at a time, each as the edit takes a key.
void TypeAtEnd(QWidget* edit, const QString& text)
{
    // Only one of these two casts is expected to succeed. A QLineEdit is checked first, and
    // anything that is not one is treated as a QPlainTextEdit.
    auto* line = qobject_cast<QLineEdit*>(edit);
    auto* plain = qobject_cast<QPlainTextEdit*>(edit);
    for (QChar c : text) {
        if (line) {
            // Moving to the end without selecting, before each character, makes every character an
            // append, wherever the cursor was left.
            line->end(false);
            line->insert(QString(c));
        } else {
            // The cursor of a QPlainTextEdit can sit anywhere, so it is sent to the end before
            // each insert to keep the typed text after what the field already holds.
            plain->moveCursor(QTextCursor::End);
            plain->insertPlainText(QString(c));
        }
    }
}

// Reads the text of whichever of the two edit kinds TypeAtEnd accepts, so the tests can compare
// fields of either kind the same way.
QString TextOf(QWidget* edit)
{
    if (auto* line = qobject_cast<QLineEdit*>(edit))
        return line->text();
    return qobject_cast<QPlainTextEdit*>(edit)->toPlainText();
}

// gtest builds a fresh fixture for each test, so every test gets its own temporary tree, settings,
// fake recorder control and fake frame host.
class RecorderWidgets : public ::testing::Test
{
protected:
    // Each test starts by making sure a QApplication exists, since Qt widgets must not be built
    // before one does.
    void SetUp() override { App(); }

    // Writes a test recording named call.zyr into the temporary tree, with the given caller text,
    // and returns the string the tests then use as that recording's path.
    std::string Recording(const std::string& caller)
    {
        return WriteTestRecording((tree_ / "call.zyr").string(), caller, "");
    }

    TempTree tree_;
    CSettings settings_;
    FakeRecorderControl control_;
    FakeFrameHost host_;
};

} // namespace

TEST_F(RecorderWidgets, RecorderWindow_DuringACall)
{
    control_.Recording();
    control_.inCall = true;
    // The markup in the caller text checks that the caller field shows it as literal characters.
    control_.callerText = "<img src=x> 0123";
    control_.comment = "Wants a quote";
    // 3661 seconds is 3600 + 60 + 1, which the clock label must show as 01:01:01 once the clock
    // timer has fired.
    control_.duration = 3661;
    control_.startTime = "10:15 14/12/26";
    // The two channels are sawtooth waves for the meters. (k % 16 - 8) * 2000 runs from -16000 to
    // 14000 and (k % 32 - 16) * 600 from -9600 to 9000, so both fit in a short.
    for (int k = 0; k < 128; ++k) {
        control_.first.push_back(static_cast<short>((k % 16 - 8) * 2000));
        control_.second.push_back(static_cast<short>((k % 32 - 16) * 600));
    }
    CRecorderDlg logic(settings_, control_, host_, "/nonexistent/");
    RecorderDialog dialog(logic, control_);
    dialog.Open();
    // The clock label is filled in on a timer tick, so one tick is fired by hand before the label
    // is read.
    dialog.FireTimer(CRecorderDlg::kClockTimer);
    EXPECT_EQ(Widget<QLineEdit>(dialog, CRecorderDlg::kCaller)->text(), "<img src=x> 0123");
    EXPECT_EQ(Widget<QLabel>(dialog, CRecorderDlg::kClock)->text(), "01:01:01");
    EXPECT_EQ(Widget<QLabel>(dialog, CRecorderDlg::kStartTime)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.TimerRunning(CRecorderDlg::kClockTimer));
    EXPECT_TRUE(dialog.TimerRunning(CRecorderDlg::kMeterTimer));
    // isVisibleTo asks about visibility relative to the dialog, which works while the window is
    // rendered offscreen. During a recording Pause is shown in place of Record.
    EXPECT_TRUE(Widget<QAbstractButton>(dialog, CRecorderDlg::kPause)->isVisibleTo(&dialog));
    EXPECT_FALSE(Widget<QAbstractButton>(dialog, CRecorderDlg::kRecord)->isVisibleTo(&dialog));
    EXPECT_FALSE(Widget<QAbstractButton>(dialog, CRecorderDlg::kSave)->isEnabled());
    // The check only requires SaveScreenshot to return a non-empty result.
    EXPECT_FALSE(zyr::ui::SaveScreenshot(dialog, "recorder-window").isEmpty());

    Widget<QAbstractButton>(dialog, CRecorderDlg::kPause)->click();
    EXPECT_TRUE(control_.Did("SetPause 1"));
    Widget<QAbstractButton>(dialog, CRecorderDlg::kImportant)->click();
    EXPECT_TRUE(control_.important);
    EXPECT_TRUE(Widget<QAbstractButton>(dialog, CRecorderDlg::kNotImportant)->isVisibleTo(&dialog));
    // The signal is emitted directly because QLineEdit emits textEdited only for user edits, not
    // for setText. Emitting it is what carries the new caller text to the control.
    Widget<QLineEdit>(dialog, CRecorderDlg::kCaller)->textEdited("Smith");
    EXPECT_EQ(control_.callerText, "Smith");
}

TEST_F(RecorderWidgets, RecorderWindow_IdleWithoutManualRecording)
{
    // With manual recording not allowed, an idle window hides Record, Pause, Stop and Snapshot,
    // and disables the caller field.
    settings_.Set(Setting::ManualRecordAllowed, 0);
    control_.lastState = -104;
    CRecorderDlg logic(settings_, control_, host_, "/nonexistent/");
    RecorderDialog dialog(logic, control_);
    dialog.Open();
    for (int id : {CRecorderDlg::kRecord, CRecorderDlg::kPause, CRecorderDlg::kStop, CRecorderDlg::kSnapshot})
        EXPECT_FALSE(dialog.Control(id)->isVisibleTo(&dialog)) << id;
    EXPECT_FALSE(Widget<QLineEdit>(dialog, CRecorderDlg::kCaller)->isEnabled());
    EXPECT_FALSE(zyr::ui::SaveScreenshot(dialog, "recorder-window-idle").isEmpty());
    Widget<QAbstractButton>(dialog, CRecorderDlg::kMonitorOn)->click();
    EXPECT_TRUE(control_.liveMonitor);
    dialog.reject(); // the close box stops live monitoring
    EXPECT_FALSE(control_.liveMonitor);
    EXPECT_EQ(dialog.result(), kIdCancel);
}

TEST_F(RecorderWidgets, AfterCallDialog_ShowsTheRecordingAndSaves)
{
    CAfterCallDlg logic(settings_, control_, host_, "/nonexistent/");
    // The caller text holds markup, to check that the after-call dialog's caller field shows it
    // unchanged.
    const std::string path = Recording("In: 0123 <b>Smith</b>");
    logic.SetFile(path, false);
    AfterCallDialog dialog(logic);
    dialog.Open();
    EXPECT_EQ(Widget<QLineEdit>(dialog, CAfterCallDlg::kCaller)->text(), "In: 0123 <b>Smith</b>");
    // The after-call dialog stays on top and has no close button, so it can only be left through
    // its own buttons or its close timer.
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dialog.TimerRunning(CAfterCallDlg::kCloseTimer));
    EXPECT_FALSE(zyr::ui::SaveScreenshot(dialog, "after-call-dialog").isEmpty());
    dialog.reject(); // the close command is ignored
    // Result() stays empty until a button of the dialog decides the outcome.
    EXPECT_FALSE(logic.Result().has_value());
    Widget<QPlainTextEdit>(dialog, CAfterCallDlg::kComment)->setPlainText("call back tomorrow");
    Widget<QAbstractButton>(dialog, CAfterCallDlg::kSave)->click();
    EXPECT_EQ(dialog.result(), kIdOk);
    // The header is loaded back from the file, so the check is on what was written to disk rather
    // than on the dialog's state.
    CQVRecordFileHdr saved;
    ASSERT_GT(saved.Load(path, ""), 0);
    EXPECT_EQ(LegacyHeader::Text(saved.hdr.comment), "call back tomorrow");
}

// Both windows are open at once. Typing into one must not change the other, and only the recorder
// window's fields reach the call's control.
TEST_F(RecorderWidgets, TypedCallerAndCommentsStayInTheirFieldsAndReachTheCall)
{
    CAfterCallDlg afterCall(settings_, control_, host_, "/nonexistent/");
    const std::string path = Recording("0123");
    afterCall.SetFile(path, false);
    AfterCallDialog afterCallDialog(afterCall);
    afterCallDialog.Open();
    control_.Recording();
    control_.inCall = true;
    control_.callerText = "0456";
    CRecorderDlg window(settings_, control_, host_, "/nonexistent/");
    RecorderDialog windowDialog(window, control_);
    windowDialog.Open();
    // Each case names a dialog, a control id and the text the field must show after typing. The
    // case holds a reference, so the dialogs must outlive the array.
    struct Case
    {
        LogicDialog& dialog;
        int id;
        QString shown;
    };
    const Case cases[] = {
        {afterCallDialog, CAfterCallDlg::kCaller, "0123 Smith"},
        {afterCallDialog, CAfterCallDlg::kComment, " call back"},
        {windowDialog, CRecorderDlg::kCaller, "0456 Jones"},
        {windowDialog, CRecorderDlg::kNotes, " wants a quote"},
    };
    // These are typed in the same order as the cases. Each is appended to what the field already
    // shows: "0123" becomes "0123 Smith", and the empty comment becomes " call back".
    const QString typed[] = {" Smith", " call back", " Jones", " wants a quote"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The trace names the failing case by the text it expects.
        SCOPED_TRACE(cases[i].shown.toStdString());
        TypeAtEnd(cases[i].dialog.Control(cases[i].id), typed[i]);
        EXPECT_EQ(TextOf(cases[i].dialog.Control(cases[i].id)).toStdString(), cases[i].shown.toStdString());
    }
    // The control holds the recorder window's caller and notes. The text typed into the after-call
    // dialog does not change it.
    EXPECT_EQ(control_.callerText, "0456 Jones");
    EXPECT_EQ(control_.comment, " wants a quote");
    Widget<QAbstractButton>(afterCallDialog, CAfterCallDlg::kSave)->click();
    CQVRecordFileHdr saved;
    ASSERT_GT(saved.Load(path, ""), 0);
    // The after-call dialog's own edits reach the file only through Save, and they are checked in
    // the reloaded header.
    EXPECT_EQ(LegacyHeader::Text(saved.hdr.callerId), "0123 Smith");
    EXPECT_EQ(LegacyHeader::Text(saved.hdr.comment), " call back");
}

TEST_F(RecorderWidgets, OptionsDialog_ShowsTheSettingsAndStoresOnOK)
{
    settings_.Set(Setting::AutoRecord, 2);
    settings_.Set(Setting::Compress, 0);
    // AutoDeleteMode 1 shows as delete-by-age with the size field disabled. After delete-by-size
    // is clicked, the stored mode reads 2.
    settings_.Set(Setting::AutoDeleteMode, 1);
    COptionsDlg logic(settings_, control_);
    OptionsDialog dialog(logic);
    dialog.Open();
    EXPECT_EQ(Widget<QLineEdit>(dialog, COptionsDlg::kLocalGain)->text(), "100");
    EXPECT_EQ(Widget<QComboBox>(dialog, COptionsDlg::kAutoRecord)->currentIndex(), 2);
    EXPECT_EQ(Widget<QComboBox>(dialog, COptionsDlg::kFormat)->currentIndex(), 0);
    EXPECT_TRUE(Widget<QAbstractButton>(dialog, COptionsDlg::kDeleteByAge)->isChecked());
    EXPECT_FALSE(Widget<QLineEdit>(dialog, COptionsDlg::kSize)->isEnabled());
    EXPECT_FALSE(zyr::ui::SaveScreenshot(dialog, "options-dialog").isEmpty());
    Widget<QAbstractButton>(dialog, COptionsDlg::kPromptAfter)->click();
    Widget<QAbstractButton>(dialog, COptionsDlg::kDeleteBySize)->click();
    EXPECT_TRUE(Widget<QLineEdit>(dialog, COptionsDlg::kSize)->isEnabled());
    // The settings are written only on OK. The settings left untouched keep their values, and the
    // two clicked options are stored.
    dialog.accept();
    EXPECT_EQ(dialog.result(), kIdOk);
    EXPECT_EQ(settings_.Get(Setting::AutoRecord), 2);
    EXPECT_EQ(settings_.Get(Setting::Compress), 0);
    EXPECT_EQ(settings_.Get(Setting::PromptAfterCall), 1);
    EXPECT_EQ(settings_.Get(Setting::AutoDeleteMode), 2);
}

TEST_F(RecorderWidgets, CountdownBox_CountsDownAndAnswersYes)
{
    // The message deliberately uses "\n\r" as its line break. A later test checks how the label
    // shows it.
    CountdownBox box("This will delete the call.\n\rAre you sure?");
    box.Open();
    // The Yes button starts at 10 and drops by one on each tick. Nine ticks in all, this one and
    // the eight below, end the box with OK and stop its countdown timer.
    EXPECT_EQ(Widget<QAbstractButton>(box, CMessageBoxDlg::IDOK)->text(), "Yes (10)");
    EXPECT_TRUE(box.TimerRunning(CMessageBoxDlg::kCountdownTimer));
    box.FireTimer(CMessageBoxDlg::kCountdownTimer);
    EXPECT_EQ(Widget<QAbstractButton>(box, CMessageBoxDlg::IDOK)->text(), "Yes (9)");
    EXPECT_FALSE(zyr::ui::SaveScreenshot(box, "countdown-box").isEmpty());
    for (int i = 0; i < 8; ++i)
        box.FireTimer(CMessageBoxDlg::kCountdownTimer);
    EXPECT_EQ(box.result(), kIdOk);
    EXPECT_FALSE(box.TimerRunning(CMessageBoxDlg::kCountdownTimer));
}

TEST_F(RecorderWidgets, AboutAndFirstRun)
{
    // Markup in the interface text checks that the About box's interface label is set to plain
    // text.
    control_.interfaceText = "<b>USB</b> interface";
    CAboutDlg about(control_, "");
    AboutDialog aboutDialog(about);
    aboutDialog.Open();
    EXPECT_EQ(Widget<QLabel>(aboutDialog, CAboutDlg::kVersion)->text(), "Version:Unknown");
    EXPECT_EQ(Widget<QLabel>(aboutDialog, CAboutDlg::kInterface)->textFormat(), Qt::PlainText);
    EXPECT_FALSE(zyr::ui::SaveScreenshot(aboutDialog, "about-box").isEmpty());

    CChooseDefaultDlg choose(settings_);
    ChooseDefaultDialog chooseDialog(choose);
    chooseDialog.Open();
    EXPECT_EQ(chooseDialog.windowTitle(), "Zy Recorder - Choose Defaults");
    EXPECT_FALSE(zyr::ui::SaveScreenshot(chooseDialog, "first-run-dialog").isEmpty());
    chooseDialog.reject();
    // Rejecting the first-run dialog leaves Cancel as its logic's result.
    EXPECT_EQ(choose.Result(), kIdCancel);
}

TEST_F(RecorderWidgets, TrayFrame_MenuStateAndEscapedTooltip)
{
    // A desktop with a tray (served over D-Bus), for the icon to be made.
    PrivateSystemBus bus;
    // The tray icon is created only when the private bus is running and the fake status-notifier
    // watcher is serving it.
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    FakeStatusNotifierWatcher watcher(bus.Address(), true);
    ASSERT_TRUE(watcher.Serving());
    // The session bus address points Qt at the private bus, so the tray finds the fake watcher.
    EnvScope session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    // The manager is given the fake plug-in and a cloud library path that does not exist.
    CRecordManager manager(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
    bool quit = false;
    // The quit callback only sets a flag, so the Exit command can be checked without ending the
    // test process.
    TrayFrame frame(manager, settings_, [&] { quit = true; });
    frame.Create();
    QMenu* menu = frame.Menu();
    QStringList texts;
    // Separators are recorded as "-", so the menu's whole layout compares as a single list.
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList{"Start Recording", "&View Recorder", "View Roo&m Recorder", "View &Player",
                                  "&View Options", "-", "&About", "-", "E&xit"}));
    EXPECT_EQ(menu->defaultAction()->text(), "&View Recorder");
    ASSERT_NE(frame.Tray(), nullptr);
    EXPECT_EQ(frame.Tray()->toolTip(), "Not yet initialised");

    manager.SetStatusText("<b>plug-in</b> warning");
    // The new tooltip is checked only after pending events have been processed.
    QApplication::processEvents();
    // The status text reaches the tooltip with its angle brackets escaped, so the tray shows the
    // markup as text.
    EXPECT_EQ(frame.Tray()->toolTip(), "&lt;b&gt;plug-in&lt;/b&gt; warning");

    // The menu is never shown, so it is sized by hand before the screenshot is taken.
    menu->adjustSize();
    EXPECT_FALSE(zyr::ui::SaveScreenshot(*menu, "tray-menu-offscreen").isEmpty());
    frame.Frame().OnCommand(tray::kExit);
    EXPECT_TRUE(quit);
    // The manager is shut down before it goes out of scope.
    manager.Shutdown();
}

TEST_F(RecorderWidgets, RoomRecorderWindow_RecordingWithManualLevel)
{
    settings_.Set(Setting::RoomRecorderAutoGain, 0);
    // A stored manual gain of 24 shows as slider position 9. Position 1 stores 32, so on these two
    // points a higher slider position means a lower stored gain.
    settings_.Set(Setting::RoomRecorderGain, 24);
    control_.pluginEngine = false;
    control_.roomRecorder = true;
    control_.recording = true;
    control_.important = true;
    control_.comment = "<b>not bold</b>";
    for (int k = 0; k < 128; ++k)
        control_.level.push_back(static_cast<uint8_t>(k % 2 ? 0x80 + k : k)); // a loud wobble
    CRoomRecorderDlg logic(settings_, control_);
    RoomRecorderDialog dialog(logic, control_);
    dialog.Open();
    EXPECT_EQ(dialog.windowTitle(), "Room Recorder");
    EXPECT_TRUE(dialog.TimerRunning(CRoomRecorderDlg::kMeterTimer));
    EXPECT_TRUE(dialog.TimerRunning(CRoomRecorderDlg::kUpdateTimer));
    auto* slider = Widget<QSlider>(dialog, CRoomRecorderDlg::kLevel);
    EXPECT_EQ(slider->value(), 9);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(Widget<QRadioButton>(dialog, CRoomRecorderDlg::kManualGain)->isChecked());
    EXPECT_EQ(Widget<QPlainTextEdit>(dialog, CRoomRecorderDlg::kComment)->toPlainText(), "<b>not bold</b>");
    EXPECT_TRUE(Widget<QAbstractButton>(dialog, CRoomRecorderDlg::kPause)->isVisibleTo(&dialog));
    EXPECT_FALSE(Widget<QAbstractButton>(dialog, CRoomRecorderDlg::kRecord)->isVisibleTo(&dialog));
    EXPECT_TRUE(Widget<QAbstractButton>(dialog, CRoomRecorderDlg::kNotImportant)->isVisibleTo(&dialog));
    EXPECT_FALSE(zyr::ui::SaveScreenshot(dialog, "room-recorder-window").isEmpty());

    slider->setValue(1);
    // setValue does not emit sliderReleased, so the release is emitted by hand, and that is what
    // stores the gain.
    slider->sliderReleased();
    EXPECT_EQ(settings_.Get(Setting::RoomRecorderGain), 32);
    Widget<QRadioButton>(dialog, CRoomRecorderDlg::kAutoGain)->click();
    EXPECT_EQ(settings_.Get(Setting::RoomRecorderAutoGain), 1);
    // Choosing automatic gain disables the manual level slider.
    EXPECT_FALSE(slider->isEnabled());
    Widget<QAbstractButton>(dialog, CRoomRecorderDlg::kPause)->click();
    EXPECT_TRUE(control_.Did("SetPause 1"));
    EXPECT_TRUE(Widget<QAbstractButton>(dialog, CRoomRecorderDlg::kRecord)->isVisibleTo(&dialog));
    Widget<QAbstractButton>(dialog, CRoomRecorderDlg::kStop)->click();
    // Stop reinitialises the control and clears the comment field.
    EXPECT_TRUE(control_.Did("Init 1"));
    EXPECT_EQ(Widget<QPlainTextEdit>(dialog, CRoomRecorderDlg::kComment)->toPlainText(), "");
    EXPECT_FALSE(zyr::ui::SaveScreenshot(dialog, "room-recorder-window-stopped").isEmpty());
}

TEST_F(RecorderWidgets, MeterTexts_TheFaceFontconfigGivesWritesEveryText)
{
    const char* texts[] = {"Idle!",          "Too Loud!",     "Paused!",           "Recording in Progress!",
                           "Telephone idle", "Unwanted call", "Recording Paused.", "Initialising 100%"};
    for (int height : {8, 24}) {
        const QFont font = ScopeStatusFont(height);
        const QFontInfo got(font);
        // The writing systems are those of the family that fontconfig actually resolved, not of
        // the family that was asked for.
        const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(got.family());
        EXPECT_TRUE(systems.contains(QFontDatabase::Latin)) << got.family().toStdString();
        EXPECT_FALSE(systems.contains(QFontDatabase::Symbol)) << got.family().toStdString();
        const QFontMetrics metrics(font);
        for (const char* text : texts)
            for (QChar c : QString(text))
                EXPECT_TRUE(c.isSpace() || metrics.inFont(c))
                    << got.family().toStdString() << " lacks " << text;
        // The font is sized in pixels, and it must resolve to exactly the height asked for.
        EXPECT_EQ(got.pixelSize(), height);
    }
}

TEST_F(RecorderWidgets, TrayMenu_AllThreeRestrictionsKeepTheTrailingSeparator)
{
    // This turns off exit, options and the recorder window's room recorder entry. Only the
    // restricted entries leave the menu.
    settings_.Set(Setting::ExitAllowed, 0);
    settings_.Set(Setting::OptionsAllowed, 0);
    settings_.Set(Setting::RecorderWindowAllowed, 0);
    CRecordManager manager(RecorderPaths{ZYR_FAKE_PLUGIN, "/nonexistent/cloud.so"});
    TrayFrame frame(manager, settings_, [] {});
    frame.Create();
    QMenu* menu = frame.Menu();
    menu->adjustSize();
    QStringList shown;
    for (QAction* action : menu->actions())
        if (!menu->actionGeometry(action).isEmpty())
            shown << (action->isSeparator() ? "-" : action->text());
    // The separator after About stays in the list even though Exit, the entry it would set apart,
    // is gone.
    EXPECT_EQ(shown, (QStringList{"Start Recording", "&View Recorder", "View &Player", "-", "&About", "-"}));
    EXPECT_FALSE(zyr::ui::SaveScreenshot(*menu, "tray-menu-restricted").isEmpty());
    manager.Shutdown();
}

TEST_F(RecorderWidgets, CountdownBox_ShowsTheMessagesLineBreakWithoutABlank)
{
    CountdownBox box("This will delete the call.\n\rAre you sure?");
    box.Open();
    auto* label = qobject_cast<QLabel*>(box.Control(CMessageBoxDlg::kMessage));
    ASSERT_NE(label, nullptr);
    // The label turns the message's "\n\r" into one line break, so no blank line appears between
    // the two sentences.
    EXPECT_EQ(label->text(), "This will delete the call.\nAre you sure?");
}

TEST_F(RecorderWidgets, OptionsDialog_HasTheRecorderFormatGroupAndTheImportantStar)
{
    COptionsDlg logic(settings_, control_, [] {});
    OptionsDialog dialog(logic);
    dialog.Open();
    QGroupBox* format = nullptr;
    // If more than one group box has this title, the last one found is the one checked.
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>())
        if (box->title() == "Recorder Format")
            format = box;
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->findChildren<QComboBox*>().size(), 1);
    // The star is found by its object name, and it must carry a pixmap.
    auto* star = dialog.findChild<QLabel*>("importantNoteIcon");
    ASSERT_NE(star, nullptr);
    EXPECT_FALSE(star->pixmap().isNull());
}

TEST_F(RecorderWidgets, FirstRunDialog_IsWideEnoughForItsWholeCaption)
{
    CChooseDefaultDlg logic(settings_);
    ChooseDefaultDialog dialog(logic);
    dialog.Open();
    // adjustSize lets the layout set the width before it is compared with the bold caption's
    // advance.
    dialog.adjustSize();
    QFont bold = dialog.font();
    bold.setBold(true);
    // The caption, the window's icon and three title buttons of about 24 pixels.
    EXPECT_GE(dialog.width(), QFontMetrics(bold).horizontalAdvance(dialog.windowTitle()) + 100);
}
