// Recordings the user may read but not write (their own file of mode 0440, another member's
// 0640 file in the shared folder, a read-only mount, their own writable file in a folder they
// may not write): the Playback page lists them with their dates, plays and exports them, and
// every change says why it cannot be made, before a dialog or an editor takes any text, and
// leaves them as they were. Each case runs in a child process as a user other than root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/QVLogger.h"
#include "common/ZyRFile.h"
#include "player/PlaybackDlg.h"
#include "player/RecordingExport.h"
#include "player/tests/PageFakes.h"
#include "player/tests/PageOnFakes.h"
#include "player/tests/PageRecordings.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ReadOnlyMount.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;
using namespace pagetest;
using P = CPlaybackDlg;

namespace {

// Failures in the child, said on its standard error; the exit code counts them.
struct Checks
{
    int failed = 0;
    void operator()(bool ok, const std::string& what)
    {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what.c_str());
            ++failed;
        }
    }
};

class ReadOnlyPageTest : public PageOnFakes
{
protected:
    void SetUp() override
    {
        SetUpPage();
        fs::create_directories(tree_ / "out");
        for (const auto& r : recs_)
            WriteRec(Path(r.name), r);
        settings_.folders = {folder_};
        // The whole tree belongs to the user the checks run as (the parent may be root).
        ::chmod(tree_.Root().c_str(), 0755);
        otheruser::Give(tree_.Root());
        for (const auto& r : recs_)
            before_.push_back(TempTree::ReadAll(Path(r.name)));
    }
    void TearDown() override
    {
        AppLog().SetCallback(nullptr);
        for (size_t i = 0; i < recs_.size(); ++i)
            EXPECT_TRUE(TempTree::ReadAll(Path(recs_[i].name)) == before_[i])
                << recs_[i].name << " was changed";
    }
    // Asks for the changes of the current recording that need no editor: a bookmark of a
    // stretch of its audio, the important mark, a comment (the dialog marks whether it opened).
    void AskForMarksAndAComment()
    {
        wave_.selection = {8000, 16000};
        page_.OnBookmark();
        page_.OnImportant();
        dialogs_.newComment = "call back";
        dialogs_.shownComment = "(not shown)";
        page_.OnAnnotate();
    }
    std::string Path(const std::string& name) const { return (fs::path(folder_) / name).string(); }
    int Row(const std::string& name) const
    {
        for (size_t i = 0; i < page_.RowCount(); ++i)
            if (page_.Entries()[i]->GetPath() == Path(name))
                return int(i);
        return -1;
    }
    static void ExpectPassed(int code)
    {
        if (code == otheruser::kCannotSwitch) {
            ADD_FAILURE() << "the child could not become another user";
            return;
        }
        EXPECT_EQ(code, 0) << "the child reported failed checks (see its output above)";
    }

    // Everything a user does with the recordings, in the child; each change is refused with
    // the message given.
    int UseRecordings(const char* refusal = P::kReadOnlyError,
                      const char* logged = "is read-only (add bookmark)")
    {
        Checks check;
        page_.OnInitDialog(now_);
        page_.RunQuery(page_.Query()); // the last thirty days
        check(page_.RowCount() == recs_.size(), "both recordings are listed by a dated query");
        for (const auto& r : recs_) {
            const int row = Row(r.name);
            check(row >= 0, r.name + " listed");
            if (row < 0)
                return 1;
            const auto& entry = page_.Entries()[row];
            check(entry->GetState() == ZyRCacheEntry::kLoaded, r.name + " read");
            check(entry->GetTime() == r.time, r.name + " keeps its date");
            check(page_.GetCell(row, 3).text == r.caller, r.name + " shows its caller ID");
        }
        const int row = Row("a.zyr");
        page_.OnSelectionChanged({row}, row);
        check(player_.samples.size() == size_t(recs_[0].audioSeconds) * 8000, "the audio is loaded");
        check(wave_.samples == player_.samples.size(), "the waveform is drawn");
        page_.OnClickedPlay();
        check(player_.state == PagePlayer::kPlaying, "Play plays");
        check(view_.messages.empty(), "Play shows no message");
        check(exportFileToWav(page_.Current(), (tree_ / "out/a.wav").string(), true, nullptr), "export");
        std::error_code ec;
        check(fs::file_size(tree_ / "out/a.wav", ec) > 1000, "the exported file holds the audio");

        AskForMarksAndAComment();
        check(dialogs_.shownComment == "(not shown)", "the comment dialog is refused before it opens");
        check(!page_.OnBeginEdit(row, 3), "the caller ID editor is refused before it opens");
        check(page_.OnValidate(row, 3, "0800 999") == 0, "an in-place edit is refused");
        page_.OnDelete();
        check(fs::exists(Path("a.zyr")) && Row("a.zyr") >= 0, "the recording is not deleted");
        check(view_.messages.size() == 6, "each of the six changes says why it was refused");
        for (const auto& [text, icon] : view_.messages)
            check(text == refusal && icon == PageView::Icon::kWarning, "message: " + text);
        check(log_.find(logged) != std::string::npos, "the log names the cause");
        if (check.failed)
            std::fprintf(stderr, "%s", log_.c_str());
        return check.failed;
    }

    std::string folder_ = (tree_ / "calls").string();
    std::vector<Rec> recs_ = {{"a.zyr", "alice", "5551234", now_ - 3600, 30, 60},
                              {"b.zyr", "bob", "4440000", now_ - 7200, 5, 3}};
    std::vector<std::string> before_;
};

} // namespace

