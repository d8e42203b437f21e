// The after-call dialog: what it shows of a recording, what Save and Erase do to it, and
// the close timer, on real recordings in a temporary tree.
#include "recorder/AfterCallDlg.h"

#include <gtest/gtest.h>

#include <functional>

#include "recorder/Settings.h"
#include "recorder/TransferCopy.h"
#include "recorder/tests/FakeFrameHost.h"
#include "recorder/tests/FakeRecorderControl.h"
#include "recorder/tests/TestRecordings.h"
#include "recorder/tests/TransferSupport.h"
#include "tests/support/TempTree.h"

namespace {

using A = CAfterCallDlg;

// dlg_ is declared last, so the settings, fakes and tree it is built from are constructed before
// it and destroyed after it. The host is also its timer owner, so armed timers show up in
// host_.timers.
class AfterCallDlgTest : public ::testing::Test
{
protected:
    AfterCallDlgTest() : dlg_(settings_, control_, host_, (tree_ / "config").string() + "/")
    {
        dlg_.SetTimers(&host_);
    }

    std::string Recording(const std::string& name, const std::string& caller, const std::string& comment,
                          int important)
    {
        // Writes a real recording into the temporary tree and returns the path WriteTestRecording
        // gives back.
        return WriteTestRecording((tree_ / name).string(), caller, comment, important);
    }
    static LegacyHeader Header(const std::string& path) { return ReadTestHeader(path); }
    const DialogControls& C() const { return dlg_.Controls(); }
    // The recordings the player was told of.
    std::vector<std::string> Announced() const
    {
        const std::string prefix = "NotifySavedFile ";
        std::vector<std::string> paths;
        // rfind(prefix, 0) == 0 is a starts-with test, so an entry "NotifySavedFile /t/a.zyr"
        // yields "/t/a.zyr" and other journal entries are skipped.
        for (const std::string& entry : control_.journal)
            if (entry.rfind(prefix, 0) == 0)
                paths.push_back(entry.substr(prefix.size()));
        return paths;
    }

    TempTree tree_;
    CSettings settings_;
    FakeRecorderControl control_;
    FakeFrameHost host_;
    CAfterCallDlg dlg_;
};

} // namespace

// With important set to 1, the kNotImportant control is the visible one. With default settings the
// close timer is armed at 60000 ms.
TEST_F(AfterCallDlgTest, ShowsTheRecordingsDetails)
{
    const std::string path = Recording("a.zyr", "In: 0123", "engine comment", 1);
    dlg_.SetFile(path, false);
    dlg_.OnInitDialog();
    EXPECT_EQ(C().Text(A::kCaller), "In: 0123");
    EXPECT_EQ(C().Text(A::kComment), "engine comment");
    EXPECT_EQ(C().Text(A::kStartTime), FormatStartTime(Header(path).CorrectedStartTime()));
    EXPECT_TRUE(C().Visible(A::kNotImportant));
    EXPECT_FALSE(C().Visible(A::kImportant));
    EXPECT_TRUE(C().Enabled(A::kErase));
    EXPECT_EQ(host_.timers.at(A::kCloseTimer), 60000);
}

// The first file is saved and then replaced. The last check shows that editing the second never
// writes into the first. Comment index 0 gives "Product Interest", the toggle turns important 1
// into 0, and the terminal, duration and start time stay as written.
TEST_F(AfterCallDlgTest, Save_ChangesOnlyCallerCommentAndImportance)
{
    const std::string first = Recording("a.zyr", "first", "one", 0);
    const std::string second = Recording("b.zyr", "second", "two", 1);
    dlg_.SetFile(first, false);
    dlg_.OnInitDialog();
    dlg_.OnSave();
    dlg_.SetFile(second, false);
    dlg_.OnInitDialog();
    EXPECT_EQ(C().Text(A::kCaller), "second");
    dlg_.OnCallerChanged("Smith");
    dlg_.OnCommentSelected(0);
    dlg_.OnToggleImportant();
    EXPECT_EQ(dlg_.Focus(), A::kImportant);
    dlg_.OnSave();
    EXPECT_EQ(dlg_.Result(), kIdOk);
    const LegacyHeader h = Header(second);
    EXPECT_EQ(LegacyHeader::Text(h.callerId), "Smith");
    EXPECT_EQ(LegacyHeader::Text(h.comment), "Product Interest");
    EXPECT_EQ(h.important, 0);
    EXPECT_EQ(LegacyHeader::Text(h.terminalId), "terminal 7");
    EXPECT_EQ(h.duration, kTestDuration);
    EXPECT_EQ(h.startTime, kTestStartTime);
    EXPECT_EQ(LegacyHeader::Text(Header(first).callerId), "first");
}

