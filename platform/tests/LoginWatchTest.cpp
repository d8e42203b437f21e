// The login watch against a private system bus with a stand-in login manager, under the
// machine's default bus policy, and without a bus at all.
#include "platform/LoginWatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BusStranger.h"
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
        h.problem = [this](const std::string& why) {
            std::lock_guard<std::mutex> g(lock_);
            problems_.push_back(why);
        };
        return h;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    std::vector<std::string> Problems()
    {
        std::lock_guard<std::mutex> g(lock_);
        return problems_;
    }
    bool WaitFor(size_t count)
    {
        return WaitUntil([&] { return Events().size() >= count; }, std::chrono::seconds(10));
    }

private:
    std::mutex lock_;
    std::vector<std::string> events_;
    std::vector<std::string> problems_;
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

    // The session is watched once its state has been read.
    bool SessionWatched()
    {
        return WaitUntil([&] { return logind.PropertyReads() >= 2; });
    }
    // Sleep is watched once the delay lock is held, as it is from the start.
    bool SleepWatched()
    {
        return WaitUntil([&] { return logind.DelayLocksHeld() == 1; });
    }

    EnvScope session{"XDG_SESSION_ID", FakeLoginManager::kSessionId};
    PrivateSystemBus bus{PrivateSystemBus::Policy::kDebianSystem};
    FakeLoginManager logind{bus.Address()};
    Heard heard;
};

TEST_F(LoginWatchOnPrivateBus, SleepAndWakeAreReportedInOrder)
{
    auto watch = platform::WatchLogin(heard.Handlers(true, false));
    ASSERT_TRUE(SleepWatched()) << watch->Problem();
    EXPECT_EQ(watch->Problem(), "");
    logind.PrepareForSleep(true);
    logind.PrepareForSleep(false);
    ASSERT_TRUE(heard.WaitFor(2));
    EXPECT_EQ(heard.Events(), (Events{"sleep 1", "sleep 0"}));
    EXPECT_EQ(logind.SessionLookups(), 0) << "no session is looked for when none is watched";
}

// The machine's sleep waits for the delay lock, which is given back only once the handler
// has returned, and taken again on waking; it is held only while asked for.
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
    ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; })) << "not held from the start";
    logind.PrepareForSleep(true);
    ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }));
    EXPECT_EQ(heldDuringHandler, 1);
    logind.PrepareForSleep(false);
    EXPECT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; }));
    watch->DelaySleep(false);
    EXPECT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }));
    watch->DelaySleep(true);
    EXPECT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; }));
    // A lock still on its way when the watch ends is closed by the bus.
    watch.reset();
    EXPECT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }));
}

