#include "platform/Folders.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/SingleInstance.h"

#include "tests/support/EnvScope.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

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

TEST(Folders, RuntimeFolderFallbackIsPrivate_UnderTheUsersCacheFolder)
{
    TempTree t;
    unsetenv("XDG_RUNTIME_DIR");
    EnvScope cacheHome("XDG_CACHE_HOME", (t / "home/.cache").string());
    auto dir = platform::RuntimeFolder();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.parent_path(), t / "home/.cache");
    EXPECT_EQ(dir.filename().string().rfind("zyr-runtime-", 0), 0u) << dir;
    struct stat st
    {
    };
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

// Where XDG_RUNTIME_DIR is not set (sudo -u, cron), the account's own runtime folder that the
// login manager makes is the session's; XDG variables holding relative paths count as unset.
TEST(Folders, TheAccountsRunFolderStandsInForAMissingXdgRuntimeDir)
{
    TempTree t;
    const fs::path base = t / "run-user";
    const fs::path own = base / std::to_string(geteuid());
    EnvScope runBase("ZYR_USER_RUNTIME_BASE", base.string());
    EnvScope cacheHome("XDG_CACHE_HOME", (t / "home/.cache").string());
    const fs::path cache = t / "home/.cache";
    struct Case
    {
        const char* name;
        const char* runtimeDir; // nullptr: unset
        int ownMode;            // -1: no such folder
        const char* cacheHome;  // nullptr: the tree's
        fs::path expectedParent;
        bool expectOwn;
        const char* passedOver;
    } cases[] = {
        {"private", nullptr, 0700, nullptr, {}, true, ""},
        {"open to others", nullptr, 0755, nullptr, cache, false, "is open to other users (mode 0755)"},
        {"missing", nullptr, -1, nullptr, cache, false, ""},
        {"relative XDG_RUNTIME_DIR",
         "run",
         0700,
         nullptr,
         {},
         true,
         "XDG_RUNTIME_DIR is not an absolute path (run)"},
        {"relative XDG_CACHE_HOME", nullptr, -1, ".cache", cache, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(base);
        if (c.ownMode >= 0) {
            fs::create_directories(own);
            chmod(own.c_str(), static_cast<mode_t>(c.ownMode));
        }
        c.runtimeDir ? setenv("XDG_RUNTIME_DIR", c.runtimeDir, 1) : unsetenv("XDG_RUNTIME_DIR");
        setenv("XDG_CACHE_HOME", c.cacheHome ? c.cacheHome : cache.c_str(), 1);
        std::string passedOver;
        const fs::path dir = platform::RuntimeFolder(nullptr, &passedOver);
        if (c.expectOwn)
            EXPECT_EQ(dir, own);
        else
            EXPECT_EQ(dir.parent_path(), c.expectedParent) << dir;
        EXPECT_NE(passedOver.find(c.passedOver), std::string::npos) << passedOver;
        // Nothing of the session's folder in the one that outlives it.
        EXPECT_EQ(platform::LastingRuntimeFolder().parent_path(), cache);
    }
}

TEST(Folders, RelativeXdgFoldersCountAsUnset)
{
    TempTree t;
    EnvScope config("XDG_CONFIG_HOME", "relative/config"), data("XDG_DATA_HOME", "relative/data"),
        cache("XDG_CACHE_HOME", "relative/cache"), documents("XDG_DOCUMENTS_DIR", "relative/documents");
    EXPECT_EQ(platform::UserAppDataFolder(), t / "home/.config");
    EXPECT_EQ(platform::LocalAppDataFolder(), t / "home/.local/share");
    EXPECT_EQ(platform::UserCacheFolder(), t / "home/.cache");
    EXPECT_EQ(platform::DocumentsFolder(), t / "home/Documents");
}

namespace {

// Runs `check` in a child process as a user id of its own, with XDG_RUNTIME_DIR unset and a
// cache folder of its own under `tree`, after `squat` (run as root) made what another user
// could make first; the child's exit code is the result.
int AsOtherUser(const TempTree& tree, const std::function<void(uid_t)>& squat,
                const std::function<int()>& check)
{
    const uid_t uid = 0x7ff00000u + static_cast<uid_t>(getpid() & 0xfffff);
    const std::filesystem::path cache = tree / "user-cache";
    std::filesystem::create_directories(cache);
    if (chown(cache.c_str(), uid, uid) != 0 || chmod(tree.Root().c_str(), 0755) != 0)
        return 100;
    squat(uid);
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(101);
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

} // namespace

// Another user who makes /tmp/zyr-<uid> first (where the runtime folder used to be) does not
// keep the user's programs from starting.
TEST(Folders, SquattedTmpFolder_DoesNotBlockTheUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder as another user";
    TempTree t;
    std::string squatted;
    const int code = AsOtherUser(
        t,
        [&](uid_t uid) {
            squatted = "/tmp/zyr-" + std::to_string(uid);
            rmdir(squatted.c_str());
            mkdir(squatted.c_str(), 0700);
        },
        [&] {
            std::string why;
            const auto dir = platform::RuntimeFolder(&why);
            if (dir.empty() || dir.parent_path() != t / "user-cache")
                return 1;
            platform::SingleInstance instance("ZyRTest");
            return instance.Acquire() ? 0 : 2;
        });
    rmdir(squatted.c_str());
    EXPECT_EQ(code, 0);
}

// Starts of an account without a home that come at the same moment, while another user
// squats /tmp/zyr-<uid>: however they meet in making a folder of their own, one of them holds
// the instance and the others find it.
TEST(Folders, StartsAtOnceBesideASquattedTmpFolderHoldOneInstance)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder as another user";
    TempTree t;
    std::string squatted;
    constexpr int kStarts = 6;
    constexpr int kRounds = 20;
    const int code = AsOtherUser(
        t,
        [&](uid_t uid) {
            squatted = "/tmp/zyr-" + std::to_string(uid);
            mkdir(squatted.c_str(), 0700);
        },
        [&]() -> int {
            unsetenv("XDG_CACHE_HOME");
            setenv("HOME", "/nonexistent", 1); // no cache folder: the temporary folder it is
            const std::string spare = fs::path(squatted).filename().string() + "-";
            for (int round = 0; round < kRounds; ++round) {
                int go[2], results[2], release[2];
                if (pipe(go) != 0 || pipe(results) != 0 || pipe(release) != 0)
                    return 90;
                std::vector<pid_t> starts;
                for (int i = 0; i < kStarts; ++i) {
                    const pid_t start = fork();
                    if (start == 0) {
                        char c;
                        close(go[1]);
                        close(release[1]);
                        if (read(go[0], &c, 1) != 0)
                            _exit(91);
                        platform::SingleInstance instance("ZyRTest");
                        const char held = instance.Acquire() ? '1' : '0';
                        if (write(results[1], &held, 1) != 1)
                            _exit(92);
                        while (read(release[0], &c, 1) > 0) {
                        }
                        _exit(0);
                    }
                    starts.push_back(start);
                }
                close(go[0]);
                close(go[1]); // all go at once
                close(results[1]);
                int holders = 0;
                char held;
                for (int i = 0; i < kStarts && read(results[0], &held, 1) == 1; ++i)
                    holders += held == '1';
                close(release[1]);
                for (pid_t start : starts)
                    waitpid(start, nullptr, 0);
                close(results[0]);
                close(release[0]);
                if (holders != 1)
                    return 10 + holders;
                std::error_code ec;
                for (const auto& e : fs::directory_iterator("/tmp", ec))
                    if (e.path().filename().string().rfind(spare, 0) == 0)
                        fs::remove_all(e.path(), ec);
            }
            return 0;
        });
    rmdir(squatted.c_str());
    EXPECT_EQ(code, 0) << "10 + the number of starts that held the instance at once";
}

// Runtime folders that another user made first, in the user's cache folder and in /tmp, are
// passed over with the reason, and the user's programs run in a folder of their own.
TEST(Folders, ForeignRuntimeFoldersArePassedOverWithTheReason)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder as another user";
    TempTree t;
    std::string squatted;
    const int code = AsOtherUser(
        t,
        [&](uid_t uid) {
            char host[256] = {};
            gethostname(host, sizeof host - 1);
            const fs::path foreign = t / "user-cache" / ("zyr-runtime-" + std::string(host));
            mkdir(foreign.c_str(), 0777);
            chmod(foreign.c_str(), 0777);
            squatted = "/tmp/zyr-" + std::to_string(uid);
            mkdir(squatted.c_str(), 0777);
            chmod(squatted.c_str(), 0777);
        },
        [&] {
            std::string why, passedOver;
            const auto dir = platform::RuntimeFolder(&why, &passedOver);
            if (dir.parent_path() != "/tmp" ||
                dir.filename().string().rfind(fs::path(squatted).filename().string() + "-", 0) != 0)
                return 1;
            if (passedOver.find("/user-cache/zyr-runtime-") == std::string::npos ||
                passedOver.find(squatted + " belongs to another user (uid 0)") == std::string::npos)
                return 2;
            platform::SingleInstance instance("ZyRTest");
            if (!instance.Acquire() || instance.PassedOver() != passedOver)
                return 3;
            // The next start finds the same folder.
            return platform::RuntimeFolder() == dir && platform::SingleInstance("ZyRTest").OtherRunning() ? 0
                                                                                                          : 4;
        });
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/tmp", ec))
        if (!squatted.empty() && e.path().string().rfind(squatted, 0) == 0)
            fs::remove_all(e.path(), ec);
    EXPECT_EQ(code, 0);
}