TEST_F(AfterCallDlgTest, SecondCallWhileOpen_SavesTheFirstAndTellsThePlayer)
{
    const std::string first = Recording("a.zyr", "first", "", 0);
    const std::string second = Recording("b.zyr", "second", "", 0);
    dlg_.SetFile(first, false);
    dlg_.OnInitDialog();
    dlg_.OnCommentChanged("typed so far");
    // SetFile with true while a recording is shown writes what was typed into it and notifies the
    // player before switching.
    dlg_.SetFile(second, true);
    EXPECT_EQ(LegacyHeader::Text(Header(first).comment), "typed so far");
    EXPECT_TRUE(control_.Did("NotifySavedFile " + first));
    EXPECT_EQ(C().Text(A::kCaller), "second");
    EXPECT_EQ(dlg_.Path(), second);
}

TEST_F(AfterCallDlgTest, UnreadableOrEmptyPath_KeepsTheShownRecording)
{
    const std::string first = Recording("a.zyr", "first", "", 0);
    dlg_.SetFile(first, false);
    // Neither an empty path nor one that cannot be read replaces the shown recording or its
    // fields.
    dlg_.SetFile("", false);
    dlg_.SetFile((tree_ / "missing.zyr").string(), false);
    EXPECT_EQ(dlg_.Path(), first);
    EXPECT_EQ(dlg_.Fields().caller, "first");
}

TEST_F(AfterCallDlgTest, SaveAfterTheFileHasGone_CreatesNoHeaderOnlyFile)
{
    const std::string path = Recording("a.zyr", "first", "", 0);
    dlg_.SetFile(path, false);
    dlg_.OnInitDialog();
    std::filesystem::remove(path);
    // The save must not recreate the removed file as a header-only file, yet the dialog still ends
    // with kIdOk.
    dlg_.OnSave();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(dlg_.Result(), kIdOk);
}

// The header is rewritten only under the recording's lock, in the file itself: a recording
// that its writer or a transfer holds, that has gone, or whose name now is a link keeps what
// it had, and the user is told.
TEST_F(AfterCallDlgTest, SaveThatCannotTakeTheRecording_ChangesNothingAndSaysSo)
{
    // Any write that followed the link would land in this file, so its caller is checked after
    // each case.
    const std::string other = Recording("other.zyr", "other", "", 0);
    struct Case
    {
        const char* what;
        bool beforeShown;
        std::function<void(const std::string& path, RecordingHold& hold)> make;
    } cases[] = {
        {"held", true, [](const std::string& path, RecordingHold& hold) { ASSERT_EQ(hold.Take(path), 0); }},
        {"gone", false, [](const std::string& path, RecordingHold&) { std::filesystem::remove(path); }},
        {"a link", false,
         [&](const std::string& path, RecordingHold&) {
             std::filesystem::remove(path);
             std::filesystem::create_symlink(other, path);
         }},
    };
    for (const Case& c : cases) {
        host_.errors.clear();
        const std::string path = Recording("a.zyr", "first", "", 0);
        const std::string before = TempTree::ReadAll(path);
        // The hold lives only for one iteration, so no case leaves the recording held for the
        // final save after the loop.
        RecordingHold hold;
        // "held" is taken before the dialog reads the file; "gone" and "a link" happen between
        // reading and saving.
        if (c.beforeShown)
            c.make(path, hold);
        dlg_.SetFile(path, false);
        dlg_.OnInitDialog();
        dlg_.OnCallerChanged("Smith");
        if (!c.beforeShown)
            c.make(path, hold);
        dlg_.OnSave();
        EXPECT_EQ(dlg_.Result(), kIdOk) << c.what;
        ASSERT_EQ(host_.errors.size(), 1u) << c.what;
        EXPECT_EQ(host_.errors[0], kDetailsNotSaved);
        // Only the held file still exists as itself, so only there are its bytes compared to what
        // was written.
        if (std::string(c.what) == "held") {
            EXPECT_EQ(TempTree::ReadAll(path), before) << c.what;
        }
        EXPECT_EQ(LegacyHeader::Text(Header(other).callerId), "other") << c.what;
        // Removed so the next case writes a fresh a.zyr.
        std::filesystem::remove(path);
    }
    // Once nobody holds it, the same save goes through.
    const std::string path = Recording("a.zyr", "first", "", 0);
    dlg_.SetFile(path, false);
    dlg_.OnInitDialog();
    dlg_.OnCallerChanged("Smith");
    dlg_.OnSave();
    EXPECT_EQ(LegacyHeader::Text(Header(path).callerId), "Smith");
}