// Anyone on the system bus can send a signal of that name: only the login manager's counts.
TEST_F(LoginWatchOnPrivateBus, SleepSignalOfAnotherSenderIsIgnored)
{
    auto watch = platform::WatchLogin(heard.Handlers(true, false));
    ASSERT_TRUE(SleepWatched());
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
    ASSERT_TRUE(SessionWatched()) << watch->Problem();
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

// A session the login manager does not know: sleep is still watched, and the problem says why
// the session is not.
TEST_F(LoginWatchOnPrivateBus, UnknownSessionLeavesTheSleepWatch)
{
    EnvScope other{"XDG_SESSION_ID", "99"};
    auto watch = platform::WatchLogin(heard.Handlers(true, true));
    EXPECT_TRUE(WaitUntil([&] { return watch->Problem().find("no login session of this process") == 0; }))
        << watch->Problem();
    EXPECT_EQ(heard.Problems(), (Events{watch->Problem()}));
    ASSERT_TRUE(SleepWatched());
    logind.PrepareForSleep(true);
    ASSERT_TRUE(heard.WaitFor(1));
    EXPECT_EQ(heard.Events(), (Events{"sleep 1"}));
}

// Any user may send a signal to every connection of the system bus, or broadcast one by the
// login manager's names: neither sleeps, wakes, locks nor deactivates anything. The login
// manager's own broadcast still counts.
TEST_F(LoginWatchOnPrivateBus, SignalsForgedByAnotherUserChangeNothing)
{
    auto watch = platform::WatchLogin(heard.Handlers(true, true));
    ASSERT_TRUE(SessionWatched()) << watch->Problem();
    const std::string session = FakeLoginManager::kSessionPath;
    ASSERT_EQ(busstranger::Send(bus.Address(), {busstranger::PrepareForSleep(true),
                                                {session, FakeLoginManager::kSession, "Lock"},
                                                busstranger::SessionProperty(session, "Active", false),
                                                busstranger::SessionProperty(session, "LockedHint", true),
                                                busstranger::PrepareForSleep(false)}),
              0);
    logind.PrepareForSleep(true);
    ASSERT_TRUE(heard.WaitFor(1));
    EXPECT_EQ(heard.Events(), (Events{"sleep 1"}));
}

// An autostarted program may run outside its session's scope: the login manager finds the
// caller's session for it ("auto"); one that does not know "auto" is asked by process.
TEST_F(LoginWatchOnPrivateBus, WithoutASessionIdTheCallersSessionIsAskedFor)
{
    struct Case
    {
        const char* name;
        std::function<void(FakeLoginManager&)> setUp;
        Events lookups;
    };
    const Case cases[] = {
        {"outside the session's scope",
         [](FakeLoginManager& l) { l.PlaceCallersOutsideSessions(); },
         {"GetSession auto"}},
        {"a login manager without auto",
         [](FakeLoginManager& l) { l.ForgetAuto(); },
         {"GetSession auto", "GetSessionByPID"}},
    };
    EnvScope none{"XDG_SESSION_ID", ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSystemBus own{PrivateSystemBus::Policy::kDebianSystem};
        FakeLoginManager manager(own.Address());
        c.setUp(manager);
        Heard mine;
        auto watch = platform::WatchLogin(mine.Handlers(false, true));
        ASSERT_TRUE(WaitUntil([&] { return manager.PropertyReads() >= 2; })) << watch->Problem();
        EXPECT_EQ(manager.Lookups(), c.lookups);
        EXPECT_EQ(watch->Problem(), "");
        manager.Unlock(); // already unlocked: no change
        manager.Lock();
        ASSERT_TRUE(mine.WaitFor(1));
        EXPECT_EQ(mine.Events(), (Events{"lock 1"}));
    }
}

TEST(LoginWatch, WithoutABusSaysWhyAndCallsNothing)
{
    EnvScope noBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zyr-no-bus"};
    Heard heard;
    auto watch = platform::WatchLogin(heard.Handlers());
    EXPECT_EQ(watch->Problem().find("no system bus: "), 0u) << watch->Problem();
    EXPECT_EQ(heard.Problems(), (Events{watch->Problem()}));
    watch->DelaySleep(false);
    watch.reset();
    EXPECT_TRUE(heard.Events().empty());
}

// The bus going away while watched ends the watch's thread and says so once; the owner's end
// of the watch is not held up.
TEST(LoginWatch, BusThatGoesAwayIsReported)
{
    Heard heard;
    std::unique_ptr<platform::LoginWatch> watch;
    {
        PrivateSystemBus bus;
        ASSERT_TRUE(bus.Running());
        FakeLoginManager logind(bus.Address());
        watch = platform::WatchLogin(heard.Handlers(true, false));
        ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; }));
        ASSERT_EQ(watch->Problem(), "");
    }
    EXPECT_TRUE(WaitUntil([&] { return watch->Problem().find("the system bus went away: ") == 0; }))
        << watch->Problem();
    EXPECT_EQ(heard.Problems(), (Events{watch->Problem()}));
}

