#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/SingleInstance.h"

#include "tests/support/TempTree.h"

TEST(Folders, OverridesPointIntoTheTemporaryTree)
{
    TempTree t;
    EXPECT_EQ(platform::UserAppDataFolder(), t / "home/.config");
    EXPECT_EQ(platform::LocalAppDataFolder(), t / "home/.local/share");
    EXPECT_EQ(platform::CommonAppDataFolder(), t / "common");
    EXPECT_EQ(platform::DocumentsFolder(), t / "home/Documents");
    EXPECT_EQ(platform::RuntimeFolder(), t / "run");
}

TEST(Folders, DocumentsFolderComesFromUserDirsWhenNotOverridden)
{
    TempTree t;
    unsetenv("XDG_DOCUMENTS_DIR");
    TempTree::WriteAll(t / "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(platform::DocumentsFolder(), t / "home/Dokumente");
}

TEST(Folders, ShellFolderTypesOutsideTheTableHaveNone)
{
    TempTree t;
    for (int type = 0; type <= 15; ++type)
        EXPECT_TRUE(platform::ShellFolder(type).has_value()) << type;
    EXPECT_FALSE(platform::ShellFolder(16).has_value());
    EXPECT_FALSE(platform::ShellFolder(-1).has_value());
    EXPECT_EQ(*platform::ShellFolder(1), t / "common");
    EXPECT_EQ(*platform::ShellFolder(7), t / "home/Documents");
}

TEST(Folders, RuntimeFolderFallbackIsPrivate)
{
    TempTree t;
    unsetenv("XDG_RUNTIME_DIR");
    auto dir = platform::RuntimeFolder();
    ASSERT_FALSE(dir.empty());
    struct stat st
    {
    };
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

namespace {

// Runs `check` in a child process as a user id of its own whose /tmp/zyr-<uid> another
// user (root) made first, with XDG_RUNTIME_DIR unset; the child's exit code is the result.
int AsSquattedUser(mode_t squatMode, const std::function<int()>& check)
{
    const uid_t uid = 0x7ff00000u + static_cast<uid_t>(getpid() & 0xfffff);
    const std::string squatted = "/tmp/zyr-" + std::to_string(uid);
    rmdir(squatted.c_str());
    if (mkdir(squatted.c_str(), squatMode) != 0)
        return 100;
    chmod(squatted.c_str(), squatMode);
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("XDG_RUNTIME_DIR");
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(101);
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    rmdir(squatted.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

} // namespace

// Another user who makes /tmp/zyr-<uid> first gets no say over it: it is refused, and the
// reason names the folder and its owner.
TEST(Folders, SquattedRuntimeFolderIsRefusedWithTheReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder as another user";
    TempTree t;
    const int code = AsSquattedUser(0777, [] {
        std::string why;
        if (!platform::RuntimeFolder(&why).empty())
            return 1;
        if (why.find("belongs to another user (uid 0)") == std::string::npos ||
            why.find("/tmp/zyr-") == std::string::npos)
            return 2;
        platform::SingleInstance instance("ZyRTest");
        if (instance.Acquire() || instance.Problem() != why)
            return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(Folders, SingleInstanceThatOnlyMeetsAnotherInstanceHasNoProblem)
{
    TempTree t;
    platform::SingleInstance first("ZyRTest"), second("ZyRTest");
    ASSERT_TRUE(first.Acquire());
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.Problem().empty()) << second.Problem();
}
