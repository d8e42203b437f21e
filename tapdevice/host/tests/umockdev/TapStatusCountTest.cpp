// What a host of the real plug-in is told of a four-channel tap's ports, counted status by
// status, as the tap is pulled out and comes back around sleeps of the machine: a plain-C host
// that hears through its callback and one that asks for the status, each a program of its own
// on the emulated bus, with the login manager on a private system bus. Each removal is told
// once, none is lost, and the status after a return is the tap's.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "capture/MultiZyR.h"
#include "capture/tests/support/LogCapture.h"
#include "platform/Process.h"
#include "tapdevice/host/tests/umockdev/PluginHostsOnTheBus.h"
#include "tapdevice/host/tests/umockdev/UmockdevTap.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

using taptest::WaitUntil;

using taptest::kPlugin;
using taptest::PrintTo;
constexpr int kFirstPort = 4100;
constexpr int kChannels = 4;

struct CountingHost
{
    const char* name;
    bool callback; // else it asks every 20 ms
};

class TapStatusCount : public taptest::PluginHostsOnTheBus<CountingHost>
{
protected:
    void SetUp() override
    {
        PluginHostsOnTheBus::SetUp();
        if (SetUpFailedOrSkipped())
            return;
        tap.model.Identity().firmwareVersion = "02.69";
        tap.model.Identity().serialNumber = std::to_string(kFirstPort);
        tap.model.Identity().channelCount = kChannels;
    }
    void TearDown() override
    {
        if (host.Valid()) {
            host.Signal(SIGTERM);
            EXPECT_EQ(host.Wait(30000), 0) << Report();
        }
    }

    void StartHost(int slowMs = 0, int slowStatus = DEVICE_STATUS_NOT_INITIALISED)
    {
        std::vector<std::string> args = {kPlugin, (tree / "host.txt").string(),
                                         GetParam().callback ? "callback" : "poll",
                                         std::to_string(kFirstPort), std::to_string(kChannels)};
        if (slowMs != 0) {
            args.push_back(std::to_string(slowMs));
            args.push_back(std::to_string(slowStatus));
        }
        host = platform::Process::Spawn(ZYR_STATUS_COUNTING_HOST, args);
        ASSERT_TRUE(host.Valid());
        children.Add(host.Pid());
    }
    std::string Report() const { return TempTree::ReadAll(tree / "host.txt"); }
    std::string PluginText() const { return TempTree::ReadAll(tree / "common/Quorvane/Log/VOIP.txt"); }

    // What the host learnt of each port, in order, from its first "ready" on.
    std::map<int, std::vector<int>> Learnt() const
    {
        std::map<int, std::vector<int>> seen;
        std::istringstream in(Report());
        std::string word;
        int port = 0, value = 0;
        while (in >> word) {
            if (word != "status" && word != "polled")
                continue;
            in >> port >> value;
            auto& values = seen[port];
            if (!values.empty() || value == DEVICE_STATUS_READY)
                values.push_back(value);
        }
        return seen;
    }
    // Each port's last status is this one.
    bool AllAt(int status) const
    {
        const auto seen = Learnt();
        for (int p = kFirstPort; p < kFirstPort + kChannels; ++p)
            if (!seen.count(p) || seen.at(p).empty() || seen.at(p).back() != status)
                return false;
        return true;
    }
    // Every port learnt this status this many times.
    void ExpectTold(int status, int times) const
    {
        const auto seen = Learnt();
        for (int p = kFirstPort; p < kFirstPort + kChannels; ++p) {
            const auto& values = seen.count(p) ? seen.at(p) : std::vector<int>{};
            EXPECT_EQ(std::count(values.begin(), values.end(), status), times)
                << "port " << p << ", status " << status << ":\n"
                << Report();
        }
    }
    // No port was told the same status twice in a row.
    void ExpectNoRepeat() const
    {
        for (const auto& [port, values] : Learnt())
            EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end())
                << "port " << port << " told a status twice:\n"
                << Report();
    }

    // The plug-in's log says each port's change to this status this many times.
    void ExpectLogged(int status, int times) const
    {
        const std::string plugin = PluginText();
        for (int p = kFirstPort; p < kFirstPort + kChannels; ++p) {
            const std::string line =
                std::to_string(p) + ": CPort::SetStatus " + std::to_string(status) + "\n";
            int n = 0;
            for (size_t at = plugin.find(line); at != std::string::npos; at = plugin.find(line, at + 1))
                ++n;
            EXPECT_EQ(n, times) << "port " << p << ", status " << status << ":\n" << plugin;
        }
    }

    void UpAndReady(int slowMs = 0, int slowStatus = DEVICE_STATUS_NOT_INITIALISED)
    {
        tap.Plug();
        ASSERT_NO_FATAL_FAILURE(StartHost(slowMs, slowStatus));
        ASSERT_TRUE(
            WaitUntil([&] { return AllAt(DEVICE_STATUS_READY) && logind.DelayLocksHeld() == 1; }, 20000))
            << Report() << PluginText();
    }
    void Sleep()
    {
        logind.PrepareForSleep(true);
        ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }, 10000)) << Report();
    }
    void Asleep(int ms = 10000)
    {
        ASSERT_NO_FATAL_FAILURE(Sleep());
        ASSERT_TRUE(WaitUntil([&] { return AllAt(DEVICE_STATUS_NOT_INITIALISED); }, ms)) << Report();
    }
    void Wake() { logind.PrepareForSleep(false); }
    void AwaitAll(int status, int ms = 15000)
    {
        ASSERT_TRUE(WaitUntil([&] { return AllAt(status); }, ms)) << Report() << PluginText();
    }

    LogCapture log;
    LoggerTapLog tapLog{PluginLog()};
    UmockdevTap tap{tapLog};
    ChildReaper children;
    platform::Process host;
};

