// Every signal that asks a program to end reaches the watcher's handler, and none ends the
// process on its own: the program ends as on its own Exit.
#include <gtest/gtest.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/SignalWatcher.h"
#include "tests/support/FdExhaustion.h"

namespace {

std::atomic<bool> noDescriptorForSignals{false};
std::atomic<int> signalfdRefused{0}; // for want of a descriptor

} // namespace

// The watcher's own request for its descriptor, met while every descriptor is taken when the
// case asks for it. Only around that request: the sanitizer build's checks of the watcher's
// thread, started next, need descriptors of their own; the case takes them all again once the
// watcher runs.
extern "C" int signalfd(int fd, const sigset_t* mask, int flags) noexcept
{
    std::optional<FdExhaustion> exhausted;
    if (noDescriptorForSignals)
        exhausted.emplace();
    const int made = static_cast<int>(syscall(SYS_signalfd4, fd, mask, _NSIG / 8, flags));
    const int error = errno;
    if (made < 0 && error == EMFILE)
        ++signalfdRefused;
    exhausted.reset();
    errno = error;
    return made;
}

namespace {

// In a child: waits up to 5 s for the watcher's handler to have run, then ends 0 when it saw
// `expected` (any signal where 0), 1 when not.
[[noreturn]] void EndOnceSeen(const std::atomic<int>& seen, int expected)
{
    for (int i = 0; i < 500 && seen == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    _exit((expected == 0 ? seen > 0 : seen == expected) ? 0 : 1);
}

// The child's exit code, or 128 and its signal where a signal ended it.
int ChildStatus(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child of its own, so that no thread of the test program can take the signal: the
// exit code is 0 when the handler saw it, 1 when it did not within the limit (2: the watcher
// was given a descriptor where none was to be left).
int SignalledChild(const std::vector<int>& signals, bool noDescriptorLeft = false)
{
    const pid_t child = fork();
    if (child == 0) {
        noDescriptorForSignals = noDescriptorLeft;
        std::atomic<int> seen{0};
        platform::SignalWatcher watcher([&seen](int) { ++seen; });
        if (noDescriptorLeft && signalfdRefused == 0)
            _exit(2);
        std::optional<FdExhaustion> exhausted;
        if (noDescriptorLeft)
            exhausted.emplace();
        for (int sig : signals)
            kill(getpid(), sig);
        EndOnceSeen(seen, 0);
    }
    return ChildStatus(child);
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
        EndOnceSeen(seen, SIGHUP);
    }
    EXPECT_EQ(ChildStatus(child), 0);
}

// With no descriptor left, a signal sent before the watcher starts still reaches it, and one
// sent just before TakePending has been handled when TakePending returns (the program's own
// exit path asks that of the watcher).
TEST(SignalWatcherTest, NoDescriptorLeftHeldSignalsAndTakePending)
{
    for (const bool beforeTheWatcher : {true, false}) {
        SCOPED_TRACE(beforeTheWatcher ? "sent before the watcher" : "sent just before TakePending");
        const pid_t child = fork();
        if (child == 0) {
            platform::HoldQuitSignals();
            if (beforeTheWatcher)
                kill(getpid(), SIGHUP);
            noDescriptorForSignals = true;
            std::atomic<int> seen{0};
            platform::SignalWatcher watcher([&seen](int sig) { seen = sig; });
            if (signalfdRefused == 0)
                _exit(2);
            FdExhaustion exhausted;
            if (!beforeTheWatcher) {
                kill(getpid(), SIGHUP);
                watcher.TakePending();
                _exit(seen == SIGHUP ? 0 : 1);
            }
            EndOnceSeen(seen, SIGHUP);
        }
        EXPECT_EQ(ChildStatus(child), 0);
    }
}
