// The room recorder window's states and buttons, against a scripted record manager.
#include "recorder/RoomRecorderDlg.h"

#include <gtest/gtest.h>

#include <functional>

#include "recorder/Settings.h"
#include "recorder/tests/FakeFrameHost.h"
#include "recorder/tests/FakeRecorderControl.h"

namespace {

using R = CRoomRecorderDlg;

// The dialog member is declared last, so settings_, control_ and host_ already exist when the
// constructor hands them to it; the dialog's timers go to host_, whose timers map TableOfStates
// checks.
class RoomRecorderDlgTest : public ::testing::Test
{
protected:
    RoomRecorderDlgTest() : dlg_(settings_, control_) { dlg_.SetTimers(&host_); }
    const DialogControls& C() const { return dlg_.Controls(); }
    // Puts the fake in room-recorder mode instead of the plug-in engine, as OnInitDialog will read
    // it; paused only matters while recording is true.
    void Room(bool recording, bool paused = false)
    {
        control_.pluginEngine = false;
        control_.roomRecorder = true;
        control_.recording = recording;
        control_.paused = paused;
    }
    // -1 hidden, 0 shown but disabled, 1 shown and enabled.
    int State(int id) const { return !C().Visible(id) ? -1 : C().Enabled(id) ? 1 : 0; }

    CSettings settings_;
    FakeRecorderControl control_;
    FakeFrameHost host_;
    CRoomRecorderDlg dlg_;
};

} // namespace

