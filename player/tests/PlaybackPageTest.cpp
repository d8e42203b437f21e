// The Playback page's logic on real recordings in a temporary tree: opening, the transport
// and its steps, bookmarks, the important mark, edits of caller ID and comment (the header
// and the recording's activity log change), deletion to the trash, sorting, the text
// search, dropped files and the command-line file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "common/QVSysUtils.h"
#include "common/ZyRFile.h"
#include "platform/SysInfo.h"
#include "player/PlaybackDlg.h"
#include "player/tests/PageFakes.h"
#include "player/tests/PageOnFakes.h"
#include "player/tests/PageRecordings.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;
using namespace pagetest;
using P = CPlaybackDlg;

namespace {

// Opens the recording and returns the text of its own activity log, where the page appends a line
// for each listening, bookmark, flag or edit. A file that will not open yields "<cannot open>", so
// any search for an expected line in it then fails.
std::string LogOf(const std::string& path)
{
    ZyRFile f;
    if (!f.Open(path))
        return "<cannot open>";
    std::string text = f.GetLogText();
    f.Close(false);
    return text;
}

// Each test starts with three recordings in tree_/calls, that folder as the only one in settings_,
// and the page initialised at the fixed time now_. Nothing is listed until a test calls Query.
// Header durations and written audio differ: c.zyr's header says 120 s but it holds 2 s of A-law,
// so labels taken from the header and sample counts taken from the audio can be told apart.
class PageTest : public PageOnFakes
{
protected:
    void SetUp() override
    {
        SetUpPage();
        folder_ = (tree_ / "calls").string();
        // Newest first by date: c, a, b.
        recs_ = {{"a.zyr", "alice", "5551234", now_ - 3600, 30, 60},
                 {"b.zyr", "bob", "4440000", now_ - 7200, 5, 3},
                 {"c.zyr", "carol", "6660000", now_ - 60, 120, 2}};
        // Each Rec gives name, terminal, caller, start time, header seconds and audio seconds.
        // Dates one minute, one hour and two hours before now_ give the newest-first order c, a,
        // b.
        for (const auto& r : recs_)
            WriteRec(fs::path(folder_) / r.name, r);
        settings_.folders = {folder_};
        // The page takes its time from now_, so the default query's start checked below is exactly
        // now_ - 2592000, thirty days of 86400 s.
        page_.OnInitDialog(now_);
    }
    std::string PathOf(const std::string& name) const { return (fs::path(folder_) / name).string(); }
    // Runs the page's current filter; every list a test checks comes from a call like this, and
    // view_.busyRuns counts each one.
    void Query() { page_.RunQuery(page_.Query()); }
    // Finds the row by a linear scan of the entries in their present order, so it stays right
    // after sorts, deletes and drops. Returns -1 when the name is not listed.
    int Row(const std::string& name) const
    {
        for (size_t i = 0; i < page_.RowCount(); ++i)
            if (recsort::FileNameOf(page_.Entries()[i]->GetPath()) == name)
                return int(i);
        return -1;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (const auto& e : page_.Entries())
            out.push_back(recsort::FileNameOf(e->GetPath()));
        return out;
    }
    // Selects and focuses the one row, which makes it the current recording: its audio reaches
    // player_ and wave_ and its labels are filled. A name that is not listed passes -1.
    void Open(const std::string& name) { page_.OnSelectionChanged({Row(name)}, Row(name)); }

    std::string folder_;
    std::vector<Rec> recs_;
};

} // namespace

