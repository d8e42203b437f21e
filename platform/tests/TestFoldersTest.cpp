// Every folder the programs use points into the test's own tree, never the real user's.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/support/EnvScope.h"
#include "tests/support/ShellOutput.h"
#include "tests/support/TempTree.h"

namespace {

// The tree of a process killed as CTest kills a case at its time-out: it had no time to
// remove it.
std::filesystem::path TreeOfAKilledProcess()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        TempTree tree;
        const std::string path = tree.Root().string();
        if (write(fds[1], path.data(), path.size()) == static_cast<ssize_t>(path.size()))
            close(fds[1]);
        for (;;)
            pause();
    }
    close(fds[1]);
    std::string path;
    char buffer[512];
    for (ssize_t n; pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        path.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return path;
}

} // namespace

TEST(TestFolders, EveryFolderPointsIntoOneTestTree)
{
    const char* common = getenv("ZYR_COMMON_APPDATA");
    ASSERT_NE(common, nullptr);
    const std::string root = std::string(common).substr(0, std::string(common).rfind('/'));
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_CACHE_HOME"}) {
        const char* value = getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value).rfind(root + "/", 0), 0u) << name << "=" << value;
    }
}

// A test program started by hand, and each listing of its cases that the build makes, removes
// the temporary tree it made for itself.
TEST(TestFolders, AProgramStartedByHandRemovesItsOwnTree)
{
    TempTree t;
    const std::filesystem::path tmp = t / "tmp";
    std::filesystem::create_directories(tmp);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* args :
         {"--gtest_list_tests", "--gtest_filter=TestFolders.EveryFolderPointsIntoOneTestTree"}) {
        platform::Process p = platform::Process::Spawn(
            "/usr/bin/env", {"-u", "ZYR_TEST_HOME", "TMPDIR=" + tmp.string(), self, args});
        EXPECT_EQ(p.Wait(30000), 0) << args;
        for (const auto& left : std::filesystem::directory_iterator(tmp))
            ADD_FAILURE() << args << " left " << left.path();
    }
}

// After every ctest, scripts/test.sh removes the trees that the cases it killed left behind,
// known by their lock, which went with the process. The trees of cases still running, those
// made before the run and those of builds that take no lock stay.
TEST(TestFolders, OnlyTheTreeOfAKilledCaseIsSweptAfterTheRun)
{
    namespace fs = std::filesystem;
    TempTree t;
    const fs::path tmp = t / "tmp";
    fs::create_directories(tmp);
    const auto now = fs::file_time_type::clock::now();
    const fs::path since = t / "since";
    TempTree::WriteAll(since, "");
    fs::last_write_time(since, now - std::chrono::seconds(10));
    const fs::path before = tmp / "zyr-case-before"; // left by an earlier run, not this one's
    fs::create_directory(before);
    fs::last_write_time(before, now - std::chrono::seconds(60));
    // Trees of builds whose trees took no lock (then named zyr-test-XXXXXX), maybe in use.
    const fs::path unlocking = tmp / "zyr-test-Ab12Cd";
    fs::create_directory(unlocking);

    EnvScope tmpdir("TMPDIR", tmp.string());
    const fs::path killed = TreeOfAKilledProcess();
    ASSERT_EQ(killed.parent_path(), tmp);
    ASSERT_TRUE(fs::exists(killed / "home"));
    const auto running = std::make_unique<TempTree>();
    const ShellOutput out = Shell(ZYR_SOURCE_DIR "/scripts/sweep-test-trees.sh " + since.string());
    EXPECT_EQ(out.code, 0) << out.text;
    EXPECT_EQ(out.text, "removed " + killed.string() + ", left by a case that was killed\n");
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running->Root() / "home"));
    EXPECT_TRUE(fs::exists(before));
    EXPECT_TRUE(fs::exists(unlocking));
}

// Trees that end out of the order they began in (a fixture replaced by a new one ends after
// its successor began) leave every folder variable in a live tree or as it was: never in a
// tree that has ended, where the next log entry or settings file would make its folders anew.
TEST(TestFolders, TreesEndingInAnyOrderLeaveNoVariableInAnEndedTree)
{
    const char* names[] = {"HOME",           "XDG_CONFIG_HOME",    "XDG_DATA_HOME",  "XDG_DOCUMENTS_DIR",
                           "XDG_CACHE_HOME", "ZYR_COMMON_APPDATA", "XDG_RUNTIME_DIR"};
    auto values = [&] {
        std::vector<std::string> v;
        for (const char* name : names)
            v.push_back(getenv(name) ? getenv(name) : "(unset)");
        return v;
    };
    const std::vector<std::string> before = values();
    const std::vector<std::vector<int>> orders = {{2, 1, 0}, {0, 1, 2}, {1, 0, 2},
                                                  {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    for (const auto& order : orders) {
        std::vector<std::unique_ptr<TempTree>> trees;
        for (int i = 0; i < 3; ++i)
            trees.push_back(std::make_unique<TempTree>());
        std::vector<std::filesystem::path> ended;
        for (int index : order) {
            ended.push_back(trees[index]->Root());
            trees[index].reset();
            const TempTree* youngest = nullptr;
            for (const auto& t : trees)
                if (t)
                    youngest = t.get();
            const std::vector<std::string> now = values();
            for (size_t n = 0; n < now.size(); ++n) {
                for (const std::filesystem::path& root : ended) {
                    EXPECT_NE(now[n].rfind(root.string() + "/", 0), 0u) << names[n] << "=" << now[n];
                }
                if (youngest) {
                    EXPECT_EQ(now[n].rfind(youngest->Root().string() + "/", 0), 0u)
                        << names[n] << "=" << now[n];
                }
            }
        }
        EXPECT_EQ(values(), before) << "ended in order " << order[0] << order[1] << order[2];
    }
}
