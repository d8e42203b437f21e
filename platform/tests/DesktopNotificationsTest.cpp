// The desktop's notifications over a private bus with a stand-in notification server: each
// notice replaces the one shown before; a server that is not there, or a bus that is not, is
// reported once, and again after a notice got through in between; Show never waits for the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DesktopNotifications.h"
#include "tests/support/EnvScope.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using Urgency = platform::DesktopNotifications::Urgency;

namespace {

// Collects the failure texts that DesktopNotifications passes to its sink. The lock lets the test
// read them through Said while reports come in, and Said returns a copy. Each Reports must outlive
// the notifier that was given its Sink, since the sink holds this.
class Reports
{
public:
    std::function<void(const std::string&)> Sink()
    {
        return [this](const std::string& why) {
            std::lock_guard<std::mutex> g(lock_);
            said_.push_back(why);
        };
    }
    std::vector<std::string> Said() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return said_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> said_;
};

} // namespace

TEST(DesktopNotifications, EachNoticeReplacesTheOneShownBefore)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    EnvScope session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    FakeNotificationServer server(bus.Address());
    ASSERT_TRUE(server.Serving());
    Reports reports;
    platform::DesktopNotifications notices("Zy Recorder", reports.Sink());
    notices.Show("Zy Recorder", "Interface not connected", Urgency::kCritical, 10000);
    // Show returns before delivery, so the test waits until the server has the notice.
    ASSERT_TRUE(WaitUntil([&] { return server.Notices().size() == 1; }, 10s));
    notices.Show("Zy Recorder", "Ready", Urgency::kNormal, 10000);
    ASSERT_TRUE(WaitUntil([&] { return server.Notices().size() == 2; }, 10s));
    const auto shown = server.Notices();
    EXPECT_EQ(shown[0].application, "Zy Recorder");
    EXPECT_EQ(shown[0].summary, "Zy Recorder");
    EXPECT_EQ(shown[0].body, "Interface not connected");
    // Urgency travels as a number on the bus: critical is 2 and normal is 1.
    EXPECT_EQ(shown[0].urgency, 2);
    EXPECT_EQ(shown[0].timeoutMs, 10000);
    // The first notice replaces nothing; the second names the id that the server gave the first.
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_EQ(shown[1].body, "Ready");
    EXPECT_EQ(shown[1].urgency, 1);
    EXPECT_EQ(shown[1].replaces, shown[0].id);
    // Notices that were delivered report nothing.
    EXPECT_TRUE(reports.Said().empty());
}

// No server on the bus, then one, then none again; no bus at all.
TEST(DesktopNotifications, ANoticeThatCannotBeDeliveredIsReportedOncePerOutage)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.Running()) << "dbus-daemon did not start";
    EnvScope session("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    Reports reports;
    platform::DesktopNotifications notices("Zy Recorder", reports.Sink());
    notices.Show("Zy Recorder", "first", Urgency::kCritical, 10000);
    // The first failure is reported, and its text names the notifications service that could not
    // be reached.
    ASSERT_TRUE(WaitUntil([&] { return reports.Said().size() == 1; }, 10s));
    EXPECT_NE(reports.Said()[0].find("org.freedesktop.Notifications"), std::string::npos)
        << reports.Said()[0];
    // A second notice in the same outage, sent before the server starts.
    notices.Show("Zy Recorder", "second", Urgency::kCritical, 10000);
    auto server = std::make_unique<FakeNotificationServer>(bus.Address());
    ASSERT_TRUE(server->Serving());
    // Once the server is on the bus, delivery resumes.
    notices.Show("Zy Recorder", "third", Urgency::kCritical, 10000);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto shown = server->Notices();
            return !shown.empty() && shown.back().body == "third";
        },
        10s));
    EXPECT_EQ(reports.Said().size(), 1u) << "the second failure in a row is not said again";
    // Removing the server begins a new outage, so the next failed notice is reported again.
    server.reset();
    notices.Show("Zy Recorder", "fourth", Urgency::kCritical, 10000);
    EXPECT_TRUE(WaitUntil([&] { return reports.Said().size() == 2; }, 10s)) << "a new outage is said";

    TempTree tree; // no bus where the address points
    // The address points at a path with nothing there, so there is no bus to connect to.
    EnvScope none("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tree.Root() / "no-bus").string());
    Reports noBus;
    platform::DesktopNotifications lost("Zy Recorder", noBus.Sink());
    lost.Show("Zy Recorder", "anything", Urgency::kCritical, 10000);
    ASSERT_TRUE(WaitUntil([&] { return noBus.Said().size() == 1; }, 10s));
    // rfind at position 0 checks that the text starts with the prefix.
    EXPECT_EQ(noBus.Said()[0].rfind("no session bus: ", 0), 0u) << noBus.Said()[0];
}