TEST_F(PageTest, Query_ListsNewestFirst_AndOpensTheFirstRow)
{
    // Before any query the filter already holds timeCode 11 and a start 30 days before now_, and
    // the folder label stays empty until a query runs.
    EXPECT_EQ(page_.Query().timeCode, 11);
    EXPECT_EQ(page_.Query().startTime, now_ - 2592000);
    EXPECT_EQ(view_.Label(P::kFolderLabel), "");
    Query();
    EXPECT_EQ(view_.busyRuns, 1);
    EXPECT_EQ(progress_.window.calls,
              (std::vector<std::string>{"caption Searching...", "range 0..100", "pos 0", "marquee on", "show",
                                        "pump", "hide"}))
        << "an indeterminate bar while the folder is walked, hidden when the list is filled";
    EXPECT_EQ(view_.Label(P::kFolderLabel), folder_);
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.zyr", "a.zyr", "b.zyr"}));
    EXPECT_EQ(view_.itemCount, 3u);
    ASSERT_TRUE(page_.Current());
    EXPECT_EQ(recsort::FileNameOf(page_.Current()->GetPath()), "c.zyr");
    // The current recording is c.zyr. player_ and wave_ get the 2 s of written audio (2 × 8000 =
    // 16000 samples), while the duration label uses the header's 120 s, 960000 samples.
    EXPECT_EQ(player_.samples.size(), 2u * 8000);
    EXPECT_EQ(wave_.samples, 2u * 8000);
    EXPECT_EQ(view_.Label(P::kDurationLabel), QVSysUtils::FormatDuration(120 * 8000, true));
    EXPECT_EQ(view_.Label(P::kDateLabel), QVSysUtils::FormatTimeW(now_ - 60, "%x %X"));
    EXPECT_EQ(view_.Label(P::kPositionLabel), QVSysUtils::FormatDuration(0, true));
    EXPECT_TRUE(view_.On(P::kPlay));
    EXPECT_FALSE(view_.On(P::kPause));
    EXPECT_FALSE(view_.On(P::kBack10)); // at the start
    EXPECT_TRUE(view_.On(P::kMailWav));
    EXPECT_TRUE(view_.On(P::kAnnotate));
    EXPECT_EQ(wave_.mode, 0);
    // waitDepth back at 0 shows that every wait the page began was also ended.
    EXPECT_EQ(view_.waitDepth, 0);

    // The list's cells.
    EXPECT_EQ(page_.GetCell(0, 2).text, "carol");
    EXPECT_EQ(page_.GetCell(0, 3).text, "6660000");
    // Column 2 is the terminal and read-only, column 3 the caller ID and editable in place, 5 the
    // duration, 6 the file name. Column 1's image is blank for a recording not marked important.
    EXPECT_TRUE(page_.GetCell(0, 3).editable);
    EXPECT_FALSE(page_.GetCell(0, 2).editable);
    EXPECT_EQ(page_.GetCell(0, 5).text, QVSysUtils::FormatDuration(120 * 8000, false));
    EXPECT_EQ(page_.GetCell(0, 6).text, "c.zyr");
    EXPECT_EQ(page_.GetCell(0, 1).image, P::kImageBlank);
}

TEST_F(PageTest, TwoRowsSelected_NoCurrentRecording_LabelsAndWaveformEmpty)
{
    Query();
    // With two rows selected there is no current recording, so the player and waveform are emptied
    // and play, mail and annotate are off. Important and delete, which act on the whole selection,
    // stay on.
    page_.OnSelectionChanged({0, 1}, 1);
    EXPECT_FALSE(page_.Current());
    EXPECT_EQ(wave_.samples, 0u);
    EXPECT_EQ(player_.samples.size(), 0u);
    EXPECT_EQ(view_.Label(P::kDateLabel), "");
    EXPECT_FALSE(view_.On(P::kMailWav));
    EXPECT_FALSE(view_.On(P::kAnnotate));
    EXPECT_TRUE(view_.On(P::kImportant));
    EXPECT_TRUE(view_.On(P::kDelete));
    EXPECT_FALSE(view_.On(P::kPlay));
}

TEST_F(PageTest, Play_LogsTheFirstListeningOnly_PauseAndStopFollowTheState)
{
    Query();
    Open("a.zyr");
    // Playing a.zyr swaps Play for Pause and puts the waveform into mode 2.
    page_.OnClickedPlay();
    EXPECT_EQ(player_.state, PagePlayer::kPlaying);
    EXPECT_FALSE(view_.Shown(P::kPlay));
    EXPECT_TRUE(view_.Shown(P::kPause));
    EXPECT_EQ(wave_.mode, 2);
    page_.OnPause();
    EXPECT_EQ(player_.state, PagePlayer::kPaused);
    EXPECT_TRUE(view_.On(P::kStop));
    page_.OnClickedPlay(); // resumes; no second log line
    const std::string user = platform::UserName();
    const std::string text = LogOf(PathOf("a.zyr"));
    const std::string line = "User '" + user + "': listened to audio";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // Searching again from one past the first match must find nothing: there is exactly one
    // listening line despite the pause and resume.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;

    page_.OnStop();
    EXPECT_EQ(player_.stops, 1);
    // OnStop only asks player_ to stop. The state, marker and Play button change when the device
    // reports its close through OnDeviceClose.
    page_.OnDeviceClose();
    EXPECT_EQ(player_.state, PagePlayer::kStopped);
    EXPECT_EQ(wave_.marker, 0);
    EXPECT_TRUE(view_.Shown(P::kPlay));

    // A failing pause stops the player.
    page_.OnClickedPlay();
    // When player_ refuses to pause, the page stops it instead and writes the error to the
    // application log captured in log_.
    player_.failPause = true;
    page_.OnPause();
    EXPECT_EQ(player_.stops, 2);
    EXPECT_NE(log_.find("Player: *** ERROR *** Call to waveOutPause() failed.\n"), std::string::npos);
}

