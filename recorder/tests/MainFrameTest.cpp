// The tray frame's reactions to the state codes, its tray menu and its timers, against a
// scripted record manager and a recording tray.
#include "recorder/MainFrame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "recorder/OptionsDlg.h"
#include "recorder/Settings.h"
#include "recorder/tests/FakeFrameHost.h"
#include "recorder/tests/FakeRecorderControl.h"
#include "tests/support/TempTree.h"

namespace {

class MainFrameTest : public ::testing::Test
{
protected:
    MainFrameTest() : frame_(settings_, control_, host_, &tray_, (tree_ / "common").string() + "/") {}

    std::vector<std::string> Texts(const std::vector<TrayMenuItem>& items)
    {
        std::vector<std::string> texts;
        for (const TrayMenuItem& item : items)
            texts.push_back(item.command == 0 ? "-" : item.text);
        return texts;
    }
    const TrayMenuItem& Item(const std::vector<TrayMenuItem>& items, int command)
    {
        for (const TrayMenuItem& item : items)
            if (item.command == command)
                return item;
        static TrayMenuItem none{-1, "none", false};
        return none;
    }

    TempTree tree_;
    CSettings settings_;
    FakeRecorderControl control_;
    FakeFrameHost host_;
    FakeTray tray_;
    CMainFrame frame_;
};

} // namespace

TEST_F(MainFrameTest, Creation_ShowsInitialisingAndArmsTheFirstStateCheck)
{
    frame_.OnCreate();
    EXPECT_EQ(tray_.icon, 128);
    EXPECT_EQ(tray_.tooltip, "Not yet initialised");
    ASSERT_EQ(tray_.balloons.size(), 1u);
    EXPECT_EQ(tray_.balloons[0].text, "Initialising");
    EXPECT_EQ(tray_.balloons[0].title, "Zy Recorder");
    EXPECT_EQ(tray_.balloons[0].seconds, 10);
    EXPECT_EQ(host_.timers.at(CMainFrame::kFirstStateTimer), 30000);
    EXPECT_EQ(host_.transfers, 1);
}

