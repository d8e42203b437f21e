// The transfer thread: verified moves from the local buffer, recovery of unfinished
// recordings, and the cases where nothing may move.
#include "recorder/TransferFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "common/QVLogger.h"
#include "common/tests/support/ToolRun.h"
#include "recorder/FileCrc32.h"
#include "recorder/RecordingFile.h"
#include "recorder/Settings.h"
#include "recorder/TransferCopy.h"
#include "recorder/tests/TransferSupport.h"
#include "tests/support/LoggerCapture.h"

using namespace transfertest;
namespace fs = std::filesystem;

namespace {

CSettings& S()
{
    return *Singleton<CSettings>::Instance();
}

class Transfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(calls_);
        fs::create_directories(buffer_);
        Use(calls_, buffer_);
        S().Set(Setting::SaveAsWav, 0);
        S().Set(Setting::Compress, 1);
        transfer_.SetClient(client_);
    }
    void TearDown() override { Use(tree_ / "calls", ""); }
    static void Use(const fs::path& path, const fs::path& buffer)
    {
        S().SetPath(path.string() + "/");
        S().SetLocalBuffer(buffer.empty() ? "" : buffer.string() + "/");
    }
    static std::vector<std::string> Names(const fs::path& folder)
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempTree tree_;
    fs::path calls_ = tree_ / "calls";
    fs::path buffer_ = tree_ / "buffer";
    std::shared_ptr<Client> client_ = std::make_shared<Client>();
    CTransferFiles transfer_;
};

} // namespace

TEST(FileCrc32, KnownValuesAndPythonOnALargeFile)
{
    TempTree t;
    struct Case
    {
        std::string content;
        uint32_t crc;
    } cases[] = {{"", 0}, {"123456789", 0xCBF43926u}, {"a", 0xE8B7BE43u}};
    for (const Case& c : cases) {
        TempTree::WriteAll(t / "f", c.content);
        const FileCrcResult r = FileCrc32((t / "f").string());
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.crc, c.crc) << c.content;
    }
    EXPECT_EQ(FileCrc32((t / "none").string()).error, 2);
    // Over two read chunks and a bit, against python's zlib.
    std::string big(2 * 1048576 + 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    TempTree::WriteAll(t / "big", big);
    std::string out;
    if (tooltest::RunTool(
            "python3 -c 'import zlib,sys; print(zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                (t / "big").string(),
            &out) != 0)
        GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(FileCrc32((t / "big").string()).crc, std::stoul(out));
}

TEST_F(Transfer, BufferMovesByteIdenticalHeldFilesStayDifferentNamesareKept)
{
    const std::string a = Recording(49, 3300), b = Recording(6, 16000), empty;
    TempTree::WriteAll(buffer_ / "a.zyr", a);
    TempTree::WriteAll(buffer_ / "b.zyr", b);
    TempTree::WriteAll(buffer_ / "empty.ZYR", empty);
    TempTree::WriteAll(buffer_ / "cut.zyr", a.substr(0, 700)); // truncated: moved as it is
    TempTree::WriteAll(buffer_ / "held.zyr", a);
    TempTree::WriteAll(buffer_ / "other.wav", "not a recording");
    TempTree::WriteAll(calls_ / "b.zyr", "a different recording of the same name");
    TempTree::WriteAll(calls_ / "a.zyr", a); // an earlier pass cut short after its rename
    RecordingHold dialog;
    ASSERT_EQ(dialog.Take((buffer_ / "held.zyr").string()), 0);

    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(Names(buffer_), (std::vector<std::string>{"held.zyr", "other.wav"}));
    EXPECT_EQ(Names(calls_), (std::vector<std::string>{"a.zyr", "b-1.zyr", "b.zyr", "cut.zyr", "empty.ZYR"}));
    EXPECT_EQ(TempTree::ReadAll(calls_ / "a.zyr"), a);
    EXPECT_EQ(TempTree::ReadAll(calls_ / "b-1.zyr"), b);
    EXPECT_EQ(TempTree::ReadAll(calls_ / "b.zyr"), "a different recording of the same name");
    EXPECT_EQ(TempTree::ReadAll(calls_ / "cut.zyr"), a.substr(0, 700));
    EXPECT_EQ(TempTree::ReadAll(calls_ / "empty.ZYR"), "");
    EXPECT_EQ(client_->Saved().size(), 4u);
    EXPECT_EQ(client_->Errors(), 0);

    dialog.Release();
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(Names(buffer_), (std::vector<std::string>{"other.wav"}));
    EXPECT_EQ(TempTree::ReadAll(calls_ / "held.zyr"), a);
}