// A close by timer ends with kIdCancel and clears the fields and path. The typed comment never
// reaches the header, which keeps "one".
TEST_F(AfterCallDlgTest, CloseTimer_ClosesCancelledAndLeavesTheHeader)
{
    const std::string path = Recording("a.zyr", "first", "one", 0);
    dlg_.SetFile(path, false);
    dlg_.OnInitDialog();
    dlg_.OnCommentChanged("typed");
    EXPECT_EQ(host_.timers.at(A::kCloseTimer), 60000); // restarted by the typing
    dlg_.OnTimer(A::kCloseTimer);
    EXPECT_EQ(dlg_.Result(), kIdCancel);
    EXPECT_EQ(dlg_.Fields().caller, "");
    EXPECT_EQ(dlg_.Path(), "");
    EXPECT_EQ(LegacyHeader::Text(Header(path).comment), "one");
}

TEST_F(AfterCallDlgTest, NoCloseDelay_NoTimer)
{
    // A PromptAfterTime of 0 means the close timer is never armed, not even by the toggle that
    // would otherwise restart it.
    settings_.Set(Setting::PromptAfterTime, 0);
    dlg_.SetFile(Recording("a.zyr", "", "", 0), false);
    dlg_.OnInitDialog();
    dlg_.OnToggleImportant();
    EXPECT_FALSE(host_.Running(A::kCloseTimer));
}

TEST_F(AfterCallDlgTest, Erase_AsksThenMovesToTheTrash)
{
    const std::string path = Recording("a.zyr", "", "", 0);
    dlg_.SetFile(path, false);
    dlg_.OnInitDialog();
    // On No the file stays and no result is set, so the dialog stays open. On Yes the file goes to
    // the trash and the dialog ends with kIdCancel.
    host_.countdownAnswer = kIdCancel;
    dlg_.OnErase();
    EXPECT_TRUE(host_.Did("Ask This will delete the call.\n\rAre you sure?"));
    EXPECT_TRUE(host_.trashed.empty());
    EXPECT_FALSE(dlg_.Result().has_value());
    host_.countdownAnswer = kIdOk; // also what the countdown answers by itself
    dlg_.OnErase();
    EXPECT_EQ(host_.trashed, std::vector<std::string>{path});
    EXPECT_EQ(dlg_.Result(), kIdCancel);
}