// A login manager that starts after the watch, or starts again, is followed: the delay lock
// and the session are asked of the one that is there.
TEST(LoginWatch, ALoginManagerThatStartsLaterIsFollowed)
{
    PrivateSystemBus bus{PrivateSystemBus::Policy::kDebianSystem};
    ASSERT_TRUE(bus.Running());
    EnvScope session{"XDG_SESSION_ID", FakeLoginManager::kSessionId};
    Heard heard;
    auto watch = platform::WatchLogin(heard.Handlers(true, true));
    EXPECT_TRUE(WaitUntil([&] { return watch->Problem() == "no login manager on the system bus"; }))
        << watch->Problem();
    for (int start = 0; start < 2; ++start) {
        FakeLoginManager logind(bus.Address());
        ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; })) << "start " << start;
        if (start == 0) {
            ASSERT_TRUE(WaitUntil([&] { return logind.PropertyReads() >= 2; }));
            EXPECT_EQ(watch->Problem(), "");
        }
        logind.Lock();
        logind.PrepareForSleep(true);
        ASSERT_TRUE(heard.WaitFor(4 * start + 2));
        logind.SetLockedHint(false);
        logind.PrepareForSleep(false);
        ASSERT_TRUE(heard.WaitFor(4 * start + 4));
    }
    EXPECT_EQ(heard.Events(),
              (Events{"lock 1", "sleep 1", "lock 0", "sleep 0", "lock 1", "sleep 1", "lock 0", "sleep 0"}));
}

// A watch that starts while the machine goes to sleep (a program started, or a plug-in reloaded,
// then) learns the sleep from the login manager's state, since its signal came before: the
// handler hears it, and no delay lock is taken before the wake.
TEST(LoginWatch, WatchStartedInsideASleepKnowsOfIt)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running());
    FakeLoginManager logind(bus.Address());
    ASSERT_TRUE(logind.Serving());
    Heard heard;
    logind.SetPreparingForSleep(true);
    auto watch = platform::WatchLogin(heard.Handlers(true, false));
    EXPECT_TRUE(watch->WaitForSleepState(10000));
    ASSERT_TRUE(heard.WaitFor(1));
    EXPECT_EQ(heard.Events(), (Events{"sleep 1"}));
    logind.PrepareForSleep(false);
    ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; })) << watch->Problem();
    EXPECT_EQ(heard.Events(), (Events{"sleep 1", "sleep 0"}));
    EXPECT_EQ(logind.DelayLocksWhilePreparing(), 0) << "a delay lock taken inside the sleep";
    EXPECT_FALSE(watch->WaitForSleepState(0));
}

// A login manager restarted inside a sleep knows of no sleep and never announces its end: the
// watch takes the new one's state as the wake. One restarted while awake changes nothing.
TEST(LoginWatch, ALoginManagerRestartedInsideASleepEndsIt)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running());
    Heard heard;
    std::optional<FakeLoginManager> logind;
    logind.emplace(bus.Address());
    auto watch = platform::WatchLogin(heard.Handlers(true, false));
    ASSERT_TRUE(WaitUntil([&] { return logind->DelayLocksHeld() == 1; })) << watch->Problem();
    EXPECT_FALSE(watch->WaitForSleepState(10000));
    // Restarted while awake: read, and nothing heard.
    logind.reset();
    logind.emplace(bus.Address());
    ASSERT_TRUE(WaitUntil([&] { return logind->DelayLocksHeld() == 1 && logind->SleepStateReads() == 1; }));
    EXPECT_EQ(heard.Events(), Events{});
    logind->PrepareForSleep(true);
    ASSERT_TRUE(heard.WaitFor(1));
    ASSERT_TRUE(WaitUntil([&] { return logind->DelayLocksHeld() == 0; }));
    logind.reset();
    logind.emplace(bus.Address());
    ASSERT_TRUE(heard.WaitFor(2));
    EXPECT_EQ(heard.Events(), (Events{"sleep 1", "sleep 0"}));
    EXPECT_TRUE(WaitUntil([&] { return logind->DelayLocksHeld() == 1; })) << "the sleep is delayed again";
    EXPECT_FALSE(watch->WaitForSleepState(0));
}

} // namespace