TEST_F(Transfer, NothingMovesWithoutABufferOrIntoItself)
{
    TempTree::WriteAll(calls_ / "x.zyr", Recording(49, 330));
    Use(calls_, "");
    client_->last = (calls_ / "x.zyr").string();
    ASSERT_TRUE(RunPass(transfer_));
    ASSERT_TRUE(RunPass(transfer_));
    // The kept recording is announced where it lies, once.
    EXPECT_EQ(client_->Saved(), std::vector<std::string>{client_->last});
    EXPECT_EQ(Names(calls_), std::vector<std::string>{"x.zyr"});

    Use(calls_, calls_.string() + "/./");
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(Names(calls_), std::vector<std::string>{"x.zyr"});
    EXPECT_EQ(client_->Saved().size(), 1u);
}

// Several calls may be kept while one pass runs: without a buffer each is announced where it
// lies, once; the last file (a call kept through the after-call prompt) follows.
TEST_F(Transfer, EveryCallKeptWithoutABufferIsAnnouncedOnce)
{
    Use(calls_, "");
    const std::string a = (calls_ / "a.zyr").string(), b = (calls_ / "b.zyr").string(),
                      c = (calls_ / "c.zyr").string(), d = (calls_ / "d.zyr").string();
    client_->Keep({a, b, c});
    client_->last = c;
    ASSERT_TRUE(RunPass(transfer_));
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(client_->Saved(), (std::vector<std::string>{a, b, c}));
    client_->last = d;
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(client_->Saved(), (std::vector<std::string>{a, b, c, d}));

    // With a buffer the moves announce the files: the list is only emptied.
    Use(calls_, buffer_);
    client_->Keep({b});
    ASSERT_TRUE(RunPass(transfer_));
    Use(calls_, "");
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(client_->Saved().size(), 4u);
}