TEST_P(TapStatusCount, PulledWhileAwake)
{
    ASSERT_NO_FATAL_FAILURE(UpAndReady());
    tap.Unplug();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_NOT_CONNECTED));
    ExpectTold(DEVICE_STATUS_NOT_INITIALISED, 0);
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 1);
    ExpectNoRepeat();
}

TEST_P(TapStatusCount, PulledWhileAsleep)
{
    ASSERT_NO_FATAL_FAILURE(UpAndReady());
    ASSERT_NO_FATAL_FAILURE(Asleep());
    tap.Unplug();
    Wake();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_NOT_CONNECTED));
    ExpectTold(DEVICE_STATUS_NOT_INITIALISED, 1);
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 1);
    ExpectNoRepeat();
    ExpectLogged(DEVICE_STATUS_NOT_INITIALISED, 1);
    ExpectLogged(DEVICE_STATUS_NOT_CONNECTED, 1);
}

// Pulled as the sleep is announced, before or after: "not connected" in the end, either at once
// or after the wake, and each status once.
TEST_P(TapStatusCount, PulledRightAtTheSleep)
{
    for (const bool pullFirst : {true, false}) {
        SCOPED_TRACE(pullFirst ? "pulled, then the sleep" : "the sleep, then pulled");
        ASSERT_NO_FATAL_FAILURE(UpAndReady());
        if (pullFirst)
            tap.Unplug();
        logind.PrepareForSleep(true);
        if (!pullFirst)
            tap.Unplug();
        ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }, 10000)) << Report();
        Wake();
        ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_NOT_CONNECTED));
        const auto seen = Learnt();
        for (const auto& [port, values] : seen) {
            EXPECT_LE(std::count(values.begin(), values.end(), DEVICE_STATUS_NOT_INITIALISED), 1) << Report();
            EXPECT_EQ(std::count(values.begin(), values.end(), DEVICE_STATUS_NOT_CONNECTED), 1) << Report();
        }
        ExpectNoRepeat();
        host.Signal(SIGTERM);
        ASSERT_EQ(host.Wait(30000), 0);
        host = {};
    }
}

TEST_P(TapStatusCount, PulledRightAtTheWake)
{
    ASSERT_NO_FATAL_FAILURE(UpAndReady());
    ASSERT_NO_FATAL_FAILURE(Asleep());
    Wake();
    // It stops answering at once, as a tap pulled out does; it leaves the emulated bus once the
    // plug-in gave it up (the emulation cannot take a device away in the middle of a request).
    tap.Disconnect();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_NOT_CONNECTED));
    tap.Unplug();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_NOT_CONNECTED));
    ExpectTold(DEVICE_STATUS_NOT_INITIALISED, 1);
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 1);
    ExpectNoRepeat();
}

