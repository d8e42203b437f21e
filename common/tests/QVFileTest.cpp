// The locked file under the recordings.
#include <gtest/gtest.h>

#include "common/QVFile.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/QVFileReplacement.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TempTree.h"

namespace {

// Each test gets a fresh temporary tree; Path joins a file name under its root.
class QVFileTest : public ::testing::Test
{
protected:
    std::string Path(const std::string& n) const { return (tree_.Root() / n).string(); }
    TempTree tree_;
};

// Passes only when f throws QVFile::Exception with exactly this text; other exception types escape
// and fail the test.
void ExpectText(const std::function<void()>& f, const char* text)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const QVFile::Exception& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

} // namespace

TEST_F(QVFileTest, ClosedFileNamesEveryOperation)
{
    QVFile f;
    char b[4];
    // Each message names the operation and then the reason, even for a zero-length call.
    ExpectText([&] { f.Read(b, 0); }, "Read - File is not opened");
    ExpectText([&] { f.Write(b, 0); }, "Write - File is not opened");
    ExpectText([&] { f.Seek(0, QVFile::kBegin); }, "Seek - File is not opened");
    ExpectText([&] { f.GetPos(); }, "GetPos - File is not opened");
    ExpectText([&] { f.GetFileSize(); }, "GetFileSize - File is not opened");
    ExpectText([&] { f.SetEOF(); }, "SetEOF - File is not opened");
    ExpectText([&] { f.SetFileTime(1); }, "SetFileTime - File is not opened");
    // Opening a missing file reports the open failure, not "not opened".
    ExpectText([&] { f.OpenExisting(Path("missing")); }, "OpenExisting - CreateFile error");
    // Closing a file that was never opened is allowed, twice, and the path stays empty.
    f.Close();
    f.Close();
    EXPECT_EQ(f.GetPath(), "");
}

TEST_F(QVFileTest, ReadWriteSeekAndEnd)
{
    TempTree::WriteAll(tree_.Root() / "f.bin", "0123456789");
    QVFile f;
    f.OpenExisting(Path("f.bin"));
    // The same object cannot open a second file while one is open.
    ExpectText([&] { f.OpenExisting(Path("f.bin")); }, "OpenExisting - File is already opened");
    char b[20] = {};
    EXPECT_EQ(f.Read(b, 0), 0u);
    // Three bytes back from the end of ten puts the position at 7, so three bytes are read and
    // then none.
    f.Seek(-3, QVFile::kEnd);
    EXPECT_EQ(f.Read(b, 20), 3u);
    EXPECT_EQ(f.Read(b, 20), 0u);
    f.Seek(2, QVFile::kBegin);
    f.Write("ab", 2);
    // After "ab" is written at offset 2 the position is 4, so SetEOF cuts the file to "01ab".
    f.SetEOF();
    EXPECT_EQ(f.GetFileSize(), 4);
    f.Seek(1, QVFile::kBegin);
    // SetEOF with a size extends the file to 8 bytes without moving the position from 1.
    f.SetEOF(8);
    EXPECT_EQ(f.GetPos(), 1);
    EXPECT_EQ(f.GetFileSize(), 8);
    // 86400 seconds after the epoch is read back as the creation time.
    f.SetFileTime(86400);
    EXPECT_EQ(GetFileCreationTime(Path("f.bin")), 86400);
}

TEST_F(QVFileTest, NoSecondOpenerAndNoSpecialFiles)
{
    TempTree::WriteAll(tree_.Root() / "f.bin", "x");
    QVFile a, b;
    a.OpenExisting(Path("f.bin"));
    // A second opener is refused while the first holds the file, and a directory is refused as
    // well.
    ExpectText([&] { b.OpenExisting(Path("f.bin")); }, "OpenExisting - CreateFile error");
    ExpectText([&] { b.OpenExisting(tree_.Root().string()); }, "OpenExisting - CreateFile error");
}

