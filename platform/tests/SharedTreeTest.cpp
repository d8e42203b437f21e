// Inside the machine-wide tree every member of the owning group writes what another member
// made: folders come out 2770 and group-readable files group-writable, whatever the umask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

// Takes the mode from lstat, so a symlink is not followed, and keeps 07777, so the setgid bit
// shows (02770, not 0770). A path lstat cannot reach gives 0, which fails every expected mode.
unsigned ModeOf(const fs::path& p)
{
    struct stat st
    {
    };
    return ::lstat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

// Sets the umask for the scope and restores the earlier one on destruction. The umask is per
// process, so it holds for every thread while the scope lives.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

} // namespace

TEST(SharedTree, FoldersMadeInsideAre2770AndOutsideFollowTheUmask)
{
    // Each umask must leave the shared folders at 02770. A folder outside the tree gets 0777 less
    // the mask: 022 gives 0755, 077 gives 0700, and 0 gives 0777.
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        TempTree t;
        UmaskScope scope(mask);
        ASSERT_TRUE(platform::CreateFolders(t / "common/Quorvane/Zy Recorder/Log"));
        EXPECT_EQ(ModeOf(t / "common/Quorvane"), 02770u) << mask;
        EXPECT_EQ(ModeOf(t / "common/Quorvane/Zy Recorder"), 02770u) << mask;
        EXPECT_EQ(ModeOf(t / "common/Quorvane/Zy Recorder/Log"), 02770u) << mask;
        ASSERT_TRUE(platform::CreateFolders(t / "home/elsewhere"));
        EXPECT_EQ(ModeOf(t / "home/elsewhere"), 0777u & ~unsigned(mask)) << mask;
    }
}

TEST(SharedTree, FolderThatExistsKeepsItsMode)
{
    TempTree t;
    fs::create_directories(t / "common/Quorvane/Log");
    ::chmod((t / "common/Quorvane/Log").c_str(), 0750);
    ASSERT_TRUE(platform::CreateFolders(t / "common/Quorvane/Log"));
    EXPECT_EQ(ModeOf(t / "common/Quorvane/Log"), 0750u);
}

TEST(SharedTree, FileModesTable)
{
    TempTree t;
    struct Case
    {
        const char* path;
        unsigned mode, expected;
    } cases[] = {
        {"common/Quorvane/Log/a.txt", 0640, 0660}, {"common/Quorvane/Log/secret.txt", 0600, 0600},
        {"common/Quorvane", 0644, 0664},           {"common/Quorvane/../Other/a.txt", 0640, 0640},
        {"common/QuorvaneX/a.txt", 0640, 0640},    {"home/a.txt", 0640, 0640},
        {"common/Quorvane/r.txt", 0440, 0440},
    };
    // Group write is added only where the group can already read and the owner can write: 0640
    // becomes 0660, 0600 stays, and read-only 0440 stays. Paths that leave the tree through "..",
    // or that only share its prefix ("QuorvaneX"), count as outside.
    for (const auto& c : cases)
        EXPECT_EQ(platform::SharedFileMode(t / c.path, c.mode), c.expected) << c.path;
}

TEST(SharedTree, OpenCreatingSetsTheModePastTheUmaskOnlyWhenItMakesTheFile)
{
    TempTree t;
    // Umask 077 would strip every group bit, so the expected 0660 from a requested 0640 shows the
    // mode is set past the umask and widened as SharedFileMode widens it.
    UmaskScope scope(077);
    fs::create_directories(t / "common/Quorvane/Log");
    const fs::path made = t / "common/Quorvane/Log/made.txt";
    int fd = platform::OpenCreating(made, O_WRONLY | O_APPEND | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(made), 0660u);
    ::chmod(made.c_str(), 0600);
    fd = platform::OpenCreating(made, O_WRONLY | O_APPEND | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(made), 0600u); // someone else's choice stays
}

TEST(SharedTree, ReadFullyAtReadsTheWholeRangeOrSaysTheFileEndedFirst)
{
    TempTree t;
    const platform::UniqueFd fd(::open((t / "data").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(platform::WriteFullyAt(fd.get(), "0123456789", 10, 0));
    char got[4] = {};
    EXPECT_TRUE(platform::ReadFullyAt(fd.get(), got, 4, 3));
    EXPECT_EQ(std::string(got, 4), "3456");
    errno = 0;
    // The file holds 10 bytes, so 4 bytes at offset 8 can give only 2. The short read is reported
    // as false with errno EIO rather than as a partial count.
    EXPECT_FALSE(platform::ReadFullyAt(fd.get(), got, 4, 8)); // two bytes left
    EXPECT_EQ(errno, EIO);
}

TEST(SharedTree, RegistryFilesAndLockAreGroupWritable)
{
    TempTree t;
    // Umask 022 alone would give 0644 files; the key file and its ".lock" beside it must still
    // come out 0660.
    UmaskScope scope(022);
    auto key = platform::RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\Shared", true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetNumber("DTMFStopKey", 35));
    const fs::path file = platform::RegistryKey::KeyFile("HKEY_LOCAL_MACHINE\\Software\\Shared");
    EXPECT_EQ(ModeOf(file), 0660u);
    EXPECT_EQ(ModeOf(file.string() + ".lock"), 0660u);
    EXPECT_EQ(ModeOf(file.parent_path()), 02770u);
}

// A member who cannot write the lock file (another member made it under an older, tighter
// mode) still stores values: the lock is only ever flocked, never written.
TEST(SharedTree, RegistryLockFileThatCannotBeWrittenStillLocks)
{
    TempTree t;
    auto key = platform::RegistryKey::Open("HKEY_LOCAL_MACHINE\\Software\\Shared", true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetNumber("A", 1));
    const fs::path file = platform::RegistryKey::KeyFile("HKEY_LOCAL_MACHINE\\Software\\Shared");
    ::chmod((file.string() + ".lock").c_str(), 0444);
    // As a non-root owner, 0444 already denies this user write to the lock file, so the set
    // succeeding shows the lock is never opened for writing.
    if (::geteuid() != 0) {
        EXPECT_TRUE(key->SetNumber("DTMFStopKey", 35));
        return;
    }
    // Root writes whatever the mode: the check runs as an unprivileged user instead.
    for (fs::path p = file.parent_path(); p != t.Root().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0777);
    ::chmod(file.c_str(), 0666);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped before the user, since once the user id is dropped the group change
        // would be refused. Exit 3 means the drop failed, and 1 means SetNumber failed.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        ::_exit(key->SetNumber("DTMFStopKey", 35) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
