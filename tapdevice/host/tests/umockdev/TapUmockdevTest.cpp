// The real libusb code of the tap link (bus, hot-plug, asynchronous transfers, detect thread)
// against a tap on a bus emulated by umockdev.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "capture/MultiZyR.h"
#include "capture/tests/support/LogCapture.h"
#include "tapdevice/host/TapBus.h"
#include "tapdevice/host/USBDetect.h"
#include "tapdevice/host/USBDev.h"
#include "tapdevice/host/tests/umockdev/UmockdevTap.h"
#include "tests/support/FakeLoginManager.h"
#include "tests/support/PrivateSystemBus.h"

namespace {

using taptest::WaitUntil;

class TapOnEmulatedBus : public ::testing::Test
{
protected:
    TapOnEmulatedBus()
    {
        auto& t = USBDev::Timing();
        t = TapTiming{};
        t.removalPauseMs = 1;
        // Longer than any case waits: the detect thread moves only on the bus's news and its
        // wakes, so that a wake the real libusb loses fails the case.
        t.rescanEveryMs = 120000;
        SetTapBusFactory({});
        tap.model.Identity().firmwareVersion = "02.69";
    }
    ~TapOnEmulatedBus() override { StopUSBDetectThread(); }

    LogCapture log;
    LoggerTapLog tapLog{PluginLog()};
    UmockdevTap tap{tapLog};
};

TEST_F(TapOnEmulatedBus, ArrivalStartsTheTapAndRemovalEndsIt)
{
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    ASSERT_TRUE(StartUSBDetectThread());
    tap.Plug();
    ASSERT_TRUE(WaitUntil([] { return TapDeviceMap::Instance().Size() == 1; })) << log.text;
    auto dev = TapDeviceMap::Instance().All().front();
    ASSERT_TRUE(WaitUntil([&] { return dev->Ready(); }, 10000)) << log.text;
    EXPECT_EQ(dev->Host()->SerialNumber(), 1000000064u);
    EXPECT_EQ(dev->Type(), 0);
    EXPECT_TRUE(log.Has("\tFound Verrik: usb-1-11\n"));
    EXPECT_EQ(tap.PendingReads(0x85), 16u) << "bulk-in reads stay outstanding";
    EXPECT_EQ(tap.PendingReads(0x84), 16u) << "interrupt-in reads stay outstanding";
    std::atomic<int> frames{0};
    dev->Host()->SetFrameSink([&](const CQVIP& p, bool, bool d) { frames += p.Length() == 46 && !d; });
    tap.FeedBulk(taptest::DataMessage(8, false, taptest::UdpFrame()));
    EXPECT_TRUE(WaitUntil([&] { return frames == 1; })) << "a tapped frame through the bulk-in pipe";
    // Before the removal is announced, the first of the tap's threads whose transfer fails
    // stops them all as unplugged, and the readers end. A reader that meets the stop before a
    // failed transfer ends without a word: the unplug is written once, by whichever thread saw
    // it, and never twice by one (no thread spins on the error).
    tap.Disconnect();
    EXPECT_TRUE(WaitUntil([&] { return dev->Host()->StopRequested(); }));
    EXPECT_TRUE(dev->Host()->Unplugged());
    if (!WaitUntil([&] { return dev->ReadersEnded(); })) {
        ADD_FAILURE() << "a reader still runs after the unplug\n" << log.text;
        std::_Exit(1); // its removal would wait for it for ever
    }
    const char* sawIt[] = {"ReceiveMessage: Terminating Comms, device unplugged\n",
                           "ReceiveIntMessage: Terminating Comms, device unplugged\n",
                           "SendMessage: Terminating Comms, device unplugged\n"};
    EXPECT_GE(log.Count("Terminating Comms, device unplugged\n"), 1) << log.text;
    tap.Unplug();
    ASSERT_TRUE(WaitUntil([] { return TapDeviceMap::Instance().Size() == 0; })) << log.text;
    EXPECT_TRUE(log.Has("Device removed 'usb-1-11'\n"));
    for (const char* line : sawIt)
        EXPECT_LE(log.Count(line), 1) << line;
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopUSBDetectThread());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(20))
        << "the stop's wake was lost: the detect thread waited for its rescan";
    // The unplugged tap's transfers came back, so the device was closed, not left open.
    EXPECT_EQ(log.Count("device left open"), 0) << log.text;
}

