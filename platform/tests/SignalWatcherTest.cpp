// Every signal that asks a program to end reaches the watcher's handler, and none ends the
// process on its own: the program ends as on its own Exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/SignalWatcher.h"
#include "tests/support/FdExhaustion.h"

namespace {

// In a child of its own, so that no thread of the test program can take the signal: the
// exit code is 0 when the handler saw it, 1 when it did not within the limit.
int SignalledChild(const std::vector<int>& signals, bool noDescriptorLeft = false)
{
    const pid_t child = fork();
    if (child == 0) {
        std::optional<FdExhaustion> exhausted;
        if (noDescriptorLeft)
            exhausted.emplace();
        std::atomic<int> seen{0};
        platform::SignalWatcher watcher([&seen](int) { ++seen; });
        for (int sig : signals)
            kill(getpid(), sig);
        for (int i = 0; i < 500 && seen == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        _exit(seen > 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(SignalWatcherTest, EveryQuitSignalReachesTheHandler)
{
    const std::vector<std::vector<int>> cases = {{SIGTERM}, {SIGINT},          {SIGHUP},
                                                 {SIGQUIT}, {SIGTERM, SIGHUP}, {SIGHUP, SIGTERM}};
    for (const auto& signals : cases) {
        SCOPED_TRACE(testing::Message() << "first signal " << signals.front() << " of " << signals.size());
        EXPECT_EQ(SignalledChild(signals), 0);
    }
}

// A program started with every descriptor taken still ends at its session's signals (they are
// held from the watcher's start, so one it could not wait for would never end it).
TEST(SignalWatcherTest, NoDescriptorLeftAtTheStartStillHearsTheSignals)
{
    for (const std::vector<int>& signals : {std::vector<int>{SIGTERM}, std::vector<int>{SIGHUP, SIGTERM}})
        EXPECT_EQ(SignalledChild(signals, true), 0) << "first signal " << signals.front();
}

TEST(SignalWatcherTest, HeldSignalsWaitForTheWatcher)
{
    const pid_t child = fork();
    if (child == 0) {
        platform::HoldQuitSignals();
        kill(getpid(), SIGHUP); // before any watcher: it stays pending
        std::atomic<int> seen{0};
        platform::SignalWatcher watcher([&seen](int sig) { seen = sig; });
        for (int i = 0; i < 500 && seen == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        _exit(seen == SIGHUP ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