TEST_F(MainFrameTest, IconAndTooltipForEachStateCode)
{
    struct Case
    {
        int code;
        int icon;
        std::string tooltip;
    };
    // Each code after a progress value (icon 162), since -6 is the frame's first state.
    const Case cases[] = {
        {0, 128, "Ready"}, {-1, 154, "Interface not connected"},
        {-6, 128, ""},     {-103, 162, ""},
        {-104, 128, ""},   {-107, 128, "status here"},
        {50, 163, ""},     {-100, 154, "Device in error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FakeTray tray;
        FakeFrameHost host;
        FakeRecorderControl control;
        control.statusText = "status here";
        CMainFrame frame(settings_, control, host, &tray, "/nonexistent/");
        frame.OnSetState(1);
        frame.OnSetState(c.code);
        EXPECT_EQ(tray.icon, c.icon);
        EXPECT_EQ(tray.tooltip, c.tooltip);
        EXPECT_EQ(frame.LastState(), c.code);
    }
}

TEST_F(MainFrameTest, DeviceError_ReloadsOnceShowsBalloonAndArmsTheBox)
{
    control_.lastState = -3;
    frame_.OnSetState(-3);
    EXPECT_EQ(tray_.icon, 154);
    EXPECT_EQ(tray_.tooltip, "Device in error.");
    ASSERT_EQ(tray_.balloons.size(), 1u);
    EXPECT_EQ(tray_.balloons[0].text, "Device present, Exchange detected, no response from phone");
    EXPECT_EQ(tray_.balloons[0].icon, tray::BalloonIcon::Error);
    EXPECT_TRUE(control_.Did("ReloadPlugin"));
    EXPECT_TRUE(control_.Did("SetPort 0"));
    EXPECT_TRUE(control_.Did("SetInCall 0"));
    EXPECT_TRUE(control_.Did("SetCallType 0"));
    EXPECT_TRUE(control_.Did("EnableCapture 0"));
    EXPECT_EQ(host_.timers.at(CMainFrame::kNotConnectedTimer), 20000);
    EXPECT_FALSE(frame_.ErrorArmed());
    // The outage is an initialisation failure from then on, for the frame and the manager.
    EXPECT_EQ(frame_.LastState(), -7);
    EXPECT_EQ(control_.lastState, -7);

    // The plug-in's own -7 in the same outage: no second reload, no balloon, the icon again.
    control_.Clear();
    frame_.OnSetState(50);
    frame_.OnSetState(-7);
    EXPECT_FALSE(control_.Did("ReloadPlugin"));
    EXPECT_EQ(tray_.balloons.size(), 1u);
    EXPECT_EQ(tray_.icon, 154);
}

// The plug-in's ready state was already on its way when the frame handled the first error of
// an outage: whatever the frame sends itself for that error, handled after the ready state,
// reloads nothing more.
TEST_F(MainFrameTest, ReadyJustAfterAnError_NoSecondReload)
{
    for (int error : {-2, -3, -4, -5, -8}) {
        SCOPED_TRACE(error);
        FakeTray tray;
        FakeFrameHost host;
        FakeRecorderControl control;
        CMainFrame frame(settings_, control, host, &tray, "/nonexistent/");
        frame.OnSetState(0);
        control.lastState = 0; // the plug-in's ready state, posted before the frame ran
        frame.OnSetState(error);
        frame.OnSetState(0);
        // Whatever the frame posted to itself comes now, after the ready state.
        for (size_t i = 0; i < control.journal.size(); ++i)
            if (control.journal[i].rfind("PostState ", 0) == 0)
                frame.OnSetState(std::stoi(control.journal[i].substr(10)));
        EXPECT_EQ(std::count(control.journal.begin(), control.journal.end(), "ReloadPlugin"), 1);
        EXPECT_EQ(frame.LastState(), 0);
        EXPECT_EQ(control.lastState, 0) << "the manager's state after the ready state";
        EXPECT_TRUE(frame.ErrorArmed());
    }
}

// Not connected: the plug-in waits for its adapter or tap and opens it when it comes, so it is
// not reloaded (calls that begin meanwhile would be lost), and the tray says not connected
// rather than a device error; the box follows if it is still not connected.
TEST_F(MainFrameTest, NotConnected_NoReloadTheTraySaysNotConnectedAndTheBoxFollows)
{
    control_.lastState = -1;
    frame_.OnSetState(-1);
    EXPECT_FALSE(control_.Did("ReloadPlugin"));
    EXPECT_FALSE(control_.Did("SetPort 0"));
    EXPECT_TRUE(control_.Did("EnableCapture 0"));
    EXPECT_EQ(frame_.LastState(), -1);
    EXPECT_EQ(control_.lastState, -1);
    EXPECT_EQ(tray_.icon, 154);
    EXPECT_EQ(tray_.tooltip, "Interface not connected");
    ASSERT_EQ(tray_.balloons.size(), 1u);
    EXPECT_EQ(tray_.balloons[0].text, "Interface not connected");
    EXPECT_EQ(tray_.balloons[0].icon, tray::BalloonIcon::Error);
    ASSERT_TRUE(host_.Running(CMainFrame::kNotConnectedTimer));
    frame_.OnTimer(CMainFrame::kNotConnectedTimer);
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0].rfind("Zy Recorder is not connected to your telephone!", 0), 0u);

    // Still not connected, or a device error in the same outage: nothing more is said and
    // nothing is reloaded.
    control_.Clear();
    frame_.OnSetState(50);
    frame_.OnSetState(-1);
    frame_.OnSetState(-7);
    EXPECT_FALSE(control_.Did("ReloadPlugin"));
    EXPECT_EQ(tray_.balloons.size(), 1u);
    // The adapter came: ready.
    frame_.OnSetState(0);
    EXPECT_EQ(tray_.icon, 128);
    EXPECT_EQ(tray_.tooltip, "Ready");
}

