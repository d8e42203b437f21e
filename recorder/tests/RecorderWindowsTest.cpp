// The recorder window's table of states and its buttons, against a scripted record manager.
#include "recorder/RecorderDlg.h"

#include <gtest/gtest.h>

#include "recorder/Settings.h"
#include "recorder/TransferCopy.h"
#include "recorder/tests/FakeFrameHost.h"
#include "recorder/tests/FakeRecorderControl.h"
#include "recorder/tests/TestRecordings.h"
#include "tests/support/TempTree.h"

namespace {

using R = CRecorderDlg;

// Each test gets a fresh temporary tree, settings, scripted record manager, fake frame host and a
// dialog built on them. The members are constructed in declaration order, so tree_ exists before
// the dialog's constructor calls Folder().
class RecorderDlgTest : public ::testing::Test
{
protected:
    // SetTimers points the dialog at the fake host, so each timer the dialog starts is recorded in
    // host_.timers with its period in milliseconds.
    RecorderDlgTest() : dlg_(settings_, control_, host_, Folder()) { dlg_.SetTimers(&host_); }

    // The folder path ends in "/", and LoadComments reads Comments.txt from it (see the
    // comments-file test).
    std::string Folder() const { return (tree_ / "config").string() + "/"; }
    std::string Recording(const std::string& name, const std::string& caller, const std::string& comment)
    {
        // Writes a recording with the given caller and comment into the tree and returns its path,
        // which tests set as control_.lastFile.
        return WriteTestRecording((tree_ / name).string(), caller, comment);
    }
    static LegacyHeader Header(const std::string& path) { return ReadTestHeader(path); }
    const DialogControls& C() const { return dlg_.Controls(); }

    TempTree tree_;
    CSettings settings_;
    FakeRecorderControl control_;
    FakeFrameHost host_;
    CRecorderDlg dlg_;
};

} // namespace

TEST_F(RecorderDlgTest, TableOfStates)
{
    // In record, pause, stop and snapshot, -1 means hidden, 0 shown but disabled, and 1 shown and
    // enabled.
    struct Case
    {
        const char* name;
        std::function<void()> set;
        bool manual;
        // Shown and enabled: record, pause, stop, snapshot (-1: hidden).
        int record, pause, stop, snapshot;
        bool fieldsEnabled;
    };
    // A room recorder that is not on the plug-in engine and not idle: its buttons are shown but
    // disabled, while its fields stay editable.
    auto room = [this] {
        control_.pluginEngine = false;
        control_.roomRecorder = true;
        control_.idle = false;
    };
    auto recording = [this] { control_.Recording(); };
    auto paused = [this] {
        control_.Recording(true);
        control_.idle = false;
    };
    const Case cases[] = {
        {"idle", [] {}, true, 1, -1, 0, 0, false},
        {"idle without manual", [] {}, false, -1, -1, -1, -1, false},
        {"recording", recording, true, -1, 1, 1, 1, true},
        {"recording without manual", recording, false, -1, -1, -1, -1, true},
        {"paused", paused, true, 1, -1, 1, 1, true},
        {"room recorder", room, true, 0, -1, 0, 0, true},
        {"room recorder without manual", room, false, -1, -1, -1, -1, true},
    };
    // settings_ is shared across cases, but each case sets ManualRecordAllowed again before it
    // builds its dialog.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the fake stops one case's engine state from leaking into the next case.
        control_ = FakeRecorderControl();
        settings_.Set(Setting::ManualRecordAllowed, c.manual ? 1 : 0);
        c.set();
        // A dialog of its own, rather than dlg_, so that OnInitDialog reads this case's state.
        CRecorderDlg dlg(settings_, control_, host_, Folder());
        dlg.OnInitDialog();
        const DialogControls& k = dlg.Controls();
        // For example, "idle" with manual recording expects record shown and enabled, pause
        // hidden, and stop and snapshot shown but disabled.
        auto expectIn = [&](int id, int want) {
            if (want < 0) {
                EXPECT_FALSE(k.Visible(id)) << id;
            } else {
                EXPECT_TRUE(k.Visible(id)) << id;
                EXPECT_EQ(k.Enabled(id), want == 1) << id;
            }
        };
        expectIn(R::kRecord, c.record);
        expectIn(R::kPause, c.pause);
        expectIn(R::kStop, c.stop);
        expectIn(R::kSnapshot, c.snapshot);
        for (int id : {R::kCaller, R::kNotes, R::kComments, R::kImportant})
            EXPECT_EQ(k.Enabled(id), c.fieldsEnabled) << id;
        // After opening, Save and Erase are disabled in every case; only OnPromptBeforeCallTime
        // enables them.
        EXPECT_FALSE(k.Enabled(R::kSave));
        EXPECT_FALSE(k.Enabled(R::kErase));
    }
}

