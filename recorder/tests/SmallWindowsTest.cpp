// The countdown question, the blink timer thread, the about box and the first-run question.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "recorder/AboutDlg.h"
#include "recorder/ChooseDefaultDlg.h"
#include "recorder/MessageBoxDlg.h"
#include "recorder/Settings.h"
#include "recorder/UserTimer.h"
#include "recorder/tests/FakeFrameHost.h"
#include "recorder/tests/FakeRecorderControl.h"
#include "tests/support/TempTree.h"

TEST(CMessageBoxDlg, NobodyAnswers_YesNineSecondsLaterShowingOne)
{
    FakeFrameHost timers;
    CMessageBoxDlg box(&timers);
    box.SetMessage("This will delete the call.\n\rAre you sure?");
    // The button already reads 10 before OnInitDialog; the one-second timer only starts in
    // OnInitDialog.
    EXPECT_EQ(box.Controls().Text(CMessageBoxDlg::IDOK), "Yes (10)");
    box.OnInitDialog();
    EXPECT_EQ(timers.timers.at(CMessageBoxDlg::kCountdownTimer), 1000);
    EXPECT_EQ(box.Controls().Text(CMessageBoxDlg::kMessage), "This will delete the call.\n\rAre you sure?");
    // Eight ticks take the label from 9 down to 2 with no answer yet.
    for (int second = 1; second <= 8; ++second) {
        box.OnTimer(CMessageBoxDlg::kCountdownTimer);
        EXPECT_EQ(box.Controls().Text(CMessageBoxDlg::IDOK), "Yes (" + std::to_string(10 - second) + ")");
        EXPECT_FALSE(box.Result().has_value()) << second;
    }
    // The ninth tick answers OK and kills the timer without touching the label, so "Yes (1)" is
    // what shows as the box closes, nine seconds in.
    box.OnTimer(CMessageBoxDlg::kCountdownTimer);
    EXPECT_EQ(box.Controls().Text(CMessageBoxDlg::IDOK), "Yes (1)");
    EXPECT_EQ(box.Result(), kIdOk);
    EXPECT_FALSE(timers.Running(CMessageBoxDlg::kCountdownTimer));
}

TEST(CMessageBoxDlg, NoAtAnyMoment_CancelAndNoFurtherTicks)
{
    FakeFrameHost timers;
    CMessageBoxDlg box(&timers);
    box.OnInitDialog();
    box.OnTimer(CMessageBoxDlg::kCountdownTimer);
    box.OnNo();
    EXPECT_EQ(box.Result(), kIdCancel);
    EXPECT_FALSE(timers.Running(CMessageBoxDlg::kCountdownTimer));
    for (int i = 0; i < 9; ++i)
        box.OnTimer(CMessageBoxDlg::kCountdownTimer); // a tick already queued changes nothing
    EXPECT_EQ(box.Result(), kIdCancel);
    // Countdown stays at 9, its value after the one tick before No, so ticks arriving after No
    // neither count down nor answer.
    EXPECT_EQ(box.Countdown(), 9);
}

TEST(CUserTimer, PostsWhileActive_NothingAfterStopOrForAGoneTarget)
{
    CUserTimer timer;
    std::atomic<int> ticks{0};
    auto target = std::make_shared<CUserTimer::Target>([&] { ++ticks; });
    // The interval is 20 ms, and the loop below waits up to two seconds for three ticks.
    timer.Start(target, 20);
    for (int i = 0; i < 200 && ticks < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(ticks.load(), 3);
    timer.Stop(target);
    EXPECT_FALSE(timer.IsActive());
    // Stop resets the interval to 5000 ms.
    EXPECT_EQ(timer.Interval(), 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a tick in flight
    const int stopped = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ticks.load(), stopped);

    timer.Start(target, 20);
    target.reset(); // the window has gone: nothing more is posted, the thread goes on
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ticks.load(), stopped);
    // IsRunning reports the thread itself, which goes on after IsActive has turned false.
    EXPECT_TRUE(timer.IsRunning());
}