// Not connected that cut a call short (the adapter went in the call): the plug-in cannot see
// the call's end and would take the phone's next call for more of it, so it is reloaded, once
// for the outage; the reloaded plug-in's wait reloads nothing.
TEST_F(MainFrameTest, NotConnectedInACall_ReloadsOnce)
{
    frame_.OnSetState(0);
    control_.callCutByDevice = true;
    control_.lastState = -1;
    frame_.OnSetState(-1);
    EXPECT_EQ(std::count(control_.journal.begin(), control_.journal.end(), "ReloadPlugin"), 1);
    EXPECT_FALSE(frame_.ErrorArmed());
    frame_.OnSetState(50);
    frame_.OnSetState(-1);
    EXPECT_EQ(std::count(control_.journal.begin(), control_.journal.end(), "ReloadPlugin"), 1);
    EXPECT_EQ(frame_.LastState(), -1);
    EXPECT_EQ(tray_.tooltip, "Interface not connected");
}

TEST_F(MainFrameTest, DeviceErrorBalloonTexts)
{
    const std::pair<int, std::string> cases[] = {
        {-1, "Interface not connected"},
        {-2, "The device is connected, but is for different keysets to the current software"},
        {-3, "Device present, Exchange detected, no response from phone"},
        {-4, "Device present. Exchange not detected"},
        {-5, "Device present. No communication. Unable to determine if phone or exchange is at fault."},
        {-7, "Failure during device initialisation"},
        {-8, "This device is connected, but cannot be used as there are too many devices connected"},
    };
    for (const auto& [code, text] : cases) {
        FakeTray tray;
        FakeFrameHost host;
        CMainFrame frame(settings_, control_, host, &tray, "/nonexistent/");
        frame.OnSetState(code);
        ASSERT_EQ(tray.balloons.size(), 1u) << code;
        EXPECT_EQ(tray.balloons[0].text, text);
    }
}

TEST_F(MainFrameTest, GoodAfterError_ReadyCaptureBoxDisarmedPlayerStarted)
{
    settings_.Set(Setting::WindowAtStart, 1);
    settings_.Set(Setting::PlayerExists, 1);
    frame_.OnSetState(-1);
    ASSERT_TRUE(host_.Running(CMainFrame::kNotConnectedTimer));
    control_.Clear();
    frame_.OnSetState(0);
    EXPECT_EQ(tray_.icon, 128);
    EXPECT_EQ(tray_.tooltip, "Ready");
    EXPECT_EQ(tray_.balloons.back().text, "Ready");
    EXPECT_FALSE(host_.Running(CMainFrame::kNotConnectedTimer));
    EXPECT_TRUE(control_.Did("EnableCapture 1"));
    EXPECT_TRUE(host_.Did("LaunchPlayer"));
    EXPECT_EQ(host_.autoDeletes, 1);
    EXPECT_TRUE(frame_.ErrorArmed());
}

TEST_F(MainFrameTest, ErrorWhileDisarmed_OnlyIconAndManagerCalls)
{
    frame_.OnSetState(-1);
    frame_.OnSetState(50); // progress in between, so -3 is not a repeat
    control_.Clear();
    tray_.balloons.clear();
    frame_.OnSetState(-3);
    EXPECT_FALSE(control_.Did("ReloadPlugin"));
    EXPECT_TRUE(control_.Did("EnableCapture 0"));
    EXPECT_TRUE(tray_.balloons.empty());
    EXPECT_EQ(tray_.icon, 154);
}

TEST_F(MainFrameTest, ProgressValues_CycleTheBusyIcons)
{
    for (int value : {1, 50, 100, 20, 30})
        frame_.OnSetState(value);
    EXPECT_EQ(tray_.icons, (std::vector<int>{162, 163, 164, 161, 162}));
}

TEST_F(MainFrameTest, RecordedCall_BlinksAndShowsStartAndStopBalloons)
{
    settings_.Set(Setting::ShowSystrayRecInfo, 1);
    frame_.OnSetState(-103);
    EXPECT_TRUE(host_.blinking);
    frame_.OnSetState(-103); // a repeat starts blinking again
    EXPECT_EQ(host_.blinkStarts, 2);
    frame_.OnSetState(-106);
    EXPECT_EQ(tray_.balloons.back().text, "Recording Started");
    frame_.OnSetState(-104);
    EXPECT_FALSE(host_.blinking);
    EXPECT_EQ(tray_.icon, 128);
    EXPECT_EQ(tray_.balloons.back().text, "Recording Stopped");
    EXPECT_EQ(host_.transfers, 1);
}

