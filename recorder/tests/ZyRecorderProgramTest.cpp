// The program as a user starts it: single instance, "stop", SIGTERM during a call.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/EnvScope.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

class ZyRecorderProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        calls_ = tree_ / "home/Documents/My Calls";
    }

    platform::Process Start(const std::vector<std::string>& args, const std::string& script = {},
                            std::vector<std::string> env = {})
    {
        env.push_back("ZYR_PREFIX=" + (tree_ / "prefix").string());
        if (!script.empty()) {
            TempTree::WriteAll(tree_ / "script.txt", script);
            env.push_back("ZYR_FAKE_SCRIPT=" + (tree_ / "script.txt").string());
        }
        platform::Process p = platform::Process::Spawn(ZYR_RECORDER_EXE, args, env);
        children_.Add(p.Pid());
        return p;
    }

    // env: the recorder's own, where it differs from the test's.
    bool WaitRunning(const std::vector<std::string>& env = {})
    {
        std::vector<std::unique_ptr<EnvScope>> scopes;
        for (const std::string& entry : env) {
            const std::string name = entry.substr(0, entry.find('='));
            names_.insert(name);
            scopes.push_back(
                std::make_unique<EnvScope>(names_.find(name)->c_str(), entry.substr(name.size() + 1)));
        }
        platform::SingleInstance probe("ZyRecorder");
        for (int i = 0; i < 500; ++i) {
            if (probe.OtherRunning())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Whether the process has SIGTERM blocked now (its mask as /proc shows it).
    static bool BlocksSigterm(pid_t pid)
    {
        std::istringstream status(TempTree::ReadAll("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        return false;
    }

    // When the process began, in clock ticks since the boot (as /proc tells it); 0 unknown.
    static long long StartTicks(pid_t pid)
    {
        const std::string stat = TempTree::ReadAll("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i)
            if (i == 22)
                return std::stoll(field);
        return 0;
    }
    static long long TicksNow()
    {
        struct timespec now;
        clock_gettime(CLOCK_BOOTTIME, &now);
        const long long hz = sysconf(_SC_CLK_TCK);
        return now.tv_sec * hz + now.tv_nsec / (1000000000LL / hz);
    }

    TempTree tree_;
    std::set<std::string> names_; // of the variables WaitRunning sets for a while
    fs::path calls_;
    ChildReaper children_; // destroyed first: no recorder outlives its test
};

TEST_F(ZyRecorderProgram, StopEndsTheRunningRecorderAndASecondStartLeavesItRunning)
{
    // The recorder's last second comes after its main has returned.
    platform::Process first = Start({}, {}, {"ZYR_FAKE_EXIT_DELAY_MS=1500"});
    ASSERT_TRUE(WaitRunning());
    platform::Process second = Start({});
    EXPECT_EQ(second.Wait(10000), 0);
    EXPECT_FALSE(first.Wait(100).has_value());

    platform::Process stop = Start({"Stop"});
    EXPECT_EQ(stop.Wait(30000), 0);
    // The stop start returned only once the recorder had gone: its lock went with the process,
    // which the kernel frees an instant before the parent can collect it.
    EXPECT_EQ(first.Wait(500), 0);
    EXPECT_FALSE(platform::SingleInstance("ZyRecorder").OtherRunning());
}

TEST_F(ZyRecorderProgram, StopWithoutARecorder_EndsAtOnceAndWritesNoLog)
{
    platform::Process stop = Start({"stop"});
    EXPECT_EQ(stop.Wait(10000), 0);
    EXPECT_FALSE(fs::exists(tree_ / "common/Quorvane/Zy Recorder/Log"));
}

TEST_F(ZyRecorderProgram, SigtermDuringACall_KeepsTheRecording)
{
    platform::Process recorder =
        Start({}, "status 1 0\ncaller 1 5550100\nstate 1 3\ntone 1 3000 440 880\nsleep 60000\n");
    ASSERT_TRUE(WaitRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_EQ(RecordingFiles(calls_, ".zyr.tmp").size(), 1u);
    recorder.Signal(SIGTERM);
    EXPECT_EQ(recorder.Wait(20000), 0);
    EXPECT_TRUE(RecordingFiles(calls_, ".zyr.tmp").empty());
    ASSERT_EQ(RecordingFiles(calls_, ".zyr").size(), 1u);
    EXPECT_GT(fs::file_size(RecordingFiles(calls_, ".zyr").front()), 1440u);
}

TEST_F(ZyRecorderProgram, PlainStartBehindAClosingRecorder_WaitsAndThenRuns)
{
    const std::vector<std::string> slowClose = {"ZYR_FAKE_CLOSE_DELAY_MS=1500"};
    platform::Process first = Start({}, {}, slowClose);
    ASSERT_TRUE(WaitRunning());
    first.Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::Process second = Start({}, {}, slowClose);
    EXPECT_EQ(first.Wait(10000), 0);
    // It did not give up: it takes the lock the first left, and runs.
    EXPECT_TRUE(WaitRunning());
    EXPECT_FALSE(second.Wait(0).has_value());
    platform::Process stop = Start({"stop"});
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(second.Wait(500), 0);
}

// A SIGTERM while the recorder starts (here: waiting for a closing one) is not lost and does
// not kill it half started: the recorder starts and then stops cleanly.
TEST_F(ZyRecorderProgram, SigtermWhileStarting_EndsTheRecorderCleanly)
{
    const std::vector<std::string> slowClose = {"ZYR_FAKE_CLOSE_DELAY_MS=5000"};
    platform::Process first = Start({}, {}, slowClose);
    ASSERT_TRUE(WaitRunning());
    first.Signal(SIGTERM);
    platform::Process second = Start({});
    // The second start waits for the closing first: SIGTERM must be held back already then.
    std::optional<int> firstEnd;
    while (!BlocksSigterm(second.Pid()) && !(firstEnd = first.Wait(0)))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(firstEnd.has_value()) << "SIGTERM was not held back while the recorder waited to start";
    second.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(20000), 0);
    EXPECT_EQ(second.Wait(20000), 0) << "143: killed by the signal";
    EXPECT_FALSE(platform::SingleInstance("ZyRecorder").OtherRunning());
}

// A shell that does not have the session's variables (sudo -u, cron, a relative
// XDG_CACHE_HOME) reaches the session's recorder: a start there leaves it alone, "stop"
// there ends it.
TEST_F(ZyRecorderProgram, AShellWithoutTheSessionsVariablesReachesTheSessionsRecorder)
{
    const fs::path base = tree_ / "run-user";
    const fs::path session = base / std::to_string(geteuid());
    fs::create_directories(session);
    fs::permissions(session, fs::perms::owner_all, fs::perm_options::replace);
    const std::string sessionBase = "ZYR_USER_RUNTIME_BASE=" + base.string();
    const std::string noSessionBase = "ZYR_USER_RUNTIME_BASE=" + (tree_ / "no-run-user").string();
    // Relative to the working folder the programs start in, and inside the test's tree.
    const std::string relativeCache =
        "XDG_CACHE_HOME=" + fs::relative(tree_ / "relative-cache", fs::current_path()).string();
    const struct Case
    {
        const char* name;
        std::vector<std::string> recorder, shell;
    } cases[] = {
        {"the session's folder, a shell without XDG_RUNTIME_DIR",
         {"XDG_RUNTIME_DIR=" + session.string(), sessionBase},
         {"XDG_RUNTIME_DIR=", sessionBase}},
        {"the session's folder, a shell with a relative XDG_CACHE_HOME",
         {"XDG_RUNTIME_DIR=" + session.string(), sessionBase},
         {"XDG_RUNTIME_DIR=", sessionBase, relativeCache}},
        {"no session folder, a shell with a relative XDG_CACHE_HOME",
         {"XDG_RUNTIME_DIR=", noSessionBase, "XDG_CACHE_HOME="},
         {"XDG_RUNTIME_DIR=", noSessionBase, relativeCache}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Process recorder = Start({}, {}, c.recorder);
        ASSERT_TRUE(WaitRunning(c.recorder));
        platform::Process second = Start({}, {}, c.shell);
        EXPECT_EQ(second.Wait(10000), 0) << "a second recorder runs";
        if (!second.Wait(0)) {
            second.Signal(SIGTERM);
            second.Wait(10000);
        }
        platform::Process stop = Start({"stop"}, {}, c.shell);
        EXPECT_EQ(stop.Wait(30000), 0);
        EXPECT_EQ(recorder.Wait(5000), 0) << "the session's recorder runs on";
        if (recorder.Wait(0) == std::nullopt) {
            recorder.Signal(SIGTERM);
            recorder.Wait(10000);
        }
    }
}

// A recorder left running after its session's runtime folder has gone (tmux after a logout):
// the next session's start finds it and leaves it alone, and "stop" from there ends it.
TEST_F(ZyRecorderProgram, ARecorderThatOutlivesItsSessionsFolderIsStillTheOne)
{
    platform::Process recorder = Start({});
    ASSERT_TRUE(WaitRunning());
    const fs::path session = tree_ / "run";
    // The logout: the folder goes, whatever the recorder is still making in it.
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code ec;
        fs::remove_all(session, ec);
        return !ec;
    }));
    fs::create_directories(session);
    fs::permissions(session, fs::perms::owner_all, fs::perm_options::replace);
    platform::Process second = Start({});
    EXPECT_EQ(second.Wait(10000), 0) << "a second recorder runs";
    platform::Process stop = Start({"stop"});
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(recorder.Wait(5000), 0) << "the recorder runs on out of reach";
}

// A start still on its way (loading, or waiting behind the running recorder) when a "stop"
// comes: "stop" returns once the recorder has gone, and the late start does not take its
// place afterwards. A start begun after the stop runs.
TEST_F(ZyRecorderProgram, AStartStillOnItsWayWhenStopComesDoesNotRunAfterIt)
{
    platform::Process first = Start({});
    ASSERT_TRUE(WaitRunning());
    // Begun now, but held before it even loads until the test lets it go on.
    const fs::path go = tree_ / "go";
    platform::Process late = platform::Process::Spawn(
        "/bin/sh",
        {"-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done; exec \"$0\"", ZYR_RECORDER_EXE, go.string()},
        {"ZYR_PREFIX=" + (tree_ / "prefix").string()});
    children_.Add(late.Pid());
    // The kernel tells when a process began in clock ticks: the stop begins a tick later.
    const long long began = StartTicks(late.Pid());
    ASSERT_GT(began, 0);
    ASSERT_TRUE(WaitUntil([&] { return TicksNow() > began; }));
    platform::Process stop = Start({"stop"});
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(first.Wait(5000), 0);
    TempTree::WriteAll(go, "");
    EXPECT_EQ(late.Wait(30000), 0) << "the late start runs after the stop";
    EXPECT_FALSE(platform::SingleInstance("ZyRecorder").OtherRunning());

    platform::Process after = Start({});
    EXPECT_TRUE(WaitRunning()) << "a start after the stop runs";
    platform::Process stopAgain = Start({"stop"});
    EXPECT_EQ(stopAgain.Wait(30000), 0);
    EXPECT_EQ(after.Wait(5000), 0);
}