TEST_P(TapStatusCount, PlainSleep)
{
    ASSERT_NO_FATAL_FAILURE(UpAndReady());
    ASSERT_NO_FATAL_FAILURE(Asleep());
    Wake();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_READY));
    ExpectTold(DEVICE_STATUS_NOT_INITIALISED, 1);
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 0);
    ExpectTold(DEVICE_STATUS_READY, 2);
    // The log says it once too: the port standing in for each of the tap's through the sleep
    // adds no change of its own.
    ExpectLogged(DEVICE_STATUS_NOT_INITIALISED, 1);
}

// Put to sleep again at once after the wake, before the tap is back: no removal more than the
// tap went through, and ready in the end.
TEST_P(TapStatusCount, TwoSleepsWithinTheGrace)
{
    ASSERT_NO_FATAL_FAILURE(UpAndReady());
    ASSERT_NO_FATAL_FAILURE(Asleep());
    tap.RefuseFor(std::chrono::milliseconds(300));
    Wake();
    ASSERT_NO_FATAL_FAILURE(Sleep());
    Wake();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_READY));
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 0);
    ExpectTold(DEVICE_STATUS_READY, 2);
    ExpectNoRepeat();
}

TEST_P(TapStatusCount, BackAfterTheWakeThenPulledAgain)
{
    ASSERT_NO_FATAL_FAILURE(UpAndReady());
    ASSERT_NO_FATAL_FAILURE(Asleep());
    tap.Unplug();
    Wake();
    tap.Plug();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_READY));
    ExpectTold(DEVICE_STATUS_NOT_INITIALISED, 1);
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 0);
    tap.Unplug();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_NOT_CONNECTED));
    ExpectTold(DEVICE_STATUS_NOT_INITIALISED, 1);
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 1);
    ExpectNoRepeat();
}

// The host closes and opens the plug-in while the tap's ports are stood in for; after the wake
// the tap is ready, or, pulled meanwhile, not connected.
TEST_P(TapStatusCount, PluginReopenedWhileAsleep)
{
    for (const bool pulled : {false, true}) {
        SCOPED_TRACE(pulled ? "pulled while asleep" : "left in");
        ASSERT_NO_FATAL_FAILURE(UpAndReady());
        ASSERT_NO_FATAL_FAILURE(Asleep());
        if (pulled)
            tap.Unplug();
        host.Signal(SIGUSR1);
        ASSERT_TRUE(WaitUntil([&] { return Report().find("reopened") != std::string::npos; }, 20000))
            << Report();
        Wake();
        if (pulled && GetParam().callback) {
            // The plug-in opened again never saw the tap: it tells nothing of its ports (a
            // host that opens the plug-in starts with no ports), once its first scan is done.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const std::string plugin = PluginText();
                    const size_t opened = plugin.rfind("MP_Open - Exit");
                    return opened != std::string::npos &&
                           plugin.find("ScanBusses", opened) != std::string::npos;
                },
                10000))
                << PluginText();
        } else {
            // Asking, the host reads "not connected" of a port the plug-in does not know.
            ASSERT_NO_FATAL_FAILURE(AwaitAll(pulled ? DEVICE_STATUS_NOT_CONNECTED : DEVICE_STATUS_READY));
        }
        ExpectNoRepeat();
        host.Signal(SIGTERM);
        ASSERT_EQ(host.Wait(30000), 0);
        host = {};
        if (pulled && GetParam().callback) {
            const std::string report = Report();
            EXPECT_EQ(report.find("status", report.find("reopened")), std::string::npos) << report;
        }
        if (!pulled)
            tap.Unplug();
    }
}

// A host that takes three seconds over each "not initialised" it hears (the callback host), or
// that asks only every three seconds (the other): each port's going is told once all the same.
TEST_P(TapStatusCount, SlowHost)
{
    ASSERT_NO_FATAL_FAILURE(UpAndReady(3000));
    ASSERT_NO_FATAL_FAILURE(Asleep(30000));
    Wake();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_READY, 30000));
    ExpectTold(DEVICE_STATUS_NOT_INITIALISED, 1);
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 0);
    ExpectNoRepeat();
}