TEST_F(MainFrameTest, NotRecordingDirectlyAfterRecording_NoStopBalloon)
{
    settings_.Set(Setting::ShowSystrayRecInfo, 1);
    frame_.OnSetState(-103);
    frame_.OnSetState(-104);
    EXPECT_TRUE(tray_.balloons.empty());
}

TEST_F(MainFrameTest, PromptAfterCall_NotRecordingStartsNoTransfer_DialogOkDoes)
{
    settings_.Set(Setting::PromptAfterCall, 1);
    frame_.OnSetState(-104);
    EXPECT_EQ(host_.transfers, 0);
    frame_.OnSetState(-102);
    EXPECT_TRUE(host_.Did("RunAfterCallDlg"));
    EXPECT_EQ(host_.transfers, 1);
    EXPECT_TRUE(control_.Did("MarkNotRecording"));
    EXPECT_FALSE(frame_.AfterCallOpen());

    host_.afterCallRun = [](CAfterCallDlg&) { return kIdCancel; };
    frame_.OnSetState(-104);
    frame_.OnSetState(-102);
    EXPECT_EQ(host_.transfers, 1);
}

TEST_F(MainFrameTest, PromptAfterCallWhileTheDialogIsOpen_DoesNotRunItTwice)
{
    int runs = 0;
    host_.afterCallRun = [&](CAfterCallDlg&) {
        ++runs;
        frame_.OnSetState(-104);
        frame_.OnSetState(-102); // the next call ends while the dialog is open
        return kIdOk;
    };
    frame_.OnSetState(-102);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(frame_.LastState(), -102);
}

TEST_F(MainFrameTest, PromptBeforeCall_RunsTheRecorderWindowAndStoresRecording)
{
    control_.lastState = -101;
    frame_.OnSetState(-101);
    EXPECT_TRUE(host_.Did("RunRecorderDlg"));
    EXPECT_TRUE(control_.Did("MarkNotRecording"));
    EXPECT_EQ(frame_.LastState(), -103);
    EXPECT_FALSE(frame_.ModalOpen());
}

TEST_F(MainFrameTest, PromptBeforeCallWhileADialogIsOpen_RaisesTheRecorderWindow)
{
    host_.optionsRun = [&](COptionsDlg&) {
        frame_.OnSetState(-101);
        return kIdCancel;
    };
    frame_.OnCommand(tray::kViewOptions);
    EXPECT_FALSE(host_.Did("RunRecorderDlg"));
    EXPECT_FALSE(host_.Did("RaiseRecorderDlg")); // another dialog is the open one

    host_.recorderRun = [&](CRecorderDlg& dlg) {
        dlg.OnInitDialog();
        frame_.OnSetState(-101);
        return kIdCancel;
    };
    frame_.OnCommand(tray::kViewRecorder);
    EXPECT_TRUE(host_.Did("RaiseRecorderDlg"));
}

TEST_F(MainFrameTest, OpenWindowsLeaveTheFrameAnsweringAndFinishWhenTheyClose)
{
    host_.deferDialogs = true;
    frame_.OnCommand(tray::kViewOptions);
    EXPECT_TRUE(frame_.ModalOpen());
    // The frame has returned: the tray's menu, tooltip and double-click are served.
    frame_.OnSetState(0);
    EXPECT_EQ(tray_.tooltip, "Ready");
    EXPECT_FALSE(Item(frame_.TrayMenu(), tray::kViewRecorder).enabled);
    frame_.OnTrayDoubleClick();
    EXPECT_TRUE(host_.Did("RaiseOpenDialog"));
    frame_.OnCommand(tray::kStartRecording);
    EXPECT_TRUE(control_.Did("SetRecord 1"));
    EXPECT_EQ(host_.saves, 0);
    host_.CloseOldest(kIdOk);
    EXPECT_EQ(host_.saves, 1);
    EXPECT_FALSE(frame_.ModalOpen());
    EXPECT_TRUE(Item(frame_.TrayMenu(), tray::kViewRecorder).enabled);
}