TEST_F(PageTest, Steps_FollowTheTable)
{
    Query();
    Open("a.zyr"); // 60 s = 480000 samples
    // Each case sets player_'s state and position directly, calls one step through a member
    // pointer, and checks the new position, the state and how many stops it added. A step of 10 or
    // 30 s is 80000 or 240000 samples at 8000 per second.
    struct Case
    {
        const char* what;
        int state;
        size_t position;
        void (CPlaybackDlg::*step)();
        size_t newPosition;
        int stateAfter;
        int stopsAdded;
    };
    // Traced: back 30 from 100000 clamps to 0 and from 300000 gives 60000; back 10 from 100000
    // gives 20000; forward 10 from 100000 gives 180000; forward 30 from 100000 gives 340000.
    // Forward 10 from 470000 would reach 550000 and forward 30 from 300000 would reach 540000,
    // both past 480000, so each keeps the position and adds a stop. Back 10 from 50000 would go
    // below 0 and ends paused after one stop.
    const Case cases[] = {
        // Back 30 s within the first 30 s goes to the start and keeps playing.
        {"back 30 inside", PagePlayer::kPlaying, 100000, &P::OnBack30, 0, PagePlayer::kPlaying, 0},
        {"back 30", PagePlayer::kStopped, 300000, &P::OnBack30, 60000, PagePlayer::kStopped, 0},
        // Back 10 s within the first 10 s stops.
        {"back 10 inside", PagePlayer::kPlaying, 50000, &P::OnBack10, 50000, PagePlayer::kPaused, 1},
        {"back 10", PagePlayer::kPlaying, 100000, &P::OnBack10, 20000, PagePlayer::kPlaying, 0},
        // Forward 10 s past the end stops.
        {"forward 10 past", PagePlayer::kPlaying, 470000, &P::OnForward10, 470000, PagePlayer::kPlaying, 1},
        {"forward 10", PagePlayer::kPlaying, 100000, &P::OnForward10, 180000, PagePlayer::kPlaying, 0},
        {"forward 30", PagePlayer::kStopped, 100000, &P::OnForward30, 340000, PagePlayer::kStopped, 0},
        // Forward 30 s while paused stops the player first (its device closes).
        {"forward 30 paused", PagePlayer::kPaused, 100000, &P::OnForward30, 340000, PagePlayer::kPaused, 1},
        {"forward 30 past", PagePlayer::kPlaying, 300000, &P::OnForward30, 300000, PagePlayer::kPlaying, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        player_.state = c.state;
        player_.position = c.position;
        // player_.stops accumulates across cases, so each case checks only the difference it made.
        const int stops = player_.stops;
        (page_.*c.step)();
        EXPECT_EQ(player_.position, c.newPosition);
        EXPECT_EQ(player_.state, c.stateAfter);
        EXPECT_EQ(player_.stops - stops, c.stopsAdded);
    }
}

TEST_F(PageTest, DeviceNotifications_ShowThePosition_AndTheEndActsAsClose)
{
    Query();
    Open("b.zyr"); // 3 s
    page_.OnClickedPlay();
    player_.position = 8000;
    // A block-done notice reads the position from player_ and shows it on both the label and the
    // waveform marker.
    page_.OnDeviceBlockDone();
    EXPECT_EQ(view_.Label(P::kPositionLabel), QVSysUtils::FormatDuration(8000, true));
    EXPECT_EQ(wave_.marker, 8000);
    EXPECT_EQ(player_.state, PagePlayer::kPlaying);
    // 23999 is the last of b.zyr's 24000 samples. Reaching it counts as the end and resets as a
    // device close would: stopped, with marker and label back to 0.
    player_.position = 3 * 8000 - 1;
    page_.OnDeviceBlockDone();
    EXPECT_EQ(player_.state, PagePlayer::kStopped);
    EXPECT_EQ(wave_.marker, 0);
    EXPECT_EQ(view_.Label(P::kPositionLabel), QVSysUtils::FormatDuration(0, true));

    // A click while paused stops the player; the cursor shows its place unless playing.
    page_.OnClickedPlay();
    page_.OnPause();
    const int stops = player_.stops;
    // A click at 12000 while paused first stops player_, then moves it there.
    page_.OnWaveClick(12000);
    EXPECT_EQ(player_.stops, stops + 1);
    EXPECT_EQ(player_.position, 12000u);
    // Moving the cursor while not playing shows the cursor's sample on the position label.
    page_.OnWaveCursor(4000);
    EXPECT_EQ(view_.Label(P::kPositionLabel), QVSysUtils::FormatDuration(4000, true));
}

TEST_F(PageTest, Hotkeys_PressTheirButtons)
{
    Query();
    Open("a.zyr");
    EXPECT_TRUE(page_.OnHotkey(settings_.vkPlay));
    EXPECT_EQ(player_.state, PagePlayer::kPlaying);
    // Forward from 0 steps 10 s, 80000 samples; rewind from 80000 goes back to 0.
    EXPECT_TRUE(page_.OnHotkey(settings_.vkForward));
    EXPECT_EQ(player_.position, 80000u);
    EXPECT_TRUE(page_.OnHotkey(settings_.vkRewind));
    EXPECT_EQ(player_.position, 0u);
    EXPECT_TRUE(page_.OnHotkey(settings_.vkPause));
    EXPECT_EQ(player_.state, PagePlayer::kPaused);
    // A key the page has no button for is not handled, and the call returns false.
    EXPECT_FALSE(page_.OnHotkey(65));
}

TEST_F(PageTest, Bookmark_IsStoredLoggedAndShown_AndDeletedAgain)
{
    Query();
    Open("a.zyr");
    page_.OnBookmark(); // no selection: nothing
    // The file still opens and its log has no bookmark line, so the click without a selection
    // wrote nothing.
    EXPECT_TRUE(ZyRFile().Open(PathOf("a.zyr")));
    EXPECT_EQ(LogOf(PathOf("a.zyr")).find("bookmark"), std::string::npos);

    wave_.selection = {8000, 16000};
    // Reporting a selection shows the Bookmark button, while Delete Bookmark stays hidden because
    // the recording has none.
    page_.OnWaveSelection(true);
    EXPECT_TRUE(view_.Shown(P::kBookmark));
    EXPECT_FALSE(view_.Shown(P::kDeleteBookmark));
    // The bookmark is stored unnamed with the waveform selection's bounds, 8000 to 16000, and the
    // file's log gains an added-bookmark line after the user's name.
    page_.OnBookmark();
    {
        ZyRFile f;
        ASSERT_TRUE(f.Open(PathOf("a.zyr")));
        const auto marks = f.GetBookmarks();
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0].name, "");
        EXPECT_EQ(marks[0].start, 8000);
        EXPECT_EQ(marks[0].end, 16000);
        EXPECT_NE(f.GetLogText().find("': added bookmark"), std::string::npos);
        f.Close(false);
    }
    // After storing, the page draws the bookmark on the waveform, sets the indicator and the image
    // in column 7, and swaps Bookmark for Delete Bookmark.
    ASSERT_EQ(wave_.bookmarks.size(), 1u);
    EXPECT_EQ(view_.Indicator(P::kBookmarkIndicator), P::kIconBookmark);
    EXPECT_EQ(page_.GetCell(Row("a.zyr"), 7).image, P::kImageBookmark);
    EXPECT_FALSE(view_.Shown(P::kBookmark));
    EXPECT_TRUE(view_.On(P::kDeleteBookmark));
    // A second bookmark is refused while one exists.
    wave_.selection = {100, 200};
    page_.OnBookmark();
    EXPECT_EQ(wave_.bookmarks.size(), 1u);

    // Deleting removes it from the waveform and logs the removal. It also clears column 7's image
    // to -1 and brings Bookmark back.
    page_.OnDeleteBookmark();
    EXPECT_TRUE(wave_.bookmarks.empty());
    EXPECT_NE(LogOf(PathOf("a.zyr")).find("': removed bookmark"), std::string::npos);
    EXPECT_EQ(page_.GetCell(Row("a.zyr"), 7).image, -1);
    EXPECT_TRUE(view_.On(P::kBookmark));
}