// A tap that fails (no answer to its start-up, or silent for the 120 s of the message loop) is
// reset, which on Linux leaves it where it is on the bus: it is started again as it stays
// plugged in, and comes up once it answers.
struct FailureCase
{
    const char* name;
    bool readyFirst; // silent only once it was ready (given up by the message loop)
    const char* failureLine;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedTapOnEmulatedBus : public TapOnEmulatedBus, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailedTapOnEmulatedBus, StartsAgainWithoutBeingUnplugged)
{
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    const FailureCase& c = GetParam();
    USBDev::Timing().tickMs = 5;
    USBDev::Timing().initialiseWaitMs = 20;
    tap.silent = !c.readyFirst;
    ASSERT_TRUE(StartUSBDetectThread());
    tap.Plug();
    auto ready = [] {
        auto all = TapDeviceMap::Instance().All();
        return all.size() == 1 && all.front()->Ready();
    };
    if (c.readyFirst) {
        ASSERT_TRUE(WaitUntil(ready, 10000)) << log.text;
        tap.silent = true;
    }
    ASSERT_TRUE(WaitUntil([&] { return tap.Resets() >= 1 && log.Has(c.failureLine); }, 20000)) << log.text;
    tap.silent = false;
    ASSERT_TRUE(
        WaitUntil([&] { return ready() && log.Count("Verrik Ready\n") == (c.readyFirst ? 2 : 1); }, 20000))
        << log.text;
    EXPECT_TRUE(log.Has("\tRemoving Zombie Verrik: usb-1-11\n"));
    EXPECT_GE(log.Count("\t\tNew device adding\n"), 2);
    EXPECT_EQ(log.Count("Verrik Removed"), 0) << "never unplugged";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedTapOnEmulatedBus,
    ::testing::Values(FailureCase{"NoAnswerToStartUp", false, "USBClientSlow BootMode Error"},
                      FailureCase{"SilentOnceReady", true, "Verrik does not respond after 120 seconds"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The plug-in opened and closed over and over while a tap is plugged in: every cycle starts the
// detect thread, opens the tap with its transfers and threads, and tears all of it down. A hang
// is a cycle that does not end: the cycles' pace is the machine's (15 a second here, 3 at a
// load of 50), so the wait is for each cycle, not for all of them.
TEST_F(TapOnEmulatedBus, ThousandOpenCloseCyclesWithATapPresentNeverHang)
{
    tap.Plug();
    std::atomic<int> done{0};
    auto cycles = std::async(std::launch::async, [&done] {
        for (int i = 0; i < 1000; ++i) {
            MP_Open();
            MP_Close();
            ++done;
        }
    });
    for (int seen = -1; cycles.wait_for(std::chrono::seconds(60)) != std::future_status::ready;) {
        if (done.load() == seen) {
            ADD_FAILURE() << "MP_Open/MP_Close hung in cycle " << seen + 1;
            std::_Exit(1); // the hung threads cannot be ended
        }
        seen = done.load();
    }
    EXPECT_EQ(log.Count("USBDetectThread Starting up"), 1000);
    EXPECT_EQ(log.Count("\t\tNew device adding\n"), 1000);
    EXPECT_EQ(log.Count("*** MP_Close - USBDetectThread Terminated\n"), 1000);
    EXPECT_EQ(log.Count("Failed to open device"), 0);
    EXPECT_EQ(TapDeviceMap::Instance().Size(), 0u);
}

bool OneTapReady()
{
    auto all = TapDeviceMap::Instance().All();
    return all.size() == 1 && all.front()->Ready();
}

// A private system bus and login manager that outlive the detect thread.
struct LoginBus
{
    PrivateSystemBus bus;
    FakeLoginManager logind{bus.Address()};
    struct StopDetectFirst
    {
        ~StopDetectFirst() { StopUSBDetectThread(); }
    } stopFirst;
};

// A tap that refuses its opening as it is found, still waking with the machine or settling
// after its arrival ("Error setting config #1: -4, No such device"), is opened again as a
// failed start is, once it answers: it comes up and its frames flow within a few seconds, and
// the failure is written once.
struct RefusalCase
{
    const char* name;
    bool atWake;
    std::chrono::milliseconds refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class TapRefusingItsOpening : public TapOnEmulatedBus, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(TapRefusingItsOpening, IsOpenedOnceItAnswers)
{
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    const RefusalCase& c = GetParam();
    LoginBus login;
    ASSERT_TRUE(login.bus.Running() && login.logind.Serving())
        << "dbus-daemon or the login manager did not start";
    ASSERT_TRUE(StartUSBDetectThread());
    std::chrono::steady_clock::time_point answering;
    if (c.atWake) {
        tap.Plug();
        ASSERT_TRUE(WaitUntil(OneTapReady, 10000)) << log.text;
        ASSERT_TRUE(WaitUntil([&] { return login.logind.DelayLocksHeld() == 1; })) << log.text;
        login.logind.PrepareForSleep(true);
        ASSERT_TRUE(WaitUntil([&] { return login.logind.DelayLocksHeld() == 0; })) << log.text;
        tap.RefuseFor(c.refusal);
        answering = std::chrono::steady_clock::now() + c.refusal;
        login.logind.PrepareForSleep(false);
    } else {
        tap.RefuseFor(c.refusal);
        answering = std::chrono::steady_clock::now() + c.refusal;
        tap.Plug();
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Has("Failed to open device, skipping"); }, 10000)) << log.text;
    ASSERT_TRUE(WaitUntil(OneTapReady, 15000)) << log.text;
    EXPECT_LT(std::chrono::steady_clock::now() - answering, std::chrono::seconds(3)) << log.text;
    EXPECT_GT(tap.Refused(), 0);
    EXPECT_EQ(log.Count("\t\tFailed to open device, skipping\n"), 1) << log.text;
    EXPECT_EQ(log.Count("KestraMkIICommsEngineHostUSB: Error setting config #1: -4, "), 1) << log.text;
    EXPECT_TRUE(log.Has("Verrik usb-1-11 started after ")) << log.text;
    auto dev = TapDeviceMap::Instance().All().front();
    std::atomic<int> frames{0};
    dev->Host()->SetFrameSink([&](const CQVIP& p, bool, bool d) { frames += p.Length() == 46 && !d; });
    tap.FeedBulk(taptest::DataMessage(8, false, taptest::UdpFrame()));
    EXPECT_TRUE(WaitUntil([&] { return frames == 1; })) << "a tapped frame through the bulk-in pipe";
}

INSTANTIATE_TEST_SUITE_P(Refusals, TapRefusingItsOpening,
                         ::testing::Values(RefusalCase{"OnArrival", false, std::chrono::milliseconds(2000)},
                                           RefusalCase{"AtTheWake", true, std::chrono::milliseconds(500)}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