TEST_F(MainFrameTest, TheWindowsOfTwoCallsAreOpenAtOnce)
{
    settings_.Set(Setting::PromptAfterCall, 1);
    host_.deferDialogs = true;
    frame_.OnSetState(-102); // the first call ended: its after-call dialog opens
    frame_.OnSetState(-101); // the next call starts while it is open: the recorder window opens
    ASSERT_EQ(host_.pendingDialogs.size(), 2u);
    EXPECT_EQ(host_.pendingDialogs[0].first, "RunAfterCallDlg");
    EXPECT_EQ(host_.pendingDialogs[1].first, "RunRecorderDlg");
    EXPECT_TRUE(frame_.AfterCallOpen());
    EXPECT_TRUE(frame_.ModalOpen());
    EXPECT_FALSE(control_.Did("MarkNotRecording"));
    host_.CloseOldest(kIdOk); // Save in the after-call dialog
    EXPECT_EQ(host_.transfers, 1);
    EXPECT_FALSE(frame_.AfterCallOpen());
    EXPECT_TRUE(frame_.ModalOpen());
    host_.CloseOldest(kIdCancel);
    EXPECT_FALSE(frame_.ModalOpen());
    EXPECT_EQ(frame_.LastState(), -103);
}

TEST_F(MainFrameTest, TimerBoxIsShownOnceUntilTheUserClosesIt)
{
    host_.deferDialogs = true;
    control_.lastState = -1;
    frame_.OnTimer(CMainFrame::kNotConnectedTimer);
    frame_.OnTimer(CMainFrame::kNetworkTimer);
    EXPECT_EQ(host_.errors.size(), 1u);
    host_.pendingBoxes.at(0)();
    frame_.OnTimer(CMainFrame::kNetworkTimer);
    EXPECT_EQ(host_.errors.size(), 2u);
}

TEST_F(MainFrameTest, GeneralError_OnceUntilGood)
{
    control_.statusText = "Recording failed!\n\nNetwork error!";
    frame_.OnSetState(-100);
    ASSERT_EQ(tray_.balloons.size(), 1u);
    EXPECT_EQ(tray_.balloons[0].text, "Recording failed!\n\nNetwork error!");
    frame_.OnSetState(-104);
    frame_.OnSetState(-100);
    EXPECT_EQ(tray_.balloons.size(), 1u);
}

// A recordings folder that cannot take calls (full, read-only): the tooltip says which and
// why, and the error icon stays between calls until a recording starts there again; a device's
// general error keeps its own words.
TEST_F(MainFrameTest, FolderProblem_TooltipSaysItAndTheErrorIconStaysUntilItIsGone)
{
    const std::string problem =
        "Cannot record into the folder '/calls/': No space left on device. Calls are not recorded.";
    control_.folderProblem = problem;
    control_.statusText = "Recording failed!!\n\nDisk or Network error terminated recording!\n\n"
                          "'/calls/a.zyr.tmp': No space left on device";
    frame_.OnSetState(-100);
    ASSERT_EQ(tray_.balloons.size(), 1u);
    EXPECT_EQ(tray_.balloons[0].text, control_.statusText);
    EXPECT_EQ(tray_.balloons[0].icon, tray::BalloonIcon::Error);
    EXPECT_EQ(tray_.icon, tray::kError);
    EXPECT_EQ(tray_.tooltip, problem);
    frame_.OnSetState(-104); // the call that was not recorded ends
    EXPECT_EQ(tray_.icon, tray::kError);
    EXPECT_EQ(tray_.tooltip, problem);

    control_.folderProblem.clear(); // a recording started there again
    frame_.OnSetState(-103);
    frame_.OnSetState(-104);
    EXPECT_EQ(tray_.icon, tray::kNormal);
}

