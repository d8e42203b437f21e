/*
 * Checks platform::Event: a manual-reset event stays set, while an auto-reset one is taken by a
 * single wait. WaitForAny reports the lowest set index, or -1 on time-out, and a Set from another
 * thread ends a wait. An event without a descriptor fails its waits with kWaitFailed at once.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/FdExhaustion.h"

using platform::Event;

TEST(Event, ManualResetStaysSetUntilReset)
{
    Event e(true, false);
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, AutoResetWakesOneWaitOnly)
{
    Event e(false, false);
    e.Set();
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WaitForAnyReturnsLowestSetIndex)
{
    Event a, b, c;
    std::array<Event*, 3> all{&a, &b, &c};
    EXPECT_EQ(platform::WaitForAny(all, 10), -1);
    c.Set();
    b.Set();
    // Both b and c are set and the lower index wins; b has to be reset before c is reported.
    EXPECT_EQ(platform::WaitForAny(all, 0), 1);
    b.Reset();
    EXPECT_EQ(platform::WaitForAny(all, 0), 2);
}

TEST(Event, WaitWakesWhenAnotherThreadSets)
{
    Event a, b;
    std::array<Event*, 2> all{&a, &b};
    std::thread t([&] { b.Set(); });
    EXPECT_EQ(platform::WaitForAny(all, 5000), 1);
    t.join();
}

// An event whose descriptor could not be made is a failed wait at once, told apart from a
// time-out; before, poll skipped it and the wait slept out its whole time-out (or for ever).
TEST(Event, AnUnusableEventFailsTheWaitAtOnce)
{
    std::unique_ptr<Event> broken;
    {
        // The event is made while no descriptor can be opened, so it is invalid; leaving the scope
        // frees descriptors for fine.
        FdExhaustion noDescriptors;
        broken = std::make_unique<Event>(true, false);
    }
    ASSERT_FALSE(broken->Valid());
    Event fine;
    std::array<Event*, 2> all{&fine, broken.get()};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::WaitForAny(all, 2000), platform::kWaitFailed);
    EXPECT_EQ(broken->WaitFor(3000), platform::kWaitFailed);
    // Both waits asked for seconds, yet together they end within one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(fine.WaitFor(10), platform::kWaitTimeout);
    fine.Set();
    EXPECT_EQ(fine.WaitFor(10), 0);
}