TEST(CUserTimer, SharedInstance_EndsPromptlyWhileInactive)
{
    auto first = CUserTimer::Instance();
    // Instance hands back the same shared object on every call.
    EXPECT_EQ(first, CUserTimer::Instance());
    EXPECT_EQ(first->Name(), "UserTimer");
    // The test drops its own reference before DestroyInstance, which must then end the idle thread
    // within two seconds.
    first.reset();
    const auto start = std::chrono::steady_clock::now();
    CUserTimer::DestroyInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(CAboutDlg, VersionAndInterfaceRefresh)
{
    FakeRecorderControl control;
    FakeFrameHost timers;
    // An empty version string is shown as "Unknown". The timers are attached through SetTimers
    // after construction.
    CAboutDlg about(control, "");
    about.SetTimers(&timers);
    about.OnInitDialog();
    EXPECT_EQ(about.Controls().Text(CAboutDlg::kVersion), "Version:Unknown");
    EXPECT_EQ(about.Controls().Text(CAboutDlg::kInterface), "Fake interface");
    EXPECT_EQ(timers.timers.at(CAboutDlg::kRefreshTimer), 500);
    control.interfaceText = "Room Recorder";
    // Each 500 ms refresh tick reads the interface text from control again.
    about.OnTimer(CAboutDlg::kRefreshTimer);
    EXPECT_EQ(about.Controls().Text(CAboutDlg::kInterface), "Room Recorder");

    // versioned never gets SetTimers, yet OnInitDialog still fills in its version label.
    CAboutDlg versioned(control, "1.2.3.4");
    versioned.OnInitDialog();
    EXPECT_EQ(versioned.Controls().Text(CAboutDlg::kVersion), "Version:1.2.3.4");
    EXPECT_EQ(CAboutDlg::Links().size(), 10u);
}

TEST(CChooseDefaultDlg, TextsAndChoices)
{
    TempTree tree;
    CSettings settings;
    CChooseDefaultDlg dlg(settings);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.Caption(), "Zy Recorder - Choose Defaults");
    EXPECT_EQ(dlg.Controls().Text(CChooseDefaultDlg::kThankYou),
              "Thank you for choosing Zy Recorder from Quorvane");
    EXPECT_EQ(dlg.Controls().Text(CChooseDefaultDlg::kTellUs),
              "Tell us how you would like Zy Recorder to record your calls.");
    EXPECT_EQ(dlg.Controls().Text(CChooseDefaultDlg::kChangeLater),
              "Don't worry, you can change all these settings later in the Zy Recorder options.");
    EXPECT_TRUE(dlg.Controls().Checked(CChooseDefaultDlg::kRecordAll));
    // AutoDeleteMode is changed after OnInitDialog, and the reload finds 0, so OnOK writes the
    // dialog's own choices over it.
    settings.Set(Setting::AutoDeleteMode, 2);
    dlg.OnPromptAfterCall();
    dlg.OnOK();
    EXPECT_EQ(dlg.Result(), kIdOk);
    CSettings reloaded;
    // A fresh CSettings reads the saved values, so OnOK has saved them to disk.
    reloaded.Load();
    EXPECT_EQ(reloaded.Get(Setting::PromptAfterCall), 1);
    EXPECT_EQ(reloaded.Get(Setting::AutoDeleteMode), 0);
}

TEST(CChooseDefaultDlg, Escape_SavesNothing)
{
    TempTree tree;
    CSettings settings;
    CChooseDefaultDlg dlg(settings);
    dlg.OnInitDialog();
    dlg.OnPromptAfterCall();
    // Cancelling after a choice writes neither the common global file nor the per-user config.
    dlg.OnCancel();
    EXPECT_EQ(dlg.Result(), kIdCancel);
    EXPECT_FALSE(std::filesystem::exists(CSettings::RecorderGlobalFile()));
    EXPECT_FALSE(std::filesystem::exists(settings.RecorderConfigFile()));
}