TEST_F(MainFrameTest, GeneralErrorWithoutAFolderProblem_SaysDeviceInError)
{
    control_.statusText = "Recording failed!\n\nNetwork error!";
    frame_.OnSetState(-100);
    EXPECT_EQ(tray_.tooltip, "Device in error.");
    frame_.OnSetState(-104);
    EXPECT_EQ(tray_.icon, tray::kNormal);
}

TEST_F(MainFrameTest, HiddenTray_NoTrayCallsButTimersAndBoxes)
{
    settings_.Set(Setting::ShowTrayIcon, 0);
    frame_.OnCreate();
    frame_.OnSetState(-3);
    frame_.OnSetState(-103);
    frame_.OnUserTimer();
    EXPECT_TRUE(tray_.icons.empty());
    EXPECT_TRUE(tray_.balloons.empty());
    EXPECT_EQ(host_.blinkStarts, 0);
    EXPECT_TRUE(control_.Did("ReloadPlugin"));
    control_.lastState = -3;
    frame_.OnTimer(CMainFrame::kNotConnectedTimer);
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0], "Zy Recorder is not connected to your telephone!\n\nYour calls are not being "
                               "recorded.\n\nCheck Zy Recorder dialog for more details of the fault.");
    EXPECT_FALSE(host_.Running(CMainFrame::kNotConnectedTimer));
}

TEST_F(MainFrameTest, NotConnectedBox_OnlyWhileTheStateIsStillAnError)
{
    for (int last : {0, -6, 5}) {
        control_.lastState = last;
        frame_.OnTimer(CMainFrame::kNotConnectedTimer);
    }
    EXPECT_TRUE(host_.errors.empty());
}

TEST_F(MainFrameTest, FirstStateTimer_HandlesTheManagersStateOnce)
{
    frame_.OnCreate();
    control_.lastState = -3;
    frame_.OnTimer(CMainFrame::kFirstStateTimer);
    EXPECT_FALSE(host_.Running(CMainFrame::kFirstStateTimer));
    EXPECT_TRUE(control_.Did("ReloadPlugin"));
    control_.Clear();
    frame_.OnTimer(CMainFrame::kFirstStateTimer); // the same state again: nothing happens
    EXPECT_TRUE(control_.journal.empty());
}

// A manager that never posted holds -1: not connected is shown, and nothing is reloaded.
TEST_F(MainFrameTest, FirstStateTimer_NothingHeardIsNotConnected)
{
    frame_.OnCreate();
    control_.lastState = -1;
    frame_.OnTimer(CMainFrame::kFirstStateTimer);
    EXPECT_FALSE(control_.Did("ReloadPlugin"));
    EXPECT_EQ(frame_.LastState(), -1);
    EXPECT_EQ(tray_.balloons.back().text, "Interface not connected");
}

TEST_F(MainFrameTest, TransferErrors_ReportedOncePerSavedFile)
{
    frame_.OnTransferError();
    EXPECT_EQ(tray_.balloons.back().text, "Failed to transfer call files");
    EXPECT_EQ(tray_.tooltip, "Network in error.");
    EXPECT_EQ(tray_.icon, 154);
    EXPECT_EQ(host_.timers.at(CMainFrame::kNetworkTimer), 20000);
    frame_.OnTransferError();
    EXPECT_EQ(tray_.balloons.size(), 1u);
    frame_.OnSavedFile("/calls/a.zyr");
    frame_.OnTransferError();
    EXPECT_EQ(tray_.balloons.size(), 2u);
    frame_.OnTimer(CMainFrame::kNetworkTimer);
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0].substr(0, 46), "Your computer is not connected to the network\n");
}