TEST_F(RecorderDlgTest, Opening_ShowsTheCallsTextsAndStartsTheTimers)
{
    control_.Recording();
    control_.callerText = "<b>0123</b>";
    control_.comment = "notes";
    control_.important = true;
    dlg_.OnInitDialog();
    EXPECT_EQ(C().Text(R::kCaller), "<b>0123</b>");
    EXPECT_EQ(C().Text(R::kNotes), "notes");
    // Important and not-important form a pair, with exactly one shown: when the call is important,
    // the button to clear that flag is the visible one.
    EXPECT_TRUE(C().Visible(R::kNotImportant));
    EXPECT_FALSE(C().Visible(R::kImportant));
    EXPECT_EQ(host_.timers.at(R::kMeterTimer), 250);
    EXPECT_EQ(host_.timers.at(R::kClockTimer), 750);
    EXPECT_EQ(dlg_.Comments().size(), 16u);
    EXPECT_EQ(dlg_.Comments().front(), "Product Interest");
    EXPECT_EQ(dlg_.Comments().back(), "Great Sales Technique");
}

// A clock tick shows the engine's duration and start time. It keeps whichever caller text is
// longer, the typed one or the engine's.
TEST_F(RecorderDlgTest, ClockTick_LengthStartTimeAndTheLongerCallerText)
{
    control_.Recording();
    dlg_.OnInitDialog();
    // 3661 s is 1 h, 1 min and 1 s, which gives "01:01:01".
    control_.duration = 3661;
    control_.startTime = "10:15 14/12/2026";
    dlg_.OnCallerChanged("0123456789 typed");
    control_.callerText = "0123";
    dlg_.OnTimer(R::kClockTimer);
    EXPECT_EQ(C().Text(R::kClock), "01:01:01");
    EXPECT_EQ(C().Text(R::kStartTime), "10:15 14/12/2026");
    // The typed text is 16 characters and the engine's "0123" is 4, so the typed text stays. The
    // engine's 20-character text on the next tick wins.
    EXPECT_EQ(C().Text(R::kCaller), "0123456789 typed"); // the longer typed text stays
    control_.callerText = "In: 0123456789 Smith";
    dlg_.OnTimer(R::kClockTimer);
    EXPECT_EQ(C().Text(R::kCaller), "In: 0123456789 Smith");

    // A default fake is idle, as the "idle" table case shows, so the next tick blanks the clock
    // and caller fields.
    control_ = FakeRecorderControl();
    dlg_.OnTimer(R::kClockTimer);
    EXPECT_EQ(C().Text(R::kClock), "");
    EXPECT_EQ(C().Text(R::kCaller), ""); // idle clears the fields
}

TEST_F(RecorderDlgTest, RecordPauseResume)
{
    dlg_.OnInitDialog();
    // One handler serves both roles: it starts recording when idle, pauses while recording and
    // resumes when paused. The visible button switches between record and pause each time.
    dlg_.OnRecordOrPause();
    EXPECT_TRUE(control_.Did("SetRecord 1"));
    EXPECT_TRUE(C().Visible(R::kPause));
    EXPECT_FALSE(C().Visible(R::kRecord));
    dlg_.OnRecordOrPause();
    EXPECT_TRUE(control_.Did("SetPause 1"));
    EXPECT_TRUE(C().Visible(R::kRecord));
    dlg_.OnRecordOrPause();
    EXPECT_TRUE(control_.Did("SetPause 0"));
    EXPECT_TRUE(C().Visible(R::kPause));
}