TEST_F(PageTest, Important_InvertsEachSelectedRecordingByItself)
{
    Query();
    Open("a.zyr");
    // With a.zyr alone selected, the flag is set and shown on the indicator and in column 1.
    page_.OnImportant();
    EXPECT_TRUE(page_.Entries()[Row("a.zyr")]->GetImportant());
    EXPECT_EQ(view_.Indicator(P::kImportantIndicator), P::kIconImportant);
    EXPECT_EQ(page_.GetCell(Row("a.zyr"), 1).image, P::kImageImportant);
    // A mixed selection swaps both kinds.
    page_.OnSelectionChanged({Row("a.zyr"), Row("b.zyr")}, Row("b.zyr"));
    // Each selected recording has its own flag inverted: a.zyr, already set, is reset and b.zyr is
    // set. Each change adds a line to that file's log, and the application log names the file
    // being saved.
    page_.OnImportant();
    EXPECT_FALSE(page_.Entries()[Row("a.zyr")]->GetImportant());
    EXPECT_TRUE(page_.Entries()[Row("b.zyr")]->GetImportant());
    const std::string a = LogOf(PathOf("a.zyr")), b = LogOf(PathOf("b.zyr"));
    EXPECT_NE(a.find("': Set important flag"), std::string::npos) << a;
    EXPECT_NE(a.find("': Reset important flag"), std::string::npos) << a;
    EXPECT_NE(b.find("': Set important flag"), std::string::npos) << b;
    EXPECT_NE(log_.find("ZyRFile: saving file '" + PathOf("b.zyr") + "' (mark important)\n"),
              std::string::npos);
}