// A local buffer whose moves into the recordings folder fail (full, gone and not to be made):
// the balloon and the tooltip say which folder and why, as a folder that cannot take calls
// is said; the error stays through the next calls (the blinking tooltip too) until a move
// succeeds, and only then is the tray "Ready" again.
TEST_F(MainFrameTest, TransferErrorWithAFolderProblem_SaysItAndStaysUntilAMoveSucceeds)
{
    const std::string problem = "Cannot move recordings into the folder '/calls/': No space left on device. "
                                "They are kept in the local buffer '/buffer/' until they can be moved.";
    frame_.OnSetState(0);
    control_.folderProblem = problem;
    frame_.OnTransferError();
    ASSERT_EQ(tray_.balloons.size(), 2u);
    EXPECT_EQ(tray_.balloons.back().text, "Failed to transfer call files\n\n" + problem);
    EXPECT_EQ(tray_.balloons.back().icon, tray::BalloonIcon::Error);
    EXPECT_EQ(tray_.icon, tray::kError);
    EXPECT_EQ(tray_.tooltip, problem);

    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        frame_.OnSetState(-103);
        frame_.OnUserTimer();
        EXPECT_EQ(tray_.tooltip, problem) << "while it blinks";
        frame_.OnSetState(-106);
        frame_.OnSetState(-104);
        EXPECT_EQ(tray_.icon, tray::kError);
        EXPECT_EQ(tray_.tooltip, problem);
        frame_.OnTransferError(); // the move fails again: said once
        EXPECT_EQ(tray_.balloons.size(), 2u);
    }

    control_.folderProblem.clear(); // a move succeeded
    frame_.OnSavedFile("/calls/a.zyr");
    EXPECT_EQ(tray_.icon, tray::kNormal);
    EXPECT_EQ(tray_.tooltip, "Ready");
    EXPECT_EQ(host_.timers.count(CMainFrame::kNetworkTimer), 0u) << "no network box after the move";
    frame_.OnSetState(-103);
    frame_.OnUserTimer();
    EXPECT_EQ(tray_.tooltip, "Ready");
    frame_.OnSetState(-104);
    EXPECT_EQ(tray_.icon, tray::kNormal);
}

// A failed transfer without a known reason keeps its error icon through the next call too.
TEST_F(MainFrameTest, TransferErrorWithoutAReason_StaysUntilAMoveSucceeds)
{
    frame_.OnTransferError();
    frame_.OnSetState(-103);
    frame_.OnSetState(-104);
    EXPECT_EQ(tray_.icon, tray::kError);
    EXPECT_EQ(tray_.tooltip, "Network in error.");
    frame_.OnSavedFile("/calls/a.zyr");
    EXPECT_EQ(tray_.icon, tray::kNormal);
    EXPECT_EQ(tray_.tooltip, "Ready");
}

TEST_F(MainFrameTest, SavedFile_AnnouncedOnlyWithAPlayerAndAPath)
{
    frame_.OnSavedFile("/calls/a.zyr");
    settings_.Set(Setting::PlayerExists, 1);
    frame_.OnSavedFile("");
    frame_.OnSavedFile("/calls/b.zyr");
    EXPECT_EQ(host_.announced, std::vector<std::string>{"/calls/b.zyr"});
}

TEST_F(MainFrameTest, BlinkSteps_AlternateTheTwoIcons)
{
    frame_.OnSetState(-103);
    for (int i = 0; i < 4; ++i)
        frame_.OnUserTimer();
    EXPECT_EQ(tray_.icons, (std::vector<int>{128, 165, 128, 165}));
    EXPECT_EQ(tray_.tooltip, "Ready");
}

TEST_F(MainFrameTest, StartOfCallWithTheRecorderWindowOpen_ResetsItsFields)
{
    host_.recorderRun = [&](CRecorderDlg& dlg) {
        dlg.OnInitDialog();
        dlg.OnCallerChanged("typed");
        frame_.OnSetState(-106);
        EXPECT_EQ(dlg.Fields().caller, "");
        return kIdCancel;
    };
    frame_.OnCommand(tray::kViewRecorder);
    EXPECT_TRUE(host_.Did("RunRecorderDlg"));
}

// The tray menu.

TEST_F(MainFrameTest, Menu_AllItemsInOrderWithTheDefault)
{
    const auto items = frame_.TrayMenu();
    EXPECT_EQ(Texts(items),
              (std::vector<std::string>{"Start Recording", "&View Recorder", "View Roo&m Recorder",
                                        "View &Player", "&View Options", "-", "&About", "-", "E&xit"}));
    EXPECT_TRUE(Item(items, tray::kViewRecorder).isDefault);
    EXPECT_FALSE(Item(items, tray::kViewPlayer).enabled);
}