TEST_F(AfterCallDlgTest, EraseAnsweredAfterTheNextCallArrived_ErasesTheCallAskedAboutAndKeepsTheNext)
{
    const std::string first = Recording("a.zyr", "first", "", 0);
    const std::string second = Recording("b.zyr", "second", "", 0);
    dlg_.SetFile(first, false);
    dlg_.OnInitDialog();
    // With deferDialogs the host keeps the answer callback in pendingAnswers instead of calling
    // it, so the test chooses when it arrives.
    host_.deferDialogs = true; // the question stays open while the next call ends
    dlg_.OnErase();
    ASSERT_EQ(host_.pendingAnswers.size(), 1u);
    EXPECT_TRUE(dlg_.IsOpen()); // the dialog goes on while it asks
    dlg_.SetFile(second, true);
    host_.pendingAnswers[0](kIdOk);
    EXPECT_EQ(host_.trashed, std::vector<std::string>{first});
    EXPECT_TRUE(dlg_.IsOpen());
    EXPECT_EQ(dlg_.Path(), second);
}

// While the question is open the window goes on showing the call asked about, whatever ends
// meanwhile; the answer acts on that call, then the waiting calls take their turn: after Yes
// the first waiting one is shown (nothing is written into the erased call), after No the
// call asked about keeps what was typed and the player is told of it.
TEST_F(AfterCallDlgTest, CallsEndingWhileEraseIsAsked_WaitForTheAnswer)
{
    // Each answer uses its own three file names, so the second pass never meets files the first
    // pass erased or saved.
    for (int answer : {kIdOk, kIdCancel}) {
        SCOPED_TRACE(answer == kIdOk ? "Yes" : "No");
        const std::string shown = Recording(answer == kIdOk ? "a.zyr" : "c.zyr", "asked", "", 0);
        const std::string next = Recording(answer == kIdOk ? "b.zyr" : "d.zyr", "next", "", 0);
        const std::string last = Recording(answer == kIdOk ? "e.zyr" : "f.zyr", "last", "", 0);
        host_.pendingAnswers.clear();
        host_.trashed.clear();
        control_.journal.clear();
        dlg_.SetFile(shown, false);
        dlg_.OnInitDialog();
        dlg_.OnCallerChanged("typed");
        host_.deferDialogs = true;
        dlg_.OnErase();
        EXPECT_FALSE(host_.Running(A::kCloseTimer)); // the countdown answers by itself
        dlg_.SetFile(next, true);
        dlg_.SetFile(last, true);
        EXPECT_EQ(dlg_.Path(), shown);
        EXPECT_EQ(C().Text(A::kCaller), "typed");
        EXPECT_EQ(dlg_.Waiting(), (std::vector<std::string>{next, last}));
        ASSERT_EQ(host_.pendingAnswers.size(), 1u);
        host_.pendingAnswers[0](answer);
        EXPECT_TRUE(dlg_.IsOpen());
        EXPECT_EQ(dlg_.Path(), last);
        EXPECT_EQ(C().Text(A::kCaller), "last");
        EXPECT_TRUE(dlg_.Waiting().empty());
        EXPECT_TRUE(host_.Running(A::kCloseTimer));
        if (answer == kIdOk) {
            EXPECT_EQ(host_.trashed, std::vector<std::string>{shown});
            EXPECT_EQ(Announced(), std::vector<std::string>{next});
        } else {
            EXPECT_TRUE(host_.trashed.empty());
            EXPECT_EQ(LegacyHeader::Text(Header(shown).callerId), "typed");
            // After No, shown is saved with "typed" and announced, then next is announced as last
            // replaces it. After Yes, only next is announced.
            EXPECT_EQ(Announced(), (std::vector<std::string>{shown, next}));
        }
        // Closing by timer and ending the deferral leave the fixture ready for the other answer.
        dlg_.OnTimer(A::kCloseTimer);
        host_.deferDialogs = false;
    }
}

TEST_F(AfterCallDlgTest, EraseAnsweredAfterTheDialogClosedByItself_ErasesNothing)
{
    settings_.Set(Setting::PromptAfterTime, 60);
    dlg_.SetFile(Recording("a.zyr", "", "", 0), false);
    dlg_.OnInitDialog();
    host_.deferDialogs = true;
    dlg_.OnErase();
    // The timer closes the dialog while the question is still pending, so the late Yes has no
    // recording to act on.
    dlg_.OnTimer(A::kCloseTimer);
    host_.pendingAnswers.at(0)(kIdOk);
    EXPECT_TRUE(host_.trashed.empty());
}

