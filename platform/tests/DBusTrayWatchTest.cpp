// Whether the desktop serves a tray over D-Bus, on a private bus with a stand-in watcher: the
// answer is there when the watch is made, and follows the watcher's coming, going and coming
// back and its host's registration, each change told at once (well within the watch's own
// look each second); no session bus at all is no tray, and is no error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/DBusTrayWatch.h"
#include "tests/support/EnvScope.h"
#include "tests/support/FakeStatusNotifierWatcher.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;

TEST(DBusTrayWatch, FollowsTheWatcherAndItsHost)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    EnvScope session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    auto watcher = std::make_unique<FakeStatusNotifierWatcher>(bus.Address(), false);
    ASSERT_TRUE(watcher->Serving());
    std::atomic<int> told{0};
    platform::DBusTrayWatch watch([&] { ++told; });
    EXPECT_FALSE(watch.There()) << "a watcher without a tray host is no tray";

    watcher->RegisterHost();
    EXPECT_TRUE(WaitUntil([&] { return watch.There() && told == 1; }, 30s)) << "the host that came";
    watcher.reset();
    EXPECT_TRUE(WaitUntil([&] { return !watch.There() && told == 2; }, 30s)) << "the watcher that went";
    watcher = std::make_unique<FakeStatusNotifierWatcher>(bus.Address(), true);
    EXPECT_TRUE(WaitUntil([&] { return watch.There() && told == 3; }, 30s)) << "the watcher that came back";
}

TEST(DBusTrayWatch, ATrayThereAtTheStartIsKnownAtOnce_NoBusIsNoTray)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    {
        EnvScope session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
        FakeStatusNotifierWatcher watcher(bus.Address(), true);
        ASSERT_TRUE(watcher.Serving());
        platform::DBusTrayWatch watch({});
        EXPECT_TRUE(watch.There());
    }
    TempTree tree;
    EnvScope session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tree / "no-bus").string());
    platform::DBusTrayWatch watch({});
    EXPECT_FALSE(watch.There());
}