// Each row rebuilds the fake from scratch, applies its setup and re-runs OnInitDialog on the same
// dialog. The expectations then show which buttons the dialog hides, disables or enables in that
// state, and whether the comment box and level meter are live.
TEST_F(RoomRecorderDlgTest, TableOfStates)
{
    struct Case
    {
        const char* name;
        std::function<void()> set;
        int record, pause, stop, important, notImportant;
        bool comment, meter;
    };
    const Case cases[] = {
        {"plug-in engine", [] {}, 1, -1, 0, 0, -1, false, false},
        {"plug-in engine in a call", [this] { control_.inCall = true; }, 0, -1, 0, 0, -1, false, false},
        {"room recorder stopped", [this] { Room(false); }, 1, -1, 0, 0, -1, false, false},
        {"room recording", [this] { Room(true); }, -1, 1, 1, 1, -1, true, true},
        {"room recording important",
         [this] {
             Room(true);
             control_.important = true;
         },
         -1, 1, 1, -1, 1, true, true},
        {"room recording paused", [this] { Room(true, true); }, 1, -1, 1, 1, -1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, flags such as inCall or important would leak from one row into the
        // next; the empty setup of the first row shows the default fake counts as the plug-in
        // engine.
        control_ = FakeRecorderControl{};
        c.set();
        dlg_.OnInitDialog();
        EXPECT_EQ(State(R::kRecord), c.record);
        EXPECT_EQ(State(R::kPause), c.pause);
        EXPECT_EQ(State(R::kStop), c.stop);
        EXPECT_EQ(State(R::kImportant), c.important);
        EXPECT_EQ(State(R::kNotImportant), c.notImportant);
        EXPECT_EQ(C().Enabled(R::kComment), c.comment);
        EXPECT_EQ(dlg_.Meter().IsActive(), c.meter);
    }
    // The timers are set once, in the fixture's constructor, and re-running OnInitDialog for every
    // row must not add or change any: the meter timer is 250 and the update timer 750.
    EXPECT_EQ(host_.timers, (std::map<int, int>{{R::kMeterTimer, 250}, {R::kUpdateTimer, 750}}));
}

TEST_F(RoomRecorderDlgTest, LevelControlsFollowTheStoredChoice)
{
    struct Case
    {
        int autoGain, gain;
        int position;
        bool sliderEnabled;
    } cases[] = {{1, 32, 1, false}, {1, 5, 28, false}, {0, 1, 32, true}, {0, 16, 17, true}};
    for (const Case& c : cases) {
        settings_.Set(Setting::RoomRecorderAutoGain, c.autoGain);
        settings_.Set(Setting::RoomRecorderGain, c.gain);
        dlg_.OnInitDialog();
        EXPECT_EQ(dlg_.LevelPosition(), c.position);
        EXPECT_EQ(C().Enabled(R::kLevel), c.sliderEnabled);
        EXPECT_EQ(C().Checked(R::kAutoGain), c.autoGain == 1);
        EXPECT_EQ(C().Checked(R::kManualGain), c.autoGain == 0);
    }
    // The slider's top stores the highest level, its bottom the lowest.
    dlg_.OnManualGain();
    EXPECT_EQ(settings_.Get(Setting::RoomRecorderAutoGain), 0);
    EXPECT_TRUE(C().Enabled(R::kLevel));
    // Position 1 (the top) stores gain 33 - 1 = 32, and position 32 (the bottom) stores 1.
    dlg_.OnLevelReleased(1);
    EXPECT_EQ(settings_.Get(Setting::RoomRecorderGain), 32);
    dlg_.OnLevelReleased(32);
    EXPECT_EQ(settings_.Get(Setting::RoomRecorderGain), 1);
    dlg_.OnAutoGain();
    EXPECT_EQ(settings_.Get(Setting::RoomRecorderAutoGain), 1);
    EXPECT_FALSE(C().Enabled(R::kLevel));
}

TEST_F(RoomRecorderDlgTest, RecordSwitchesToTheRoomRecorderAndStopSwitchesBack)
{
    control_.comment = "left from the call";
    dlg_.OnInitDialog();
    EXPECT_EQ(C().Text(R::kComment), "left from the call");
    // The journal records the order of calls on the control: the room recorder is prepared and
    // capture switched off before the engine is re-initialised as 2 and recording turned on.
    dlg_.OnRecord();
    // The microphone opened with the window; Record only starts it.
    EXPECT_EQ(control_.journal,
              (std::vector<std::string>{"PrepareRoomRecorder", "EnableCapture 0", "Init 2", "SetRecord 1"}));
    EXPECT_TRUE(control_.roomRecorder);
    EXPECT_EQ(State(R::kRecord), -1);
    EXPECT_EQ(State(R::kPause), 1);
    EXPECT_EQ(State(R::kStop), 1);
    EXPECT_TRUE(C().Enabled(R::kComment));
    EXPECT_TRUE(dlg_.Meter().IsActive());

    dlg_.OnCommentChanged("dictation");
    dlg_.OnImportant(false);
    EXPECT_EQ(control_.comment, "dictation");
    EXPECT_FALSE(control_.important);
    EXPECT_EQ(State(R::kImportant), 1);

    control_.journal.clear();
    dlg_.OnPause();
    // Pausing posts state -104 after setting the pause, and Record then shows again so the user
    // can resume.
    EXPECT_EQ(control_.journal, (std::vector<std::string>{"SetPause 1", "PostState -104"}));
    EXPECT_EQ(State(R::kRecord), 1);
    EXPECT_EQ(State(R::kPause), -1);
    control_.journal.clear();
    // Record while paused only clears the pause; it starts no new recording and re-initialises
    // nothing.
    dlg_.OnRecord(); // resumes: no new recording
    EXPECT_EQ(control_.journal, (std::vector<std::string>{"SetPause 0"}));

    // Closing leaves the recording running; a new window shows it.
    control_.journal.clear();
    dlg_.OnClose();
    EXPECT_EQ(control_.journal, (std::vector<std::string>{"ReleaseRoomRecorder"}));
    EXPECT_EQ(dlg_.Result(), kIdCancel);
    EXPECT_TRUE(control_.recording);
    // A fresh dialog on the same control reads the still-running recording in OnInitDialog and
    // offers Pause and Stop.
    CRoomRecorderDlg again(settings_, control_);
    again.OnInitDialog();
    EXPECT_TRUE(again.Controls().Enabled(R::kPause) && again.Controls().Visible(R::kPause));
    EXPECT_TRUE(again.Controls().Enabled(R::kStop));

    control_.journal.clear();
    dlg_.OnStop();
    // Stop ends the recording, re-initialises the engine as 1 (the plug-in engine) and prepares
    // the room recorder again, so the microphone is open for a later Record.
    EXPECT_EQ(control_.journal, (std::vector<std::string>{"SetRecord 0", "EnableCapture 0", "Init 1",
                                                          "PostState -104", "PrepareRoomRecorder"}));
    EXPECT_TRUE(control_.pluginEngine);
    EXPECT_EQ(C().Text(R::kComment), "");
    EXPECT_FALSE(C().Enabled(R::kComment));
    EXPECT_EQ(State(R::kStop), 0);
    EXPECT_FALSE(dlg_.Meter().IsActive());
}

TEST_F(RoomRecorderDlgTest, ARefusedStartGivesTheTelephoneEngineBack)
{
    // A room recorder that cannot start (microphone or file failed) must not be left as the
    // engine: the telephone calls would go unrecorded until the program restarts.
    struct RefusingControl : FakeRecorderControl
    {
        // Returning 0 makes the start fail while still logging the call, so the journal shows the
        // dialog's fallback.
        int SetRecord(bool on) override
        {
            journal.push_back(std::string("SetRecord ") + (on ? "1" : "0"));
            return 0;
        }
    } refusing;
    CRoomRecorderDlg dlg(settings_, refusing);
    dlg.OnInitDialog();
    dlg.OnRecord();
    // After the refused SetRecord, Init 1 restores the plug-in engine.
    EXPECT_EQ(refusing.journal, (std::vector<std::string>{"PrepareRoomRecorder", "EnableCapture 0", "Init 2",
                                                          "SetRecord 1", "Init 1"}));
    EXPECT_TRUE(refusing.pluginEngine);
    // The controls stay in the stopped layout, so Pause is never offered for a recording that did
    // not start.
    EXPECT_EQ(dlg.Controls().Visible(R::kPause), false);
}
