#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Process.h"
#include "tests/support/TempTree.h"

TEST(SingleInstance, SecondHolderIsRefusedAndCommandsReachTheFirst)
{
    TempTree tree;
    platform::SingleInstance first("Prog");
    ASSERT_TRUE(first.Acquire());
    std::atomic<int> stops{0};
    first.Serve([&](const std::string& c) { stops += c == "stop"; });

    platform::SingleInstance second("Prog");
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.OtherRunning());
    EXPECT_EQ(second.Send("activate"), "ok");
    EXPECT_EQ(second.Send("stop"), "ok");
    for (int i = 0; i < 100 && stops == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stops, 1);
    first.SetClosing();
    EXPECT_EQ(second.Send("activate"), "closing");
    EXPECT_FALSE(second.WaitForExit(50));
}

TEST(SingleInstance, LockIsFreeOnceTheHolderIsGone)
{
    TempTree tree;
    platform::SingleInstance probe("Prog");
    EXPECT_FALSE(probe.OtherRunning());
    EXPECT_TRUE(probe.WaitForExit(0));
    EXPECT_EQ(probe.Send("stop"), "");
    {
        platform::SingleInstance holder("Prog");
        ASSERT_TRUE(holder.Acquire());
        EXPECT_TRUE(probe.OtherRunning());
    }
    EXPECT_TRUE(probe.WaitForExit(1000));
    platform::SingleInstance again("Prog");
    EXPECT_TRUE(again.Acquire());
}

// A program that waits for another's exit must not see it gone while the other still tears
// down: such a lock goes only with the process.
TEST(SingleInstance, AHeldUntilExitLockOutlivesItsObject)
{
    TempTree tree;
    {
        platform::SingleInstance holder("Prog");
        ASSERT_TRUE(holder.Acquire());
        holder.HoldUntilExit();
    }
    platform::SingleInstance probe("Prog");
    EXPECT_TRUE(probe.OtherRunning());
    EXPECT_FALSE(probe.Acquire());
    EXPECT_EQ(probe.Send("activate"), "") << "the command socket is gone with the object";
}

// The kernel tells when a process began only to the clock tick (10 ms): a stop begun in the
// same tick as a start that is still on its way counts as after it, or that start would run
// on after the stop has returned. Here the stop and the start are one process: the same tick.
TEST(SingleInstance, AStopBegunInTheStartsOwnClockTickCountsAsAfterIt)
{
    TempTree tree;
    platform::SingleInstance start("Prog");
    EXPECT_FALSE(start.StoppedSinceStart());
    platform::SingleInstance("Prog").NoteStop();
    EXPECT_TRUE(start.StoppedSinceStart());
}

TEST(Process, SpawnsByAbsolutePathWithArgumentsAndReportsTheExit)
{
    int error = 0;
    platform::Process relative = platform::Process::Spawn("sh", {"-c", "exit 0"}, {}, &error);
    EXPECT_FALSE(relative.Valid());
    platform::Process p = platform::Process::Spawn("/bin/sh", {"-c", "exit $CODE"}, {"CODE=7"}, &error);
    ASSERT_TRUE(p.Valid()) << error;
    EXPECT_EQ(p.Wait(5000), 7);
    platform::Process sleeper = platform::Process::Spawn("/bin/sleep", {"10"});
    ASSERT_TRUE(sleeper.Valid());
    EXPECT_FALSE(sleeper.Wait(20).has_value());
    EXPECT_TRUE(sleeper.Signal(SIGTERM));
    EXPECT_EQ(sleeper.Wait(5000), 128 + SIGTERM);
}