TEST_P(TapStatusCount, SlowHostPulledWhileAsleep)
{
    ASSERT_NO_FATAL_FAILURE(UpAndReady(3000));
    ASSERT_NO_FATAL_FAILURE(Asleep(30000));
    tap.Unplug();
    Wake();
    ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_NOT_CONNECTED, 30000));
    ExpectTold(DEVICE_STATUS_NOT_INITIALISED, 1);
    ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 1);
    ExpectNoRepeat();
}

// A host that takes three seconds over each "not connected" it hears: every port's removal is
// told all the same, pulled while awake or while asleep.
TEST_P(TapStatusCount, HostSlowOverNotConnected)
{
    for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "pulled while asleep" : "pulled while awake");
        ASSERT_NO_FATAL_FAILURE(UpAndReady(3000, DEVICE_STATUS_NOT_CONNECTED));
        if (asleep) {
            ASSERT_NO_FATAL_FAILURE(Asleep());
        }
        tap.Unplug();
        if (asleep)
            Wake();
        ASSERT_NO_FATAL_FAILURE(AwaitAll(DEVICE_STATUS_NOT_CONNECTED, 30000));
        ExpectTold(DEVICE_STATUS_NOT_CONNECTED, 1);
        ExpectNoRepeat();
        host.Signal(SIGTERM);
        ASSERT_EQ(host.Wait(30000), 0);
        host = {};
    }
}

// A host that closes the plug-in, exits, or closes and opens it again, from inside the callback
// that tells it of its tap (the first of the tap's four ports to be told): it is not held up,
// and ends with its own status. Told "ready" awake, "not initialised" at a sleep, and "not
// connected" as the tap is pulled out.
TEST_P(TapStatusCount, HostClosingOrExitingInTheTapsCallback)
{
    if (!GetParam().callback)
        GTEST_SKIP() << "a host that asks has no callback";
    enum How { kCloses = -1, kExits = -2, kOpensAgain = -3 };
    struct Way
    {
        const char* name;
        How how;
        int status;
    };
    const Way ways[] = {
        {"closing at ready", kCloses, DEVICE_STATUS_READY},
        {"exiting at ready", kExits, DEVICE_STATUS_READY},
        {"opening again at ready", kOpensAgain, DEVICE_STATUS_READY},
        {"closing at the sleep", kCloses, DEVICE_STATUS_NOT_INITIALISED},
        {"exiting at the sleep", kExits, DEVICE_STATUS_NOT_INITIALISED},
        {"opening again at the sleep", kOpensAgain, DEVICE_STATUS_NOT_INITIALISED},
        {"closing as it is pulled out", kCloses, DEVICE_STATUS_NOT_CONNECTED},
        {"exiting as it is pulled out", kExits, DEVICE_STATUS_NOT_CONNECTED},
        {"opening again as it is pulled out", kOpensAgain, DEVICE_STATUS_NOT_CONNECTED},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        const bool sleep = w.status == DEVICE_STATUS_NOT_INITIALISED;
        const bool pull = w.status == DEVICE_STATUS_NOT_CONNECTED;
        const char* const done = w.how == kCloses  ? "closed in callback"
                                 : w.how == kExits ? "exiting"
                                                   : "opened again in callback";
        fs::remove(tree / "host.txt"); // the last way's host told its ports ready too
        tap.Plug();
        ASSERT_NO_FATAL_FAILURE(StartHost(w.how, w.status));
        if (sleep || pull) {
            ASSERT_TRUE(WaitUntil([&] { return AllAt(DEVICE_STATUS_READY); }, 20000)) << Report();
            if (sleep)
                logind.PrepareForSleep(true);
            else
                tap.Unplug();
        }
        ASSERT_TRUE(WaitUntil([&] { return Report().find(done) != std::string::npos; }, 20000))
            << Report() << PluginText();
        if (w.how == kOpensAgain && !sleep && !pull) {
            // The plug-in opened again finds the tap and tells its ports ready.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const std::string report = Report();
                    return report.find(" 0\n", report.find(done)) != std::string::npos;
                },
                20000))
                << Report() << PluginText();
        }
        if (w.how != kExits)
            host.Signal(SIGTERM);
        EXPECT_EQ(host.Wait(30000), 0) << Report() << PluginText();
        host = {};
        if (sleep)
            Wake();
        if (!pull)
            tap.Unplug();
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, TapStatusCount,
                         ::testing::Values(CountingHost{"Callback", true}, CountingHost{"Polling", false}),
                         taptest::CaseName());

} // namespace