// A runtime folder whose path leaves no room for a socket is passed over: the programs
// would have a lock that no later start could reach.
TEST(Folders, RuntimeFolderTooLongForASocketIsPassedOver)
{
    TempTree t;
    const fs::path longRun = t / std::string(100, 'r');
    fs::create_directories(longRun);
    fs::permissions(longRun, fs::perms::owner_all, fs::perm_options::replace);
    EnvScope runtime("XDG_RUNTIME_DIR", longRun.string());
    EnvScope cacheHome("XDG_CACHE_HOME", (t / "home/.cache").string());
    std::string passedOver;
    const auto dir = platform::RuntimeFolder(nullptr, &passedOver);
    EXPECT_EQ(dir.parent_path(), t / "home/.cache");
    EXPECT_NE(passedOver.find("too long a path for a socket"), std::string::npos) << passedOver;
}

// An instance that cannot open its command socket does not run unreachable: it says why.
TEST(Folders, SingleInstanceWithoutItsCommandSocketRefusesWithTheReason)
{
    TempTree t;
    fs::create_directories(t / "run/ZyRTest.sock/in-the-way");
    platform::SingleInstance instance("ZyRTest");
    EXPECT_FALSE(instance.Acquire());
    EXPECT_NE(instance.Problem().find("cannot listen on " + (t / "run/ZyRTest.sock").string()),
              std::string::npos)
        << instance.Problem();
    EXPECT_FALSE(platform::SingleInstance("ZyRTest").OtherRunning()) << "the lock was kept";
}

TEST(Folders, SingleInstanceThatOnlyMeetsAnotherInstanceHasNoProblem)
{
    TempTree t;
    platform::SingleInstance first("ZyRTest"), second("ZyRTest");
    ASSERT_TRUE(first.Acquire());
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.Problem().empty()) << second.Problem();
}