TEST_F(PageTest, InPlaceEdits_StoreCallerIdAndComment_AndLogThem)
{
    Query();
    Open("a.zyr");
    const int row = Row("a.zyr");
    // OnValidate returns 0 when nothing is stored, both for an unchanged caller ID and for column
    // 2, which is not editable. It returns 1 when the new text was written.
    EXPECT_EQ(page_.OnValidate(row, 3, "5551234"), 0); // unchanged
    EXPECT_EQ(page_.OnValidate(row, 2, "x"), 0);       // not editable
    EXPECT_EQ(page_.OnValidate(row, 3, "0800 999"), 1);
    EXPECT_EQ(page_.OnValidate(row, 8, "call back"), 1);
    ZyRFile f;
    ASSERT_TRUE(f.Open(PathOf("a.zyr")));
    // The caller ID is stored as a header string under ZyRFile::kAttr followed by caller_id, and
    // the comment under Comment, each with its own log line.
    EXPECT_EQ(f.GetHeaderString(std::string(ZyRFile::kAttr) + "caller_id"), "0800 999");
    EXPECT_EQ(f.GetHeaderString("Comment"), "call back");
    const std::string text = f.GetLogText();
    f.Close(false);
    EXPECT_NE(text.find("': modified caller ID"), std::string::npos) << text;
    EXPECT_NE(text.find("': modified comment"), std::string::npos) << text;
    EXPECT_EQ(page_.GetCell(row, 3).text, "0800 999");
    EXPECT_EQ(page_.GetCell(row, 8).text, "call back");
    // The edited cells show the new text, and the comment indicator lights for the current
    // recording.
    EXPECT_EQ(view_.Indicator(P::kCommentIndicator), P::kIconComment);
}

TEST_F(PageTest, Annotate_StoresAChangedCommentOnly)
{
    Query();
    Open("c.zyr");
    dialogs_.newComment = "";
    page_.OnAnnotate(); // same (empty) text: nothing written
    // The search is for "Modified comment" with a capital M, the wording the annotate path logs,
    // unlike the in-place edit's "modified comment".
    EXPECT_EQ(LogOf(PathOf("c.zyr")).find("Modified comment"), std::string::npos);
    dialogs_.newComment = "Größe: 3";
    page_.OnAnnotate();
    EXPECT_EQ(page_.Current()->GetComment(), "Größe: 3");
    EXPECT_NE(LogOf(PathOf("c.zyr")).find("': Modified comment"), std::string::npos);
    dialogs_.newComment = "other";
    page_.OnAnnotate();
    // The third call shows the dialog is opened with the comment stored before, not with the text
    // it will return.
    EXPECT_EQ(dialogs_.shownComment, "Größe: 3");
}

TEST_F(PageTest, Delete_MovesToTheTrash_AndACancelChangesNothing)
{
    Query();
    page_.OnSelectionChanged({Row("a.zyr"), Row("c.zyr")}, Row("c.zyr"));
    dialogs_.deleteOk = false;
    // With the confirmation refused, all three rows and the files remain.
    page_.OnDelete();
    EXPECT_EQ(page_.RowCount(), 3u);
    EXPECT_TRUE(fs::exists(PathOf("a.zyr")));

    dialogs_.deleteOk = true;
    page_.OnDelete();
    // Once confirmed, the dialog is given the paths in list order, c.zyr then a.zyr. Both leave
    // the list, the current recording is cleared, and b.zyr is the only row.
    EXPECT_EQ(dialogs_.toDelete, (std::vector<std::string>{PathOf("c.zyr"), PathOf("a.zyr")}));
    EXPECT_EQ(Names(), std::vector<std::string>{"b.zyr"});
    EXPECT_EQ(view_.itemCount, 1u);
    EXPECT_FALSE(fs::exists(PathOf("a.zyr")));
    // Files are moved under tree_/home/.local/share/Trash: the file itself into files and a
    // .trashinfo record into info.
    const fs::path trash = tree_ / "home/.local/share/Trash";
    EXPECT_TRUE(fs::exists(trash / "files/a.zyr"));
    EXPECT_TRUE(fs::exists(trash / "info/c.zyr.trashinfo"));
    EXPECT_FALSE(page_.Current());
}

