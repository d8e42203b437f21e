// The login watch against a private system bus with a stand-in login manager, and without a
// bus at all.
#include "platform/LoginWatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EnvScope.h"
#include "tests/support/FakeLoginManager.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/WaitUntil.h"

namespace {

// What the handlers were called with, in order, as "sleep 1", "lock 0", "active 1", ...
class Heard
{
public:
    platform::LoginHandlers Handlers(bool sleep = true, bool session = true)
    {
        platform::LoginHandlers h;
        auto note = [this](const char* what) {
            return [this, what](bool value) {
                std::lock_guard<std::mutex> g(lock_);
                events_.push_back(std::string(what) + (value ? " 1" : " 0"));
            };
        };
        if (sleep)
            h.sleep = note("sleep");
        if (session) {
            h.lock = note("lock");
            h.active = note("active");
        }
        return h;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    bool WaitFor(size_t count)
    {
        return WaitUntil([&] { return Events().size() >= count; }, std::chrono::seconds(10));
    }

private:
    std::mutex lock_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

class LoginWatchOnPrivateBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
        ASSERT_TRUE(logind.Serving());
    }

    EnvScope session{"XDG_SESSION_ID", FakeLoginManager::kSessionId};
    PrivateSystemBus bus;
    FakeLoginManager logind{bus.Address()};
    Heard heard;
};

TEST_F(LoginWatchOnPrivateBus, SleepAndWakeAreReportedInOrder)
{
    auto watch = platform::WatchLogin(heard.Handlers(true, false));
    EXPECT_EQ(watch->Problem(), "");
    logind.PrepareForSleep(true);
    logind.PrepareForSleep(false);
    ASSERT_TRUE(heard.WaitFor(2));
    EXPECT_EQ(heard.Events(), (Events{"sleep 1", "sleep 0"}));
    EXPECT_EQ(logind.SessionLookups(), 0) << "no session is looked for when none is watched";
}

// The machine's sleep waits for the delay lock, which is given back only once the handler
// has returned, and taken again on waking.
TEST_F(LoginWatchOnPrivateBus, SleepWaitsForTheHandler)
{
    std::atomic<int> heldDuringHandler{-1};
    platform::LoginHandlers handlers;
    handlers.sleep = [&](bool sleeping) {
        if (sleeping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            heldDuringHandler = logind.DelayLocksHeld();
        }
    };
    auto watch = platform::WatchLogin(handlers);
    EXPECT_EQ(logind.DelayLocksHeld(), 1);
    logind.PrepareForSleep(true);
    ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }));
    EXPECT_EQ(heldDuringHandler, 1);
    logind.PrepareForSleep(false);
    EXPECT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; }));
    watch.reset();
    EXPECT_EQ(logind.DelayLocksHeld(), 0);
}

// Anyone on the system bus can send a signal of that name: only the login manager's counts.
TEST_F(LoginWatchOnPrivateBus, SleepSignalOfAnotherSenderIsIgnored)
{
    auto watch = platform::WatchLogin(heard.Handlers(true, false));
    logind.PrepareForSleepFromStranger(true);
    logind.PrepareForSleep(false);
    ASSERT_TRUE(heard.WaitFor(1));
    // The two senders' signals need not arrive in the order sent: the stranger's has time to.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(heard.Events(), (Events{"sleep 0"}));
}

// A lock comes as the lock signal and as the locked hint, in either order: reported once.
TEST_F(LoginWatchOnPrivateBus, SessionLockAndActivityAreReportedOncePerChange)
{
    auto watch = platform::WatchLogin(heard.Handlers(false, true));
    EXPECT_EQ(watch->Problem(), "");
    EXPECT_EQ(logind.LastLookup(), std::string("GetSession ") + FakeLoginManager::kSessionId);
    logind.Lock();
    logind.SetLockedHint(true);
    logind.SetActive(false);
    logind.SetActive(true, false); // announced as invalidated only: read back
    logind.SetLockedHint(false);
    logind.Unlock();
    logind.Lock();
    ASSERT_TRUE(heard.WaitFor(5));
    EXPECT_EQ(heard.Events(), (Events{"lock 1", "active 0", "active 1", "lock 0", "lock 1"}));
}

TEST_F(LoginWatchOnPrivateBus, WithoutASessionIdTheSessionIsFoundByProcess)
{
    EnvScope none{"XDG_SESSION_ID", ""};
    auto watch = platform::WatchLogin(heard.Handlers(false, true));
    EXPECT_EQ(logind.LastLookup(), "GetSessionByPID");
    logind.Unlock(); // already unlocked: no change
    logind.Lock();
    ASSERT_TRUE(heard.WaitFor(1));
    EXPECT_EQ(heard.Events(), (Events{"lock 1"}));
}

// A session the login manager does not know: sleep is still watched, and the problem says why
// the session is not.
TEST_F(LoginWatchOnPrivateBus, UnknownSessionLeavesTheSleepWatch)
{
    EnvScope other{"XDG_SESSION_ID", "99"};
    auto watch = platform::WatchLogin(heard.Handlers(true, true));
    EXPECT_NE(watch->Problem().find("no login session of this process"), std::string::npos)
        << watch->Problem();
    logind.PrepareForSleep(true);
    ASSERT_TRUE(heard.WaitFor(1));
    EXPECT_EQ(heard.Events(), (Events{"sleep 1"}));
}

TEST(LoginWatch, WithoutABusSaysWhyAndCallsNothing)
{
    EnvScope noBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zyr-no-bus"};
    Heard heard;
    auto watch = platform::WatchLogin(heard.Handlers());
    EXPECT_NE(watch->Problem().find("no system bus"), std::string::npos) << watch->Problem();
    watch.reset();
    EXPECT_TRUE(heard.Events().empty());
}

// The bus going away while watched ends the watch's thread and says so; the owner's end of
// the watch is not held up.
TEST(LoginWatch, BusThatGoesAwayIsReported)
{
    Heard heard;
    std::unique_ptr<platform::LoginWatch> watch;
    {
        PrivateSystemBus bus;
        ASSERT_TRUE(bus.Running());
        watch = platform::WatchLogin(heard.Handlers(true, false));
        ASSERT_EQ(watch->Problem(), "");
    }
    EXPECT_TRUE(WaitUntil([&] { return watch->Problem().find("went away") != std::string::npos; }));
}

} // namespace