TEST_F(AfterCallDlgTest, EraseFailing_IsReportedAndTheDialogStays)
{
    dlg_.SetFile(Recording("a.zyr", "", "", 0), false);
    dlg_.OnInitDialog();
    // With trashing failing, the one reported error is all that happens; Result stays empty and
    // the dialog stays.
    host_.trashWorks = false;
    dlg_.OnErase();
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_FALSE(dlg_.Result().has_value());
}

TEST_F(AfterCallDlgTest, DeleteNotAllowed_EraseDisabled)
{
    // Erase is disabled from the setting alone; no recording needs to be set.
    settings_.Set(Setting::DeleteAllowed, 0);
    dlg_.OnInitDialog();
    EXPECT_FALSE(C().Enabled(A::kErase));
}

// While the dialog shows a recording of the local buffer, a transfer pass neither moves nor
// converts it: what the user types still reaches that file. Once the dialog ends, the next
// pass takes it, with the details.
TEST_F(AfterCallDlgTest, TransferPassWaitsForTheDialogToEnd)
{
    namespace fs = std::filesystem;
    // The buffer and recordings paths and SaveAsWav are set on the shared settings instance, not
    // on settings_. They are put back at the end so that later tests do not inherit them.
    CSettings& s = *Singleton<CSettings>::Instance();
    const fs::path calls = tree_ / "calls", buffer = tree_ / "buffer";
    fs::create_directories(calls);
    fs::create_directories(buffer);
    s.SetPath(calls.string() + "/");
    s.SetLocalBuffer(buffer.string() + "/");
    auto client = std::make_shared<transfertest::Client>();
    CTransferFiles transfer;
    transfer.SetClient(client);
    // 0 runs the move step on a.zyr; 1 runs the WAV step on b.zyr.
    for (int wav : {0, 1}) {
        SCOPED_TRACE(wav ? "WAV step" : "move");
        s.Set(Setting::SaveAsWav, wav);
        const std::string name = wav ? "b.zyr" : "a.zyr";
        const fs::path shown = buffer / name;
        TempTree::WriteAll(shown, transfertest::Recording(6, 8000));
        dlg_.SetFile(shown.string(), false);
        dlg_.OnInitDialog();
        dlg_.OnCallerChanged("Smith");
        // The pass runs while the dialog shows the file, so the file stays in the buffer. For the
        // move step the recordings folder must stay empty; the WAV step does not check it.
        ASSERT_TRUE(transfertest::RunPass(transfer));
        EXPECT_TRUE(fs::exists(shown));
        EXPECT_TRUE(fs::is_empty(calls) || wav);
        // The WAV step ends the dialog by timer with nothing written. The move step saves, so
        // "Smith" is in the buffered header before it moves.
        if (wav)
            dlg_.OnTimer(A::kCloseTimer);
        else
            dlg_.OnSave();
        EXPECT_TRUE(host_.errors.empty());
        if (!wav) {
            EXPECT_EQ(LegacyHeader::Text(Header(shown.string()).callerId), "Smith");
        }
        // With the dialog ended, the second pass takes the file. The WAV output starts with
        // "RIFF", and the moved copy keeps the caller typed in the dialog.
        ASSERT_TRUE(transfertest::RunPass(transfer));
        EXPECT_FALSE(fs::exists(shown));
        if (wav) {
            EXPECT_EQ(TempTree::ReadAll(calls / "b.wav").substr(0, 4), "RIFF");
        } else {
            EXPECT_EQ(LegacyHeader::Text(Header((calls / name).string()).callerId), "Smith");
        }
    }
    transfer.SetClient(nullptr);
    s.Set(Setting::SaveAsWav, 0);
    s.SetLocalBuffer("");
}