namespace {
// Holds the first pass inside its announcement until the test lets it go.
class HoldingClient : public Client
{
public:
    std::string LastFile() override
    {
        std::unique_lock<std::mutex> g(holdLock_);
        const std::string now = last; // what was last when the pass asked
        if (calls_++ == 0) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait_for(g, std::chrono::seconds(10), [this] { return released_; });
        }
        return now;
    }
    void SetLast(const std::string& path)
    {
        std::lock_guard<std::mutex> g(holdLock_);
        last = path;
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> g(holdLock_);
        return changed_.wait_for(g, std::chrono::seconds(10), [this] { return entered_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(holdLock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex holdLock_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool entered_ = false, released_ = false;
};
} // namespace

// A call kept while a pass runs asks for the pass again, so it is not left waiting for the
// next call; further starts during that pass make only one more.
TEST_F(Transfer, AStartDuringAPassRunsItOnceMore)
{
    Use(calls_, "");
    auto client = std::make_shared<HoldingClient>();
    transfer_.SetClient(client);
    const std::string x = (calls_ / "x.zyr").string(), y = (calls_ / "y.zyr").string();
    client->last = x;
    transfer_.StartPass();
    ASSERT_TRUE(client->WaitEntered());
    client->SetLast(y); // as the engine does: the last file, then the kept list
    client->Keep({y});
    transfer_.StartPass();
    transfer_.StartPass();
    client->Release();
    for (int i = 0; i < 2000 && transfer_.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(transfer_.IsRunning());
    // The held pass announced x, the second one y.
    EXPECT_EQ(client->Saved(), (std::vector<std::string>{x, y}));
    transfer_.StopPass();
}

TEST_F(Transfer, FolderWithTheRecordingExtensionIsReportedAtEveryPass)
{
    fs::create_directories(buffer_ / "odd.zyr");
    ASSERT_TRUE(RunPass(transfer_));
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(client_->Errors(), 2);
    EXPECT_TRUE(fs::is_directory(buffer_ / "odd.zyr"));
}

TEST_F(Transfer, LinksAndFifosAreNotFollowed)
{
    TempTree::WriteAll(tree_ / "elsewhere.zyr", Recording(49, 330));
    fs::create_symlink(tree_ / "elsewhere.zyr", buffer_ / "link.zyr");
    ASSERT_EQ(mkfifo((buffer_ / "pipe.zyr").c_str(), 0600), 0);
    ASSERT_TRUE(RunPass(transfer_)); // a FIFO opened for reading would block the pass
    EXPECT_TRUE(Names(calls_).empty());
    EXPECT_TRUE(fs::exists(tree_ / "elsewhere.zyr"));
}

TEST_F(Transfer, OrphanIsRecoveredWithDurationAndWarning)
{
    // A GSM recording of 100 frames whose header was never completed.
    TempTree::WriteAll(buffer_ / "op-2026-Dec-13-06.50.15.zyr.tmp", Recording(49, 3300, 0, "said hello"));
    TempTree::WriteAll(buffer_ / "alaw.zyr.tmp", Recording(6, 20000, 0));
    TempTree::WriteAll(buffer_ / "timed.zyr.tmp", Recording(49, 3300, 7));
    TempTree::WriteAll(buffer_ / "current.zyr.tmp", Recording(49, 330));
    client_->current = (buffer_ / "current.zyr.tmp").string();
    RecordingFile writer; // a writer's open file (the room recorder's, say) is left alone
    ASSERT_EQ(writer.Create((buffer_ / "live.zyr.tmp").string()), 0);

    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(Names(buffer_), (std::vector<std::string>{"current.zyr.tmp", "live.zyr.tmp"}));
    EXPECT_EQ(Names(calls_),
              (std::vector<std::string>{"alaw.zyr", "op-2026-Dec-13-06.50.15.zyr", "timed.zyr"}));
    const LegacyHeader h = HeaderOf(calls_ / "op-2026-Dec-13-06.50.15.zyr");
    EXPECT_EQ(h.duration, 2);
    EXPECT_EQ(LegacyHeader::Text(h.comment),
              "said helloWARNING: This call was recovered from an incomplete or temporary file.\r\n"
              "This usually occurs when the PC is shutdown, so this call may be incomplete.");
    EXPECT_EQ(LegacyHeader::Text(h.callerId), "5551234");
    EXPECT_EQ(HeaderOf(calls_ / "alaw.zyr").duration, 2); // 20000 bytes, one sample each
    EXPECT_EQ(HeaderOf(calls_ / "timed.zyr").duration, 7);
    // The audio is untouched.
    EXPECT_EQ(TempTree::ReadAll(calls_ / "timed.zyr").substr(1440), Recording(49, 3300).substr(1440));
    EXPECT_EQ(client_->Saved().size(), 3u);
}

TEST_F(Transfer, RecoveryKeepsTheCommentWithinItsField)
{
    TempTree::WriteAll(calls_ / "long.zyr.tmp", Recording(49, 330, 0, std::string(1000, 'c')));
    Use(calls_, "");
    ASSERT_TRUE(RunPass(transfer_));
    const std::string comment = LegacyHeader::Text(HeaderOf(calls_ / "long.zyr").comment);
    EXPECT_EQ(comment.size(), 1023u);
    EXPECT_EQ(comment.substr(1000, 9), "WARNING: ");
}

// A recovery killed while it copied leaves a hidden partial copy in the recordings folder:
// the next pass removes it, with or without a local buffer; one that is held stays.
TEST_F(Transfer, StaleCopiesOfAKilledRecoveryAreRemovedWithoutABuffer)
{
    for (bool withBuffer : {false, true}) {
        SCOPED_TRACE(withBuffer ? "local buffer" : "no local buffer");
        Use(calls_, withBuffer ? buffer_ : fs::path());
        TempTree::WriteAll(calls_ / "kept.zyr", Recording(49, 330));
        TempTree::WriteAll(calls_ / ".x.zyr.zyrcopy-Ab12Cd", Recording(49, 330).substr(0, 500));
        TempTree::WriteAll(calls_ / ".y.zyr.zyrcopy-Ef34Gh", "held by a pass of another recorder");
        RecordingHold other;
        ASSERT_EQ(other.Take((calls_ / ".y.zyr.zyrcopy-Ef34Gh").string()), 0);
        ASSERT_TRUE(RunPass(transfer_));
        EXPECT_EQ(Names(calls_), (std::vector<std::string>{".y.zyr.zyrcopy-Ef34Gh", "kept.zyr"}));
        other.Release();
        fs::remove(calls_ / ".y.zyr.zyrcopy-Ef34Gh");
    }
}

// The recordings folder gone beside a local buffer (deleted, or renamed, while the recorder
// runs): a move, a WAV conversion and an orphan's recovery each make it again and place the
// recording there. One that cannot be made ends the step with a transfer error, the files
// staying in the buffer.
TEST_F(Transfer, ARecordingsFolderThatIsGoneIsMadeAgainForEveryWayIn)
{
    struct Case
    {
        const char* name;
        const char* file;   // in the buffer
        int wav;            // SaveAsWav
        const char* placed; // in the recordings folder afterwards
    };
    const Case cases[] = {
        {"move", "a.zyr", 0, "a.zyr"},
        {"conversion", "a.zyr", 1, "a.wav"},
        {"recovery", "a.zyr.tmp", 0, "a.zyr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S().Set(Setting::SaveAsWav, c.wav);
        const fs::path gone = tree_ / c.name / "deep/calls";
        Use(gone, buffer_);
        TempTree::WriteAll(buffer_ / c.file, Recording(49, 3300));
        ASSERT_TRUE(RunPass(transfer_));
        EXPECT_EQ(Names(gone), std::vector<std::string>{c.placed});
        EXPECT_TRUE(Names(buffer_).empty());
        EXPECT_EQ(client_->Errors(), 0);

        // A file stands where the folder would be made.
        TempTree::WriteAll(tree_ / c.name / "a-file", "");
        Use(tree_ / c.name / "a-file/calls", buffer_);
        TempTree::WriteAll(buffer_ / c.file, Recording(49, 3300));
        ASSERT_TRUE(RunPass(transfer_));
        EXPECT_EQ(Names(buffer_), std::vector<std::string>{c.file}) << "it stays in the buffer";
        EXPECT_EQ(client_->Errors(), 1);
        fs::remove(buffer_ / c.file);
        client_ = std::make_shared<Client>();
        transfer_.SetClient(client_);
    }
}

TEST_F(Transfer, ConvertsToWavWithTheCompressionsCodec)
{
    S().Set(Setting::SaveAsWav, 1);
    TempTree::WriteAll(buffer_ / "g.zyr", Recording(49, 3300));
    TempTree::WriteAll(buffer_ / "bad.zyr", Recording(99, 3300)); // no codec: stays
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(Names(buffer_), std::vector<std::string>{"bad.zyr"});
    EXPECT_EQ(Names(calls_), std::vector<std::string>{"g.wav"});
    EXPECT_EQ(TempTree::ReadAll(calls_ / "g.wav").substr(20, 2), std::string("\x31\x00", 2));

    // Without a buffer the recordings folder is converted in place; IMA when not compressed.
    S().Set(Setting::Compress, 0);
    Use(calls_, "");
    TempTree::WriteAll(calls_ / "h.zyr", Recording(6, 8000));
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(Names(calls_), (std::vector<std::string>{"g.wav", "h.wav"}));
    EXPECT_EQ(TempTree::ReadAll(calls_ / "h.wav").substr(20, 2), std::string("\x11\x00", 2));
    EXPECT_EQ(client_->Saved().size(), 2u);
}

// A recovered recording without audio cannot become a WAV file: it is tried once and said
// once, not at every pass (every kept call starts one), and tried again once it changes.
TEST_F(Transfer, AnEmptyRecoveredRecordingIsConvertedOnceNotAtEveryPass)
{
    LoggerCapture log(AppLog());
    S().Set(Setting::SaveAsWav, 1);
    Use(calls_, "");
    TempTree::WriteAll(calls_ / "empty.zyr.tmp", Recording(49, 0));
    for (int pass = 0; pass < 4; ++pass)
        ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(Names(calls_), std::vector<std::string>{"empty.zyr"}) << "recovered, and kept as it is";
    EXPECT_EQ(log.Count("TransferFiles - Error converting file"), 1) << log.Text();
    EXPECT_EQ(log.Count("contains no wave data"), 1);

    // Audio written into it later (a repair, a copy put back): converted at the next pass.
    TempTree::WriteAll(calls_ / "empty.zyr",
                       TempTree::ReadAll(calls_ / "empty.zyr") + Recording(49, 3300).substr(1440));
    ASSERT_TRUE(RunPass(transfer_));
    EXPECT_EQ(Names(calls_), std::vector<std::string>{"empty.wav"});
    EXPECT_EQ(log.Count("TransferFiles - Error converting file"), 1);
}

// Failures in a child, said on its standard error; the exit code counts them.
struct ChildChecks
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

// The recordings folder fills up during a call: the first failed copy ends the step, every
// source stays, no partial copy is left, and the log names the file and the reason.
TEST_F(Transfer, FullDiskEndsTheStepAndKeepsEverySource_AndTheLogSaysWhichAndWhy)
{
    const int code = OnTinyDisk(calls_, "64k", [this] {
        ChildChecks check;
        LoggerCapture log(AppLog());
        TempTree::WriteAll(buffer_ / "big.zyr", Recording(49, 200000));
        TempTree::WriteAll(buffer_ / "big2.zyr", Recording(49, 200000));
        check(RunPass(transfer_), "the pass ends");
        check(client_->Errors() == 1, "the first failure ends the step");
        check(Names(buffer_) == std::vector<std::string>{"big.zyr", "big2.zyr"}, "every source stays");
        check(Names(calls_).empty(), "no partial copy is left");
        check(log.Count("TransferFiles - Cannot move ") == 1 &&
                  log.Has("Cannot move " + (buffer_ / "big.zyr").string() + " to " +
                          (calls_ / "big.zyr").string() + ": No space left on device."),
              "the log names the file and the reason:\n" + log.Text());
        return check.failed;
    });
    if (code == kNoTinyDisk)
        GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor a user namespace; as root, a chroot)";
    EXPECT_EQ(code, 0) << "see the failed checks above";
}

// A recording whose name holds a line break (CR or LF) that does not fit the recordings folder:
// the failed move is said in one log line, the name's breaks shown as \\r and \\n.
TEST_F(Transfer, AFailedMoveOfANameWithALineBreakIsSaidInOneLine)
{
    const int code = OnTinyDisk(calls_, "64k", [this] {
        ChildChecks check;
        LoggerCapture log(AppLog());
        TempTree::WriteAll(buffer_ / "big\ncall\r.zyr", Recording(49, 200000));
        check(RunPass(transfer_), "the pass ends");
        check(client_->Errors() == 1, "the failure is counted");
        check(log.Has("Cannot move " + LogName((buffer_ / "big\ncall\r.zyr").string()) + " to " +
                      LogName((calls_ / "big\ncall\r.zyr").string()) + ": No space left on device."),
              "the log names the file, in one line, and the reason:\n" + log.Text());
        check(log.Text().find("big\n") == std::string::npos && log.Text().find("call\r") == std::string::npos,
              "no log line is broken by the name:\n" + log.Text());
        return check.failed;
    });
    if (code == kNoTinyDisk)
        GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor a user namespace; as root, a chroot)";
    EXPECT_EQ(code, 0) << "see the failed checks above";
}

// The buffered calls move in the order of their names, whatever order their folder lists them
// in: a tmpfs lists the newest file first, ext4 in the order of a hash of the name.
TEST_F(Transfer, BufferedCallsMoveInTheOrderOfTheirNamesWhateverOrderTheFolderListsThem)
{
    const int code = OnTinyDisk(buffer_, "4m", [this] {
        ChildChecks check;
        const std::vector<std::string> names = {"a.zyr", "b.zyr", "c.zyr", "d.zyr"};
        for (const std::string& name : names)
            TempTree::WriteAll(buffer_ / name, Recording(49, 3300));
        check(RunPass(transfer_), "the pass ends");
        std::vector<std::string> moved;
        for (const std::string& path : client_->Saved())
            moved.push_back(fs::path(path).filename().string());
        check(moved == names, "moved in the order of their names");
        return check.failed;
    });
    if (code == kNoTinyDisk)
        GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor a user namespace; as root, a chroot)";
    EXPECT_EQ(code, 0) << "see the failed checks above";
}

// The part of a call that fitted before its folder filled up: without a local buffer the
// orphan gets its final name where it lies, with its header completed, though no byte more
// fits; with a buffer the copy cannot be made, and the log says which file and why.
TEST_F(Transfer, AnOrphanInAFullRecordingsFolderIsRenamedInPlace)
{
    struct Case
    {
        const char* name;
        bool buffered;
    };
    for (const Case c : {Case{"no local buffer", false}, Case{"local buffer", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path source = c.buffered ? buffer_ : calls_;
        const int code = OnTinyDisk(calls_, "64k", [&] {
            ChildChecks check;
            LoggerCapture log(AppLog());
            Use(calls_, c.buffered ? buffer_ : fs::path());
            const std::string orphan = Recording(49, 33000, 0, "part");
            TempTree::WriteAll(source / "part.zyr.tmp", orphan);
            FillUp(calls_);
            check(RunPass(transfer_), "the pass ends");
            if (!c.buffered) {
                check(Names(calls_) == std::vector<std::string>{"filler", "part.zyr"}, "renamed in place");
                const LegacyHeader h = HeaderOf(calls_ / "part.zyr");
                check(h.duration == 20, "its duration is filled in");
                check(LegacyHeader::Text(h.comment).rfind("partWARNING: This call was recovered", 0) == 0,
                      "the recovery warning follows its comment");
                check(TempTree::ReadAll(calls_ / "part.zyr").substr(1440) == orphan.substr(1440),
                      "the audio is untouched");
                check(client_->Saved() == std::vector<std::string>{(calls_ / "part.zyr").string()},
                      "announced");
                check(client_->Errors() == 0, "no transfer error");
            } else {
                check(Names(buffer_) == std::vector<std::string>{"part.zyr.tmp"}, "the orphan stays");
                check(client_->Errors() == 1, "the failure is reported");
                check(log.Has("Cannot recover " + (buffer_ / "part.zyr.tmp").string() + " to " +
                              (calls_ / "part.zyr").string() + ": No space left on device."),
                      "the log names the file and the reason:\n" + log.Text());
            }
            return check.failed;
        });
        if (code == kNoTinyDisk)
            GTEST_SKIP()
                << "no tmpfs can be mounted here (neither root nor a user namespace; as root, a chroot)";
        EXPECT_EQ(code, 0) << "see the failed checks above";
        fs::remove_all(buffer_);
        fs::create_directories(buffer_);
    }
}

TEST(TransferCopy, PlaceFileNeverReplacesADifferentFile)
{
    TempTree t;
    std::string placed;
    TempTree::WriteAll(t / "x.zyr", "old");
    TempTree::WriteAll(t / "x-1.zyr", "older");
    TempTree::WriteAll(t / "tmp1", "new");
    ASSERT_EQ(PlaceFile((t / "tmp1").string(), (t / "x.zyr").string(), placed), 0);
    EXPECT_EQ(placed, (t / "x-2.zyr").string());
    TempTree::WriteAll(t / "tmp2", "older");
    ASSERT_EQ(PlaceFile((t / "tmp2").string(), (t / "x.zyr").string(), placed), 0);
    EXPECT_EQ(placed, (t / "x-1.zyr").string());
    EXPECT_FALSE(fs::exists(t / "tmp2"));
    EXPECT_EQ(TempTree::ReadAll(t / "x.zyr"), "old");
    EXPECT_EQ(TempTree::ReadAll(t / "x-2.zyr"), "new");
}

// An open recording written again into a new file: every byte, from the file's start whatever
// its position, for a file of many copy blocks and a part of one, and one that has lost its
// name; nothing from before is left in the copy.
TEST(TransferCopy, AnOpenRecordingIsCopiedWholeWhateverItsSize)
{
    TempTree t;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{5} << 20) + 12345}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
        RecordingFile from, to;
        ASSERT_EQ(from.Create((t / "from.zyr.tmp").string()), 0);
        ASSERT_TRUE(from.Append({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
        fs::remove(t / "from.zyr.tmp"); // the name gone, as with its folder
        ASSERT_EQ(to.Create((t / "to.zyr.tmp").string()), 0);
        ASSERT_TRUE(from.CopyTo(to));
        EXPECT_EQ(to.Size(), static_cast<int64_t>(size));
        ASSERT_TRUE(to.Close());
        EXPECT_TRUE(TempTree::ReadAll(t / "to.zyr.tmp") == bytes) << "the copy differs";
        fs::remove(t / "to.zyr.tmp");
    }
}