TEST_F(RecorderDlgTest, EditsGoToTheEngineAtOnce)
{
    control_.Recording();
    dlg_.OnInitDialog();
    dlg_.OnCallerChanged("Smith");
    dlg_.OnNotesChanged("first words");
    // Choosing a comment replaces the notes in both the engine and the field; it does not append
    // to them.
    dlg_.OnCommentSelected(3);
    dlg_.OnImportant(true);
    EXPECT_TRUE(control_.Did("SetCallerText Smith"));
    EXPECT_TRUE(control_.Did("SetComment first words"));
    EXPECT_EQ(control_.comment, "** Sale **"); // the notes are replaced
    EXPECT_EQ(C().Text(R::kNotes), "** Sale **");
    EXPECT_TRUE(control_.important);
    EXPECT_TRUE(C().Visible(R::kNotImportant));
    dlg_.OnLiveMonitor(true);
    EXPECT_TRUE(C().Visible(R::kMonitorOff));
    EXPECT_FALSE(C().Visible(R::kMonitorOn));
    dlg_.OnSnapshot();
    EXPECT_TRUE(control_.Did("Snapshot"));
    // Closing turns the live monitor off before the dialog returns Cancel.
    dlg_.OnClose();
    EXPECT_TRUE(control_.Did("SetLiveMonitor 0"));
    EXPECT_EQ(dlg_.Result(), kIdCancel);
}

TEST_F(RecorderDlgTest, StopThenClearDelay_WritesTheTypedDetailsNotTheClearedOnes)
{
    settings_.Set(Setting::PromptBeforeTime, 20);
    control_.lastFile = Recording("call.zyr", "0123", "engine comment");
    control_.Recording();
    dlg_.OnInitDialog();
    dlg_.OnCallerChanged("Smith & Co");
    dlg_.OnNotesChanged("call back");
    dlg_.OnImportant(true);
    dlg_.OnStop();
    EXPECT_TRUE(control_.Did("PostState -104"));
    // The clear delay is set in seconds, and the timer runs in milliseconds: 20 becomes 20000.
    EXPECT_EQ(host_.timers.at(R::kClearTimer), 20000);
    // This idle tick blanks the fields before the clear timer fires. The header still receives
    // what was typed, so the written values do not come from the cleared controls.
    dlg_.OnTimer(R::kClockTimer); // the idle tick before the delay ends
    dlg_.OnTimer(R::kClearTimer);
    const LegacyHeader h = Header(control_.lastFile);
    EXPECT_EQ(LegacyHeader::Text(h.callerId), "Smith & Co");
    EXPECT_EQ(LegacyHeader::Text(h.comment), "call back");
    EXPECT_EQ(h.important, 1);
    // Only the caller, comment and important flag are rewritten in the header; the engine's other
    // fields, such as duration, keep their values.
    EXPECT_EQ(h.duration, kTestDuration); // the engine's other fields stay
    EXPECT_EQ(host_.transfers, 1);
    EXPECT_EQ(C().Text(R::kCaller), "");
    EXPECT_FALSE(control_.important);
    EXPECT_FALSE(dlg_.ClearArmed());
}

TEST_F(RecorderDlgTest, ClearDelayWithTheFileGone_TriesAgainAndCreatesNothing)
{
    settings_.Set(Setting::PromptBeforeTime, 10);
    control_.lastFile = (tree_ / "gone.zyr").string();
    control_.Recording();
    dlg_.OnInitDialog();
    dlg_.OnCallerChanged("Smith");
    dlg_.OnStop();
    // With the recording missing, the clear stays armed for another try. No file is created and no
    // transfer starts.
    dlg_.OnTimer(R::kClearTimer);
    EXPECT_TRUE(dlg_.ClearArmed());
    EXPECT_FALSE(std::filesystem::exists(control_.lastFile));
    EXPECT_EQ(host_.transfers, 0);
}

TEST_F(RecorderDlgTest, NoClearDelay_StopArmsNoTimer)
{
    settings_.Set(Setting::PromptBeforeTime, 0);
    control_.Recording();
    dlg_.OnInitDialog();
    dlg_.OnStop();
    EXPECT_FALSE(host_.Running(R::kClearTimer));
}