TEST_F(ReadOnlyPageTest, OwnRecordingOfMode0440)
{
    for (const auto& r : recs_)
        ASSERT_EQ(::chmod(Path(r.name).c_str(), 0440), 0);
    ExpectPassed(otheruser::Run([this] { return UseRecordings(); }));
}

TEST_F(ReadOnlyPageTest, AnotherMembersRecordingOfMode0640_InTheSharedFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a recording of another user";
    // As the recorder of another member leaves it: the folder and the group are shared.
    ASSERT_EQ(::chown(folder_.c_str(), 0, otheruser::kId), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 02770), 0);
    for (const auto& r : recs_) {
        ASSERT_EQ(::chown(Path(r.name).c_str(), 0, otheruser::kId), 0);
        ASSERT_EQ(::chmod(Path(r.name).c_str(), 0640), 0);
    }
    ExpectPassed(otheruser::Run([this] { return UseRecordings(); }));
}

// Only the folder is not theirs to write: a change, which may rewrite the file through a new
// one beside it, is refused up front and says so, instead of failing half-way with "File
// status is unknown".
TEST_F(ReadOnlyPageTest, OwnWritableRecordingInAFolderTheUserCannotWrite)
{
    ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
    ExpectPassed(otheruser::Run([this] { return UseRecordings(P::kReadOnlyFolderError); }));
    ::chmod(folder_.c_str(), 0755);
}

// Another account's recording of mode 0666 in a shared folder of mode 1777: the user may
// write the file but not replace it, and a change rewrites it through a new file. Each
// change is refused before its dialog or editor opens, and says why, where it used to open
// the comment dialog and then say "File status is unknown".
TEST_F(ReadOnlyPageTest, AnotherAccountsWritableRecordingInAStickyFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP()
            << "needs root to make a recording of another account (the test runs the page as uid 65534)";
    ASSERT_EQ(::chown(folder_.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
    for (const auto& r : recs_) {
        ASSERT_EQ(::chown(Path(r.name).c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(Path(r.name).c_str(), 0666), 0);
    }
    ExpectPassed(otheruser::Run([this] {
        return UseRecordings(
            P::kOwnerOnlyFolderError,
            "belongs to another user in a folder where only the owner may replace it (add bookmark)");
    }));
}

// A recording another program holds locked (as our programs lock what they write, or with a
// POSIX record lock or flock as other programs do): every change says so before a dialog or
// an editor takes any text, where Annotate used to do nothing at all, a typed caller ID was
// dropped, and a flock was not seen (the comment dialog opened and the file changed).
TEST_F(ReadOnlyPageTest, RecordingAnotherProgramHoldsLocked)
{
    page_.OnInitDialog(now_);
    page_.RunQuery(page_.Query());
    const int row = Row("a.zyr");
    ASSERT_GE(row, 0);
    page_.OnSelectionChanged({row}, row);
    ASSERT_TRUE(page_.Current());
    const std::pair<LockingProcess::Kind, const char*> locks[] = {{LockingProcess::kOfd, "OFD lock"},
                                                                  {LockingProcess::kPosix, "POSIX lock"},
                                                                  {LockingProcess::kFlock, "flock"}};
    for (const auto& [kind, name] : locks) {
        SCOPED_TRACE(name);
        view_.messages.clear();
        log_.clear();
        {
            LockingProcess other(Path("a.zyr"), kind);
            ASSERT_TRUE(other.Locked());
            cache_.ReloadEntry(page_.Current()); // as the catalogue meets it while it is held

            AskForMarksAndAComment();
            EXPECT_EQ(dialogs_.shownComment, "(not shown)") << "the comment dialog opened";
            EXPECT_FALSE(page_.OnBeginEdit(row, 3)) << "the caller ID editor opened";
            EXPECT_EQ(page_.OnValidate(row, 3, "0800 999"), 0);
            ASSERT_EQ(view_.messages.size(), 5u) << "each of the five changes says why it was refused";
            for (const auto& [text, icon] : view_.messages)
                EXPECT_EQ(text, P::kInUseError);
            EXPECT_NE(log_.find("is in use by another program (add comment)"), std::string::npos) << log_;
            EXPECT_EQ(TempTree::ReadAll(Path("a.zyr")), before_[0]) << "the held recording was changed";
        }

        // Once the lock is gone, the comment is taken, and the question left no lock behind:
        // another program takes the recording at once.
        view_.messages.clear();
        page_.OnAnnotate();
        EXPECT_NE(dialogs_.shownComment, "(not shown)");
        EXPECT_TRUE(view_.messages.empty());
        ZyRFile file;
        ASSERT_TRUE(file.Open(Path("a.zyr")));
        EXPECT_EQ(file.GetHeaderString("Comment"), "call back");
        file.Close(false);
        before_[0] = TempTree::ReadAll(Path("a.zyr"));
        for (LockingProcess::Kind next :
             {LockingProcess::kOfd, LockingProcess::kPosix, LockingProcess::kFlock})
            EXPECT_TRUE(LockingProcess(Path("a.zyr"), next).Locked()) << "a lock was left after the change";
    }
}

TEST_F(ReadOnlyPageTest, ReadOnlyMount)
{
    // A user namespace makes the mount where the test does not run as root; there the child
    // is that user already.
    const bool root = geteuid() == 0;
    const int code = romount::RunWithReadOnlyFolder(
        folder_, [&] { return root ? otheruser::Run([this] { return UseRecordings(); }) : UseRecordings(); });
    if (code == romount::kCannotMount)
        GTEST_SKIP()
            << "no mount namespace can be made here (neither root nor a user namespace; as root, a chroot)";
    ExpectPassed(code);
}