TEST_F(PageTest, SortByEachColumn_BothWays_KeepsTheSelectionOnItsRecordings)
{
    Query();
    // One of three marked important, one bookmarked, one with a comment.
    Open("b.zyr");
    page_.OnImportant();
    wave_.selection = {10, 20};
    Open("a.zyr");
    // The selection is set again after opening a.zyr, and OnBookmark stores it without any
    // OnWaveSelection call.
    wave_.selection = {10, 20};
    page_.OnBookmark();
    page_.OnValidate(Row("a.zyr"), 8, "zz");
    Open("c.zyr");
    page_.OnValidate(Row("c.zyr"), 8, "aa");
    struct Case
    {
        int column;
        std::vector<std::string> ascending; // where keys tie, only the distinct one is checked
    };
    // Ascending orders traced from the data: 2 terminal alice, bob, carol; 3 caller 4440000,
    // 5551234, 6660000; 4 date b, a, c; 5 header duration 5, 30, 120 s; 6 file name; 8 comment
    // empty, aa, zz. Columns 1 and 7 check only where the one important or bookmarked recording
    // goes, and column 0 checks no order.
    const Case cases[] = {
        {1, {"", "", "b.zyr"}},           {2, {"a.zyr", "b.zyr", "c.zyr"}}, {3, {"b.zyr", "a.zyr", "c.zyr"}},
        {4, {"b.zyr", "a.zyr", "c.zyr"}}, {5, {"b.zyr", "a.zyr", "c.zyr"}}, {6, {"a.zyr", "b.zyr", "c.zyr"}},
        {7, {"", "", "a.zyr"}},           {8, {"b.zyr", "c.zyr", "a.zyr"}}, {0, {"", "", ""}},
    };
    page_.OnSelectionChanged({Row("c.zyr")}, Row("c.zyr"));
    const auto current = page_.Current();
    for (const auto& c : cases) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::to_string(c.column) + (ascending ? " up" : " down"));
            page_.OnSort(c.column, ascending);
            EXPECT_EQ(page_.SortColumn(), c.column);
            auto want = c.ascending;
            if (!ascending)
                std::reverse(want.begin(), want.end());
            const auto got = Names();
            for (size_t i = 0; i < want.size(); ++i)
                if (!want[i].empty()) {
                    EXPECT_EQ(got[i], want[i]);
                }
            // Whatever row c.zyr lands on, it stays current, selected and focused, so the
            // selection follows the recording rather than a row number.
            EXPECT_EQ(page_.Current(), current);
            EXPECT_EQ(view_.selection, std::vector<int>{Row("c.zyr")});
            EXPECT_EQ(view_.focus, Row("c.zyr"));
        }
    }
}

TEST_F(PageTest, Search_MatchesTheWholeStarredText_WithTheBasicSyntaxOfParentheses)
{
    Query();
    struct Case
    {
        const char* text;
        int field;
        std::vector<std::string> found; // in list order (c, a, b)
    };
    // In these cases field 0 finds terminal names, 1 finds caller IDs and 3 finds either. Results
    // keep list order c, a, b.
    const Case cases[] = {
        {"555", 1, {"a.zyr"}},
        {"(555)", 1, {"a.zyr"}},      // a group: the number without the parentheses
        {"(555", 1, {}},              // unbalanced: the expression fails, the list empties
        {"ALI", 0, {"a.zyr"}},        // without regard to case
        {"c*l", 0, {"c.zyr"}},        // an asterisk is any run
        {"b?b", 0, {}},               // a question mark only matches itself
        {"o", 3, {"c.zyr", "b.zyr"}}, // any of the three fields
        {"1.3", 1, {}},               // a dot is only a dot
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        recsort::EntryList out;
        // SearchList fills out and returns whether the text compiled. Only the unbalanced "(555"
        // fails, and its error reaches the application log.
        const bool compiled = CPlaybackDlg::SearchList(page_.Entries(), c.text, c.field, out);
        std::vector<std::string> names;
        for (const auto& e : out)
            names.push_back(recsort::FileNameOf(e->GetPath()));
        EXPECT_EQ(names, c.found);
        EXPECT_EQ(compiled, std::string(c.text) != "(555");
    }
    EXPECT_NE(log_.find("Search: Regex error '"), std::string::npos);

    // Through the page: the result replaces the list, behind the busy window.
    dialogs_.searchText = "  4440000 ";
    dialogs_.searchField = 1;
    // Through the page the text is trimmed first, so "  4440000 " still finds b.zyr. The result
    // replaces the list in a second busy run, after the one Query used.
    page_.OnSearch();
    EXPECT_EQ(Names(), std::vector<std::string>{"b.zyr"});
    EXPECT_EQ(view_.itemCount, 1u);
    EXPECT_EQ(view_.busyRuns, 2);
}

TEST_F(PageTest, DroppedFile_AlreadyListedIsOnlySelected_ANewOneGoesToItsSortedPlace)
{
    Query();
    // A path that is already listed only moves the focus to its row.
    page_.OnDropFile(PathOf("a.zyr"));
    EXPECT_EQ(page_.RowCount(), 3u);
    EXPECT_EQ(view_.focus, Row("a.zyr"));
    WriteRec(tree_ / "other/d.zyr", {"d.zyr", "dan", "1", now_ - 5000, 1, 1});
    // d.zyr, dated now_ - 5000, falls between a.zyr (now_ - 3600) and b.zyr (now_ - 7200), so
    // newest-first puts it third.
    page_.OnDropFile((tree_ / "other/d.zyr").string());
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.zyr", "a.zyr", "d.zyr", "b.zyr"}));
    page_.OnDropFile((tree_ / "other/missing.zyr").string());
    EXPECT_EQ(page_.RowCount(), 4u);
    // When the drop ends, the focus goes to row 0.
    page_.OnDropDone();
    EXPECT_EQ(view_.focus, 0);
}