TEST_F(MainFrameTest, Menu_RestrictionsRemoveTheirItems)
{
    settings_.Set(Setting::ExitAllowed, 0);
    settings_.Set(Setting::OptionsAllowed, 0);
    settings_.Set(Setting::RecorderWindowAllowed, 0);
    EXPECT_EQ(Texts(frame_.TrayMenu()), (std::vector<std::string>{"Start Recording", "&View Recorder",
                                                                  "View &Player", "-", "&About", "-"}));
}

TEST_F(MainFrameTest, Menu_EnablingPerState)
{
    struct Case
    {
        const char* name;
        std::function<void()> set;
        bool start, recorder, room, options;
        std::string startText;
    };
    const Case cases[] = {
        {"idle", [] {}, true, true, true, true, "Start Recording"},
        {"recording", [this] { control_.Recording(); }, true, true, false, true, "Stop Recording"},
        {"no manual recording",
         [this] {
             control_.Recording();
             settings_.Set(Setting::ManualRecordAllowed, 0);
         },
         false, true, false, true, "Start Recording"},
        {"room recording",
         [this] {
             control_.pluginEngine = false;
             control_.roomRecorder = true;
             control_.recording = true;
         },
         false, false, true, true, "Start Recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control_ = FakeRecorderControl();
        settings_.Set(Setting::ManualRecordAllowed, 1);
        c.set();
        const auto items = frame_.TrayMenu();
        EXPECT_EQ(Item(items, tray::kStartRecording).enabled, c.start);
        EXPECT_EQ(Item(items, tray::kStartRecording).text, c.startText);
        EXPECT_EQ(Item(items, tray::kViewRecorder).enabled, c.recorder);
        EXPECT_EQ(Item(items, tray::kViewRoomRecorder).enabled, c.room);
        EXPECT_EQ(Item(items, tray::kViewOptions).enabled, c.options);
    }
}

TEST_F(MainFrameTest, Menu_WhileADialogIsOpenOnlyStartAndPlayerStay)
{
    settings_.Set(Setting::PlayerExists, 1);
    std::vector<TrayMenuItem> during;
    host_.optionsRun = [&](COptionsDlg&) {
        during = frame_.TrayMenu();
        frame_.OnTrayDoubleClick(); // refused: View Recorder is disabled
        return kIdCancel;
    };
    frame_.OnCommand(tray::kViewOptions);
    for (const TrayMenuItem& item : during) {
        if (item.command == 0)
            continue;
        const bool stays = item.command == tray::kStartRecording || item.command == tray::kViewPlayer;
        EXPECT_EQ(item.enabled, stays) << item.text;
    }
    EXPECT_FALSE(host_.Did("RunRecorderDlg"));
    EXPECT_EQ(host_.saves, 0); // cancelled: nothing saved
}

TEST_F(MainFrameTest, Commands)
{
    frame_.OnCommand(tray::kStartRecording);
    EXPECT_TRUE(control_.Did("SetRecord 1"));
    frame_.OnCommand(tray::kStartRecording);
    EXPECT_TRUE(control_.Did("SetRecord 0"));

    host_.optionsRun = [](COptionsDlg& dlg) {
        dlg.OnInitDialog();
        dlg.OnOK();
        return kIdOk;
    };
    frame_.OnCommand(tray::kViewOptions);
    EXPECT_EQ(host_.saves, 1);
    EXPECT_EQ(host_.autoDeletes, 1);

    frame_.OnCommand(tray::kViewPlayer); // no player: disabled
    EXPECT_FALSE(host_.Did("LaunchPlayer"));
    settings_.Set(Setting::PlayerExists, 1);
    host_.playerStarts = false;
    frame_.OnCommand(tray::kViewPlayer);
    EXPECT_EQ(host_.warnings, std::vector<std::string>{"Unable to launch the player application"});

    frame_.OnCommand(tray::kAbout);
    EXPECT_TRUE(host_.Did("RunAboutDlg"));
    frame_.OnCommand(tray::kExit);
    EXPECT_TRUE(host_.quit);
}