TEST_F(QVFileTest, ReplacementTakesThePlaceWholeOrNotAtAll)
{
    TempTree::WriteAll(tree_.Root() / "f.bin", "old");
    QVFile f;
    f.OpenExisting(Path("f.bin"));
    f.SetFileTime(1234);
    {
        // A replacement destroyed without Commit leaves the original untouched.
        QVFileReplacement dropped(f);
        dropped.Write("never", 5);
    }
    EXPECT_EQ(TempTree::ReadAll(tree_.Root() / "f.bin"), "old");
    QVFileReplacement r(f);
    r.Write("new ", 4);
    // Five bytes from offset 0 of the 3-byte original give "old" and two zeros, making "new
    // old\0\0", 9 bytes.
    r.CopyFrom(f, 0, 5); // past the end: zeros
    r.Commit(f);
    EXPECT_EQ(TempTree::ReadAll(tree_.Root() / "f.bin"), std::string("new old\0\0", 9));
    EXPECT_EQ(f.GetFileSize(), 9);
    // Commit keeps the time set on the original before the replacement was made.
    EXPECT_EQ(GetFileCreationTime(Path("f.bin")), 1234);
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tree_.Root()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

TEST_F(QVFileTest, FileTheUserMayNotWrite_IsOpenedForReadingOnly_UnderASharedLock)
{
    TempTree::WriteAll(tree_.Root() / "ro.bin", "recorded");
    TempTree::WriteAll(tree_.Root() / "held.bin", "recorded");
    ::chmod(tree_.Root().c_str(), 0755);
    otheruser::Give(tree_.Root());
    // Another opener holds held.bin exclusively (the child inherits its descriptor only); it
    // opened the file before the file became read-only, as a test run by its owner must.
    const int holder = ::open(Path("held.bin").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // Mode 0440 takes away write permission from everyone, so the child can only read.
    ASSERT_EQ(::chmod(Path("ro.bin").c_str(), 0440), 0);
    ASSERT_EQ(::chmod(Path("held.bin").c_str(), 0440), 0);
    struct flock exclusive = {};
    exclusive.l_type = F_WRLCK;
    // With l_start and l_len zero the write lock covers the whole file and belongs to the open
    // file description, which the child's open must see as conflicting.
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &exclusive), 0);
    // The checks run in a child under another user and count failures instead of asserting; the
    // count comes back as the result compared below.
    const int code = otheruser::Run([this] {
        int failed = 0;
        auto check = [&](bool ok, const char* what) {
            if (!ok)
                std::fprintf(stderr, "failed: %s\n", what);
            failed += !ok;
        };
        // True only when f throws QVFile::Exception with exactly this text.
        auto throws = [](const std::function<void()>& f, const char* text) {
            try {
                f();
            } catch (const QVFile::Exception& e) {
                return std::string(e.what()) == text;
            }
            return false;
        };
        QVFile a, b, c;
        a.OpenExisting(Path("ro.bin"));
        check(a.IsReadOnly(), "opened for reading only");
        char buf[16] = {};
        check(a.Read(buf, sizeof buf) == 8 && std::string(buf) == "recorded", "read");
        check(throws([&] { a.Write("x", 1); }, "Write - WriteFile error"), "write refused");
        check(throws([&] { a.SetEOF(2); }, "SetEOF - SetEndOfFile error"), "truncation refused");
        check(throws([&] { a.SetFileTime(1); }, "SetFileTime - SetFileTime error"), "time refused");
        // Making a replacement of a file opened only for reading fails with a write error.
        check(throws([&] { QVFileReplacement r(a); }, "Write - WriteFile error"), "no replacement");
        b.OpenExisting(Path("ro.bin"));
        // Two readers can hold the file at once.
        check(b.IsReadOnly(), "a second reader shares the lock");
        // The exclusive lock taken above keeps out even a reader.
        check(throws([&] { c.OpenExisting(Path("held.bin")); }, "OpenExisting - CreateFile error"),
              "no reading while another holds the file exclusively");
        a.Close();
        // After Close the file no longer counts as read-only.
        check(!a.IsReadOnly(), "closed: no longer read-only");
        return failed;
    });
    ::close(holder);
    EXPECT_EQ(code, 0) << "the child reported failed checks (see its output above)";
    // Nothing the child tried changed the file's contents.
    EXPECT_EQ(TempTree::ReadAll(tree_.Root() / "ro.bin"), "recorded");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(tree_.Root()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 2) << "no temporary file is left beside them";
}