TEST_F(PageTest, CommandLineFile_KnownButNotListed_IsInsertedAndPlayed)
{
    page_.OpenCommandLineFile(PathOf("nothere.zyr"));
    EXPECT_EQ(page_.RowCount(), 0u);
    page_.SetPendingFileSource([this] { return PathOf("a.zyr"); });
    // When the catalogue reports ready, the pending source's path is inserted as the only row and
    // played at once, and no query dialog is opened.
    page_.OnCacheStatus(ZyRCache::kReady, nullptr);
    EXPECT_EQ(Names(), std::vector<std::string>{"a.zyr"});
    EXPECT_EQ(player_.state, PagePlayer::kPlaying);
    EXPECT_EQ(dialogs_.queries, 0);
}

TEST_F(PageTest, FirstScan_OpensTheQueryDialogAsHome_OnlyOnce)
{
    settings_.path = folder_;
    // The start of a catalogue load shows the progress window with the Loading cache caption.
    page_.OnCacheStatus(ZyRCache::kLoadStarted, nullptr);
    EXPECT_TRUE(progress_.window.shown);
    EXPECT_EQ(progress_.window.calls.front(), "caption Loading cache");
    // The first ready hides the window, opens the query dialog once and runs a query that lists
    // the three recordings with subfolders included. A second ready opens no dialog.
    page_.OnCacheStatus(ZyRCache::kReady, nullptr);
    EXPECT_FALSE(progress_.window.shown);
    EXPECT_EQ(dialogs_.queries, 1);
    EXPECT_EQ(page_.RowCount(), 3u);
    EXPECT_TRUE(page_.Query().includeSubfolders);
    page_.OnCacheStatus(ZyRCache::kReady, nullptr);
    EXPECT_EQ(dialogs_.queries, 1);
}

TEST(PageDiskSpace, Text_GroupsThousandsOfHours)
{
    // 1005 hours: 1005 / 168 GB.
    EXPECT_EQ(CPlaybackDlg::DiskSpaceText(uint64_t(1005.0 / 168 * 1e9) + 1000),
              "Disk Space Left = 5.98 Gb  Approx: 1,005 hours (GSM).");
    // 999.6 hours round to 1000 in the first form.
    EXPECT_EQ(CPlaybackDlg::DiskSpaceText(uint64_t(999.6 / 168 * 1e9)),
              "Disk Space Left = 5.950 Gb  Approx: 1000 hours (GSM).");
    // Hours are bytes × 168 / 1e9. 1005 hours gives 5.98 Gb with two decimals and a grouped 1,005;
    // the extra 1000 bytes keep the truncated byte count from falling below 1005 hours. 999.6
    // hours gives 5.950 Gb with three decimals and 1000 ungrouped. Zero bytes gives the
    // three-decimal form with 0 hours.
    EXPECT_EQ(CPlaybackDlg::DiskSpaceText(0), "Disk Space Left = 0.000 Gb  Approx: 0 hours (GSM).");
}

TEST_F(PageTest, UnreadableRecording_ShowsFileError_NotEncrypted)
{
    // The catalogue cannot decrypt a recording it could not read at all; the list still
    // tells the two apart.
    fs::create_directories(folder_);
    // The file is 300 bytes that do not form a recording.
    std::ofstream(PathOf("bad.zyr"), std::ios::binary) << std::string(300, '\x7f');
    ZyRFilterConfig everything = page_.Query();
    // The default filter is copied with timeCode set to 0, and bad.zyr must then be listed.
    everything.timeCode = 0;
    page_.RunQuery(everything);
    const int row = Row("bad.zyr");
    ASSERT_GE(row, 0);
    // The entry is in kLoadError, so the caller and comment cells read "* File Error *". The file
    // name still shows and column 0's image is blank.
    ASSERT_EQ(page_.Entries()[row]->GetState(), ZyRCacheEntry::kLoadError);
    EXPECT_EQ(page_.GetCell(row, 3).text, "* File Error *");
    EXPECT_EQ(page_.GetCell(row, 8).text, "* File Error *");
    EXPECT_EQ(page_.GetCell(row, 6).text, "bad.zyr");
    EXPECT_EQ(page_.GetCell(row, 0).image, P::kImageBlank);
}

TEST_F(PageTest, Delete_KeepsInTheListWhatCouldNotReachTheTrash)
{
    Query();
    page_.OnSelectionChanged({Row("a.zyr"), Row("b.zyr")}, Row("b.zyr"));
    fs::remove(PathOf("b.zyr")); // gone meanwhile: cannot be trashed
    page_.OnDelete();
    // Only a.zyr reaches the trash. b.zyr, which could not be moved, stays listed after c.zyr, and
    // the failure goes to the application log.
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.zyr", "b.zyr"}));
    EXPECT_TRUE(fs::exists(tree_ / "home/.local/share/Trash/files/a.zyr"));
    EXPECT_NE(log_.find("ZyRFile: *** ERROR *** Could not move '" + PathOf("b.zyr") + "' to the trash"),
              std::string::npos);
}

