// A program started by one of ours ends with the desktop session as any program does, though
// the program that starts it holds the quit signals blocked for its watcher (and may have been
// started with SIGHUP ignored, as nohup starts it).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <optional>
#include <string>

#include "platform/Process.h"
#include "platform/SignalWatcher.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/QuitSignalMask.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"

namespace {

// The quit signals blocked in this thread, as every thread of our programs has them, and
// SIGHUP ignored, for the scope.
class QuitSignalsHeld
{
public:
    QuitSignalsHeld()
    {
        const sigset_t quit = platform::QuitSignals();
        pthread_sigmask(SIG_BLOCK, &quit, &before_);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGHUP, &ignore, &hup_);
    }
    ~QuitSignalsHeld()
    {
        sigaction(SIGHUP, &hup_, nullptr);
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    QuitSignalsHeld(const QuitSignalsHeld&) = delete;
    QuitSignalsHeld& operator=(const QuitSignalsHeld&) = delete;

private:
    sigset_t before_;
    struct sigaction hup_;
};

} // namespace

TEST(ProcessTest, AStartedProgramHasNoQuitSignalBlockedOrIgnored)
{
    TempTree tree;
    const std::string out = (tree / "status").string();
    platform::Process child;
    {
        QuitSignalsHeld held;
        // cp copies its own status: no shell between, which might change the mask itself.
        child = platform::Process::Spawn("/bin/cp", {"/proc/self/status", out});
    }
    ASSERT_TRUE(child.Valid());
    ASSERT_EQ(child.Wait(10000), 0);
    const std::string status = TempTree::ReadAll(out);
    EXPECT_FALSE(quitmask::HoldsQuitSignal(status, "SigBlk")) << status;
    EXPECT_FALSE(quitmask::HoldsQuitSignal(status, "SigIgn")) << status;
}

TEST(ProcessTest, AStartedProgramEndsWhenTheSessionEnds)
{
    for (const SessionEnd& end : SessionEnds()) {
        SCOPED_TRACE(end.name);
        ChildReaper children;
        platform::Process sleeper;
        {
            QuitSignalsHeld held;
            sleeper = platform::Process::Spawn("/bin/sleep", {"60"});
        }
        ASSERT_TRUE(sleeper.Valid());
        children.Add(sleeper.Pid());
        Send(sleeper, end);
        const std::optional<int> code = sleeper.Wait(10000);
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 128 + end.sent.front());
    }
}