TEST_F(RecorderDlgTest, PromptBeforeCallTime_EnablesSaveAndErase)
{
    settings_.Set(Setting::PromptBeforeTime, 30);
    // Before OnInitDialog the handler does nothing. Once the dialog is open, it enables Save and
    // Erase and arms the clear timer at 30 × 1000 ms.
    dlg_.OnPromptBeforeCallTime(); // not open: nothing
    EXPECT_FALSE(C().Enabled(R::kSave));
    dlg_.OnInitDialog();
    dlg_.OnPromptBeforeCallTime();
    EXPECT_TRUE(C().Enabled(R::kSave));
    EXPECT_TRUE(C().Enabled(R::kErase));
    EXPECT_EQ(host_.timers.at(R::kClearTimer), 30000);
}

TEST_F(RecorderDlgTest, Save_WritesTheHeaderAndStartsTheTransfer)
{
    control_.lastFile = Recording("call.zyr", "0123", "");
    dlg_.OnInitDialog();
    dlg_.OnCallerChanged("Jones");
    dlg_.OnSave();
    EXPECT_EQ(LegacyHeader::Text(Header(control_.lastFile).callerId), "Jones");
    EXPECT_EQ(host_.transfers, 1);
    EXPECT_EQ(dlg_.Result(), kIdOk);
}

TEST_F(RecorderDlgTest, SaveOfARecordingInUse_ChangesNothingAndSaysSo)
{
    control_.lastFile = Recording("call.zyr", "0123", "");
    const std::string before = TempTree::ReadAll(control_.lastFile);
    RecordingHold transfer; // a transfer copying it holds its lock
    // Take returns 0 once it holds the recording's lock.
    ASSERT_EQ(transfer.Take(control_.lastFile), 0);
    dlg_.OnInitDialog();
    dlg_.OnCallerChanged("Jones");
    // While the file is locked, saving leaves its bytes unchanged, reports kDetailsNotSaved and
    // starts no transfer. The dialog still closes with OK.
    dlg_.OnSave();
    EXPECT_EQ(TempTree::ReadAll(control_.lastFile), before);
    EXPECT_EQ(host_.errors, std::vector<std::string>{kDetailsNotSaved});
    EXPECT_EQ(host_.transfers, 0);
    EXPECT_EQ(dlg_.Result(), kIdOk);
}

TEST_F(RecorderDlgTest, Erase_MovesToTheTrash_AFailureIsReported)
{
    control_.lastFile = Recording("call.zyr", "0123", "");
    dlg_.OnInitDialog();
    host_.trashWorks = false;
    // When moving to the trash fails, an error is shown and the dialog stays open, with no result.
    // The second try succeeds and closes with OK.
    dlg_.OnErase();
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_NE(host_.errors[0].find("could not be erased"), std::string::npos);
    EXPECT_FALSE(dlg_.Result().has_value());
    host_.trashWorks = true;
    dlg_.OnErase();
    EXPECT_EQ(host_.trashed, std::vector<std::string>{control_.lastFile});
    EXPECT_EQ(dlg_.Result(), kIdOk);
}

TEST_F(RecorderDlgTest, CommentsFile_NonEmptyLinesInOrder_OnlyBlankGivesTheBuiltInList)
{
    TempTree::WriteAll(tree_ / "config" / "Comments.txt", "First\r\n\n  \nSecond\n\n");
    // "\r\n" ends a line like "\n", and empty lines are dropped. "  " is kept, because only empty
    // lines are skipped, not lines holding only spaces.
    EXPECT_EQ(LoadComments(Folder()), (std::vector<std::string>{"First", "  ", "Second"}));
    TempTree::WriteAll(tree_ / "config" / "Comments.txt", "\n\r\n\n");
    // A file with only empty lines yields the built-in list of 16 comments.
    EXPECT_EQ(LoadComments(Folder()).size(), 16u);
}

TEST(CallInfo, FormatHHMMSS)
{
    const std::pair<long long, const char*> cases[] = {
        {0, "00:00:00"}, {59, "00:00:59"}, {3661, "01:01:01"}, {3723, "01:02:03"}, {360000, "100:00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatHHMMSS(seconds), text) << seconds;
}
