#include "platform/Event.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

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