// A view whose busy window lets the page's other actions try to run meanwhile.
class ReenteringView : public FakeView
{
public:
    CPlaybackDlg* page = nullptr;
    // Inside the busy run, before the page's own work, this starts a search and a query on the
    // same page. The test then counts busy runs to see whether these nested calls started any of
    // their own.
    void RunBusy(const std::function<void()>& work) override
    {
        FakeView::RunBusy([&] {
            page->OnSearch();
            page->RunQuery(page->Query());
            work();
        });
    }
};

TEST_F(PageTest, SearchAndQuery_CannotBeReenteredWhileOneRuns)
{
    ReenteringView view;
    // This is a second page on the same catalogue, settings and test objects, with the reentering
    // view in place of view_.
    CPlaybackDlg page(cache_, settings_, player_, wave_, view, dialogs_, progress_);
    view.controls = &page.Controls();
    view.page = &page;
    page.OnInitDialog(now_);
    page.RunQuery(page.Query());
    // One busy run and three rows: the search and query started inside it ran no busy run of their
    // own.
    EXPECT_EQ(view.busyRuns, 1);
    EXPECT_EQ(page.RowCount(), 3u);
    dialogs_.searchText = "alice";
    dialogs_.searchField = 0;
    page.OnSearch();
    EXPECT_EQ(view.busyRuns, 2);
    // The search gets its own run, the second, and leaves only a.zyr listed.
    EXPECT_EQ(page.RowCount(), 1u);
}

// The catalogue's reports drive the progress window: "Loading cache" as an indeterminate
// bar when the load starts, then the status block's count, total and path at most every
// 50 ms while it shows, and closed by the end of the scan or a second without a report.
TEST_F(PageTest, CatalogueProgress_FollowsTheStatusBlock_AndClosesAtTheEnd)
{
    int64_t now = 5000;
    // The progress clock reads now, so the 50 ms throttle can be stepped by hand in milliseconds.
    page_.SetProgressClock([&now] { return now; });
    page_.SetStartQuery(false);
    auto& calls = progress_.window.calls;
    ZyRCache::StatusBlock block;
    block.text = PathOf("100% <b>sure</b>.zyr");
    block.count = 30;
    block.total = 120;

    page_.OnCacheStatus(ZyRCache::kProgress, &block);
    EXPECT_TRUE(calls.empty()) << "progress while the window is hidden is not shown";
    EXPECT_FALSE(progress_.timers.count(P::kProgressTimer));
    page_.OnCacheStatus(ZyRCache::kLoadStarted, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"caption Loading cache", "range 0..100", "pos 0", "marquee on",
                                               "show", "pump"}));
    calls.clear();
    // 30 ms after the window opened at 5000, the report is held back, but the 1000 ms timer is
    // armed.
    now += 30;
    page_.OnCacheStatus(ZyRCache::kProgress, &block);
    EXPECT_TRUE(calls.empty()) << "30 ms after the last update";
    EXPECT_EQ(progress_.timers[P::kProgressTimer], 1000);
    // At 5051, 51 ms after the last update, the status block is drawn: caption again, marquee off,
    // the text unchanged with its percent sign and markup, range 0..120 from total, and position
    // 30 from count.
    now += 21;
    page_.OnCacheStatus(ZyRCache::kProgress, &block);
    EXPECT_EQ(calls, (std::vector<std::string>{"caption Loading cache", "marquee off", "status " + block.text,
                                               "range 0..120", "pos 30", "pump"}));

    // A second without a report closes it; a new load opens it again; the end of the scan
    // closes it for good.
    calls.clear();
    // The timer firing means a second passed with no report, so the window hides and the timer is
    // killed.
    page_.OnTimer(P::kProgressTimer);
    EXPECT_EQ(calls, std::vector<std::string>{"hide"});
    EXPECT_FALSE(progress_.timers.count(P::kProgressTimer));
    now += 100;
    page_.OnCacheStatus(ZyRCache::kLoadStarted, nullptr);
    EXPECT_TRUE(progress_.window.shown);
    page_.OnCacheStatus(ZyRCache::kProgress, &block);
    // The end of the scan hides the window and kills the timer.
    page_.OnCacheStatus(ZyRCache::kReady, nullptr);
    EXPECT_FALSE(progress_.window.shown);
    EXPECT_FALSE(progress_.timers.count(P::kProgressTimer));
    calls.clear();
    now += 100;
    // Once the first scan has ended, a new load start draws nothing at all.
    page_.OnCacheStatus(ZyRCache::kLoadStarted, nullptr);
    EXPECT_TRUE(calls.empty()) << "a load after the first scan runs without the window";
}
