#include "tapdevice/host/USBDetect.h"

#include <gtest/gtest.h>

#include <cstring>

#include "capture/tests/support/LogCapture.h"

TEST(USBDetect, StartsOnceAndEndsWhenAsked)
{
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    EXPECT_FALSE(StartUSBDetectThread());
    EXPECT_TRUE(USBDetectThreadRunning());
    EXPECT_TRUE(StopUSBDetectThread());
    EXPECT_FALSE(USBDetectThreadRunning());
    EXPECT_FALSE(StopUSBDetectThread());
    EXPECT_EQ(log.Count("USBDetectThread Starting up (id=0x"), 1);
}

TEST(USBDetect, VerrikFilterWithoutHostOnlyLogs)
{
    LogCapture log;
    int32_t ipv4[4] = {192, 168, 1, 10};
    uint8_t holder[16];
    std::memcpy(holder, ipv4, sizeof holder);
    EXPECT_EQ(SetVerrikFilter(nullptr, 3, holder, 5004, 0, true), 0);
    EXPECT_TRUE(log.Has("Setting Verrik filter: channel=3, IP=192.168.1.10, Port=5004.\n"));
    uint8_t ipv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(SetVerrikFilter(nullptr, 4, ipv6, 6000, 0, false), 0);
    EXPECT_TRUE(log.Has("Setting Verrik filter: channel=4, IP=2001:db8::1, Port=6000.\n"));
}

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "tapdevice/host/SleepingTapPorts.h"
#include "tapdevice/host/TapBus.h"
#include "tapdevice/host/USBDev.h"
#include "tapdevice/host/tests/support/SimulatedTap.h"
#include "tests/support/FakeLoginManager.h"
#include "tests/support/PrivateSystemBus.h"

namespace {

// A bus the test plugs taps into and out of; each arrival or departure is an event.
class FakeBus : public TapBus
{
public:
    struct State
    {
        std::mutex lock;
        std::condition_variable wake;
        std::vector<TapBusDevice> present;
        bool changed = false;
        bool woken = false;
        int waits = 0; // the detect thread's waits on the bus
        std::vector<TapBusEvent> events;
        std::atomic<int> opened{0};
        // Taps opened from now on answer nothing.
        std::atomic<bool> silent{false};
        // Taps opened from now on find every write gone, though still on the bus: cut off as
        // they start.
        std::atomic<bool> cutOff{false};
        // What every tap opened so far was sent and how often it was reset.
        std::atomic<int> writes{0};
        std::atomic<int> resets{0};
        std::vector<std::chrono::steady_clock::time_point> openedAt; // under lock
        // Taps opened from now on that are named here give this serial number (their first
        // port's number); the others give the model's.
        std::map<std::string, std::string> serials; // under lock
    };
    // The tap model's link, counting into the bus's state.
    class Link : public SimulatedTapTransport
    {
    public:
        Link(const TapBusDevice& d, TapLog& log, std::shared_ptr<State> s)
            : SimulatedTapTransport(d.name, d.type, log), s_(std::move(s))
        {
        }
        int Write(const uint8_t* bytes, int length, int timeoutMs) override
        {
            ++s_->writes;
            return SimulatedTapTransport::Write(bytes, length, timeoutMs);
        }
        void Reset() override
        {
            ++s_->resets;
            SimulatedTapTransport::Reset();
        }

    private:
        std::shared_ptr<State> s_;
    };
    explicit FakeBus(std::shared_ptr<State> s) : s_(std::move(s)) {}

    std::vector<TapBusDevice> Scan() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        return s_->present;
    }
    std::unique_ptr<TapTransport> Open(const TapBusDevice& d) override
    {
        ++s_->opened;
        {
            std::lock_guard<std::mutex> g(s_->lock);
            s_->openedAt.push_back(std::chrono::steady_clock::now());
        }
        auto t = std::make_unique<Link>(d, log_, s_);
        t->model.Identity().firmwareVersion = d.type == 1 ? "03.00" : "02.69";
        {
            std::lock_guard<std::mutex> g(s_->lock);
            if (const auto it = s_->serials.find(d.name); it != s_->serials.end())
                t->model.Identity().serialNumber = it->second;
        }
        t->silent = s_->silent.load();
        t->writesGone = s_->cutOff.load();
        return t;
    }
    bool WaitForEvents(int timeoutMs) override
    {
        std::unique_lock<std::mutex> g(s_->lock);
        ++s_->waits;
        s_->wake.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return s_->changed || s_->woken; });
        s_->woken = false;
        return std::exchange(s_->changed, false);
    }
    bool CanBeWoken() const override { return true; }
    void Wake() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->woken = true;
        s_->wake.notify_all();
    }
    std::vector<TapBusEvent> TakeEvents() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        return std::exchange(s_->events, {});
    }

private:
    std::shared_ptr<State> s_;
    LoggerTapLog log_{PluginLog()};
};

void Plug(FakeBus::State& s, std::vector<TapBusDevice> present)
{
    std::lock_guard<std::mutex> g(s.lock);
    auto among = [](const std::vector<TapBusDevice>& list, const TapBusDevice& d) {
        return std::any_of(list.begin(), list.end(), [&](const TapBusDevice& x) { return x.name == d.name; });
    };
    for (const auto& d : s.present)
        if (!among(present, d))
            s.events.push_back({false, d});
    for (const auto& d : present)
        if (!among(s.present, d))
            s.events.push_back({true, d});
    s.present = std::move(present);
    s.changed = true;
    s.wake.notify_all();
}

class DetectWithFakeBus : public ::testing::Test
{
protected:
    DetectWithFakeBus()
    {
        auto& t = USBDev::Timing();
        t.tickMs = 5, t.replyWaitMs = 500, t.initialiseWaitMs = 50, t.removalPauseMs = 5;
        SetTapBusFactory([s = state] { return std::make_unique<FakeBus>(s); });
    }
    ~DetectWithFakeBus() override
    {
        StopUSBDetectThread();
        SetTapBusFactory(nullptr);
        USBDev::Timing() = TapTiming{};
    }
    std::shared_ptr<FakeBus::State> state = std::make_shared<FakeBus::State>();
};

TEST_F(DetectWithFakeBus, TapsAreAddedOnArrivalAndRemovedOnDeparture)
{
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    Plug(*state, {{"usb-1-4", 0}, {"usb-2-7", 1}});
    ASSERT_TRUE(taptest::WaitUntil([] { return TapDeviceMap::Instance().Size() == 2; }));
    auto first = TapDeviceMap::Instance().Find("usb-1-4");
    auto second = TapDeviceMap::Instance().Find("usb-2-7");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Type(), 0);
    EXPECT_EQ(second->Type(), 1);
    ASSERT_TRUE(taptest::WaitUntil([&] { return first->Ready() && second->Ready(); }));
    Plug(*state, {{"usb-1-4", 0}, {"usb-2-7", 1}});
    Plug(*state, {{"usb-2-7", 1}});
    ASSERT_TRUE(taptest::WaitUntil([] { return TapDeviceMap::Instance().Size() == 1; }));
    EXPECT_FALSE(first->HasHost()) << "the removed tap's threads ended and its host went";
    EXPECT_EQ(state->opened, 2);
    EXPECT_TRUE(StopUSBDetectThread());
    EXPECT_EQ(TapDeviceMap::Instance().Size(), 0u);
    EXPECT_TRUE(log.Has("\t\tDevice already exists\n"));
    EXPECT_TRUE(log.Has("Device removed 'usb-1-4'\n"));
    EXPECT_TRUE(log.Has("Verrik Inserted (usb-1-4)\n"));
    EXPECT_TRUE(log.Has("Verrik II Inserted (usb-2-7)\n"));
    EXPECT_TRUE(log.Has("Verrik Removed (usb-1-4)\n"));
    EXPECT_FALSE(log.Has("Verrik II Removed"));
}

TEST_F(DetectWithFakeBus, ManyStartsAndStopsWithATapPresentNeverHang)
{
    Plug(*state, {{"usb-1-4", 0}});
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(StartUSBDetectThread());
        if (i % 10 == 0) {
            ASSERT_TRUE(taptest::WaitUntil([] { return TapDeviceMap::Instance().Size() == 1; }));
        }
        ASSERT_TRUE(StopUSBDetectThread());
        ASSERT_EQ(TapDeviceMap::Instance().Size(), 0u);
    }
}

SimulatedTapTransport& LinkOf(const std::string& name)
{
    return static_cast<SimulatedTapTransport&>(TapDeviceMap::Instance().Find(name)->Host()->Transport());
}

bool AllReady(size_t count)
{
    auto all = TapDeviceMap::Instance().All();
    return all.size() == count &&
           std::all_of(all.begin(), all.end(), [](const auto& d) { return d->Ready(); });
}

// The detect thread and its login watch end before the login manager and the bus go.
struct StopDetectFirst
{
    ~StopDetectFirst() { StopUSBDetectThread(); }
};

// A private system bus with a login manager on it, which outlive the detect thread.
struct LoginBus
{
    PrivateSystemBus bus;
    FakeLoginManager logind{bus.Address()};
    StopDetectFirst stopFirst;
    bool Ready() const { return bus.Running() && logind.Serving(); }
};

// The machine going to sleep removes every tap; a tap that seems gone while the sleep takes it
// is not taken for unplugged; taps the bus reports while the machine sleeps are left alone;
// waking scans the bus and starts them, and a tap that goes after that is unplugged again.
TEST_F(DetectWithFakeBus, SleepRemovesEveryTapAndWakingStartsThemAgain)
{
    LoginBus bus;
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    FakeLoginManager& logind = bus.logind;
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    Plug(*state, {{"usb-1-4", 0}, {"usb-2-7", 1}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(2); })) << log.Text();
    EXPECT_FALSE(log.Has("system sleep is not watched")) << log.Text();

    // The machine sleeps once the delay lock is given back: the taps are gone by then. One
    // whose transfers fail while it is being removed was not unplugged.
    USBDev::Timing().removalPauseMs = 1000;
    SimulatedTapTransport& failing = LinkOf("usb-1-4");
    ASSERT_TRUE(taptest::WaitUntil([&] { return logind.DelayLocksHeld() == 1; })) << log.Text();
    logind.PrepareForSleep(true);
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Has("Device removed 'usb-1-4'\n"); })) << log.Text();
    failing.Unplug();
    ASSERT_TRUE(taptest::WaitUntil([&] { return logind.DelayLocksHeld() == 0; })) << log.Text();
    EXPECT_EQ(TapDeviceMap::Instance().Size(), 0u);
    EXPECT_TRUE(log.Has("PBT_APMSUSPEND\n"));
    EXPECT_TRUE(SystemSuspended());
    EXPECT_TRUE(log.Has("Device removed 'usb-2-7'\n"));
    EXPECT_TRUE(log.Has("ReceiveIntMessage: Error reaping")) << log.Text();
    EXPECT_FALSE(log.Has("Terminating Comms, device unplugged")) << log.Text();

    // Reported again while asleep, as a bus waking up may report its devices before the wake
    // is announced. A later arrival, logged on a later pass of the detect thread, shows that the
    // pass that saw them is over.
    const int opened = state->opened, writes = state->writes;
    Plug(*state, {});
    Plug(*state, {{"usb-1-4", 0}, {"usb-2-7", 1}});
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Count("Verrik Inserted (usb-1-4)\n") == 2; }));
    Plug(*state, {{"usb-1-4", 0}, {"usb-2-7", 1}, {"usb-3-2", 0}});
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Has("Verrik Inserted (usb-3-2)\n"); }));
    EXPECT_EQ(state->opened, opened) << "a tap opened while the machine sleeps";
    EXPECT_EQ(state->writes, writes);
    EXPECT_EQ(logind.DelayLocksWhilePreparing(), 0);

    const auto woke = std::chrono::steady_clock::now();
    logind.PrepareForSleep(false);
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Has("PBT_APMRESUMESUSPEND\n"); })) << log.Text();
    EXPECT_FALSE(SystemSuspended());
    ASSERT_TRUE(taptest::WaitUntil([&] { return AllReady(3); })) << log.Text();
    EXPECT_LT(std::chrono::steady_clock::now() - woke, std::chrono::seconds(1));
    EXPECT_EQ(state->opened, opened + 3);

    auto awake = TapDeviceMap::Instance().Find("usb-2-7");
    const int unpluggedBefore = log.Count("Terminating Comms, device unplugged");
    LinkOf("usb-2-7").Unplug();
    EXPECT_TRUE(taptest::WaitUntil([&] {
        return log.Count("Terminating Comms, device unplugged") > unpluggedBefore &&
               awake->Host()->StopRequested();
    }));
}

// A plug-in opened while the machine goes to sleep (a host reloading it after the sleep took
// its taps) learns the sleep from the login manager: it opens no tap, writes nothing and holds
// no delay lock until the wake, which starts the tap.
TEST_F(DetectWithFakeBus, OpenedInsideASleepTheTapWaitsForTheWake)
{
    LoginBus bus;
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    FakeLoginManager& logind = bus.logind;
    LogCapture log;
    logind.SetPreparingForSleep(true);
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(StartUSBDetectThread());
    // Logged once the first scan, had there been one, is over.
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Has("PBT_APMSUSPEND\n"); })) << log.Text();
    EXPECT_EQ(state->opened, 0) << log.Text();
    EXPECT_EQ(state->writes, 0);
    EXPECT_TRUE(SystemSuspended());
    logind.PrepareForSleep(false);
    ASSERT_TRUE(taptest::WaitUntil([&] { return AllReady(1) && logind.DelayLocksHeld() == 1; }))
        << log.Text();
    EXPECT_EQ(logind.DelayLocksWhilePreparing(), 0) << "a delay lock taken inside the sleep";
}

// A login manager restarted inside a sleep never announces the wake: the new one's state is
// the wake, and the taps come back.
TEST_F(DetectWithFakeBus, ALoginManagerRestartedInsideASleepBringsTheTapsBack)
{
    PrivateSystemBus systemBus;
    ASSERT_TRUE(systemBus.Running()) << "dbus-daemon did not start";
    std::optional<FakeLoginManager> logind;
    logind.emplace(systemBus.Address());
    StopDetectFirst stopFirst;
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([&] { return AllReady(1) && logind->DelayLocksHeld() == 1; }))
        << log.Text();
    logind->PrepareForSleep(true);
    ASSERT_TRUE(taptest::WaitUntil([&] { return logind->DelayLocksHeld() == 0; })) << log.Text();
    EXPECT_EQ(TapDeviceMap::Instance().Size(), 0u);
    logind.reset();
    logind.emplace(systemBus.Address());
    ASSERT_TRUE(logind->Serving());
    EXPECT_TRUE(taptest::WaitUntil([&] { return AllReady(1) && logind->DelayLocksHeld() == 1; }))
        << log.Text();
    EXPECT_FALSE(SystemSuspended());
}

// The statuses port 1000000064 (the first channel of the model's tap) was given, in order.
std::vector<int> StatusesOfFirstPort(const std::string& text)
{
    const std::string prefix = "1000000064: CPort::SetStatus ";
    std::vector<int> values;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        values.push_back(std::atoi(text.c_str() + at + prefix.size()));
    return values;
}

// A ready tap pulled out, found gone by the bus or by its own transfers: its ports say "not
// connected" at once, not "ready" until the message loop's next tick or through the removal's
// pause for a tap that is still there.
struct PullCase
{
    const char* name;
    std::function<void(FakeBus::State&)> pull;
};

void PrintTo(const PullCase& c, std::ostream* os)
{
    *os << c.name;
}

class PulledOutReadyTap : public DetectWithFakeBus, public ::testing::WithParamInterface<PullCase>
{
};

TEST_P(PulledOutReadyTap, SaysNotConnectedAtOnce)
{
    // The tick and the pause a tap still on the bus gets, far off: a port that waited for
    // either would say "ready" for 6 s and more.
    USBDev::Timing().removalPauseMs = 6000;
    USBDev::Timing().tickMs = 12000;
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    ASSERT_EQ(StatusesOfFirstPort(log.Text()).back(), DEVICE_STATUS_READY);
    const auto pulled = std::chrono::steady_clock::now();
    GetParam().pull(*state);
    // The detect thread wakes at the bus's news, the readers at the failed transfer and the
    // control thread at its stop: a few milliseconds, and seconds on a loaded machine (runs
    // beside a full build and stress-ng have taken over 250 ms); the bound is half the pause.
    constexpr auto kBound = std::chrono::seconds(3);
    ASSERT_TRUE(
        taptest::WaitUntil([&] { return StatusesOfFirstPort(log.Text()).back() != DEVICE_STATUS_READY; },
                           static_cast<int>(std::chrono::milliseconds(kBound).count())))
        << log.Text();
    const auto took = std::chrono::steady_clock::now() - pulled;
    EXPECT_EQ(StatusesOfFirstPort(log.Text()).back(), DEVICE_STATUS_NOT_CONNECTED);
    EXPECT_LT(took, kBound);
    std::printf("\"not connected\" %.3f s after the pull\n", std::chrono::duration<double>(took).count());
}

INSTANTIATE_TEST_SUITE_P(
    Found, PulledOutReadyTap,
    ::testing::Values(PullCase{"ByTheBus", [](FakeBus::State& s) { Plug(s, {}); }},
                      PullCase{"ByItsTransfers", [](FakeBus::State&) { LinkOf("usb-1-4").Unplug(); }}),
    [](const ::testing::TestParamInfo<PullCase>& info) { return std::string(info.param.name); });

// A tap not back at the wake gets the time a tap gets at its arrival, the first back-off,
// before its port says "not connected"; meanwhile the port says "not initialised", as while
// asleep. Each case starts with a ready tap taken off the bus while the machine sleeps.
class TapNotBackAtTheWake : public DetectWithFakeBus
{
protected:
    TapNotBackAtTheWake()
    {
        USBDev::Timing().retryFirstMs = 1000;
        if (!bus.Ready())
            return;
        EXPECT_TRUE(StartUSBDetectThread());
        Plug(*state, {{"usb-1-4", 0}});
        EXPECT_TRUE(taptest::WaitUntil([&] { return AllReady(1) && logind.DelayLocksHeld() == 1; }))
            << log.Text();
        logind.PrepareForSleep(true);
        EXPECT_TRUE(taptest::WaitUntil([&] { return logind.DelayLocksHeld() == 0; })) << log.Text();
        Plug(*state, {});
    }
    // The port's statuses since the tap was put away for the sleep.
    std::vector<int> SinceTheSleep() const
    {
        std::vector<int> all = StatusesOfFirstPort(log.Text());
        const auto put = std::find(all.begin(), all.end(), DEVICE_STATUS_NOT_INITIALISED);
        return {put, all.end()};
    }
    static bool NotConnected(const std::vector<int>& statuses)
    {
        return std::find(statuses.begin(), statuses.end(), DEVICE_STATUS_NOT_CONNECTED) != statuses.end();
    }
    void Wake()
    {
        const int wakes = log.Count("PBT_APMRESUMESUSPEND\n");
        woke = std::chrono::steady_clock::now();
        logind.PrepareForSleep(false);
        ASSERT_TRUE(taptest::WaitUntil([&] { return log.Count("PBT_APMRESUMESUSPEND\n") > wakes; }))
            << log.Text();
    }

    LoginBus bus;
    FakeLoginManager& logind = bus.logind;
    LogCapture log;
    std::chrono::steady_clock::time_point woke;
};

TEST_F(TapNotBackAtTheWake, NeverBackItIsNotConnectedOnceItsTimeIsUp)
{
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    ASSERT_NO_FATAL_FAILURE(Wake());
    ASSERT_TRUE(taptest::WaitUntil([&] { return NotConnected(SinceTheSleep()); }, 10000)) << log.Text();
    EXPECT_GE(std::chrono::steady_clock::now() - woke, std::chrono::milliseconds(1000));
    const std::vector<int> statuses = SinceTheSleep();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), DEVICE_STATUS_NOT_INITIALISED),
              static_cast<long>(statuses.size()) - 1)
        << "only 'not initialised' before it:\n"
        << log.Text();
    EXPECT_EQ(SleepingTapPorts::Instance().Count(), 0u);
    // Back later, it is a tap arriving.
    Plug(*state, {{"usb-1-4", 0}});
    EXPECT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    EXPECT_EQ(SinceTheSleep().back(), DEVICE_STATUS_READY);
}

TEST_F(TapNotBackAtTheWake, BackWithinItsTimeItIsNeverNotConnected)
{
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    ASSERT_NO_FATAL_FAILURE(Wake());
    std::this_thread::sleep_until(woke + std::chrono::milliseconds(500));
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    EXPECT_EQ(SinceTheSleep().back(), DEVICE_STATUS_READY);
    // Past the end of its time, nothing more is said.
    std::this_thread::sleep_until(woke + std::chrono::milliseconds(1500));
    EXPECT_FALSE(NotConnected(SinceTheSleep())) << log.Text();
    EXPECT_EQ(SinceTheSleep().back(), DEVICE_STATUS_READY) << log.Text();
    EXPECT_EQ(SleepingTapPorts::Instance().Count(), 0u);
}

// Two taps asleep, one back late and one pulled out while asleep: the late one's port never
// says "not connected", the pulled one's says it once its time is up, and the late one's
// coming back does not silence the other's stand-ins.
TEST_F(TapNotBackAtTheWake, OneBackLateAndOnePulledOutAreToldApart)
{
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    ASSERT_NO_FATAL_FAILURE(Wake());
    // Wake the second tap with its own serial number: a port of its own.
    {
        std::lock_guard<std::mutex> g(state->lock);
        state->serials["usb-2-7"] = "1000000128";
    }
    Plug(*state, {{"usb-1-4", 0}, {"usb-2-7", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(2); }, 10000)) << log.Text();
    auto ofSecond = [&] {
        const std::string prefix = "1000000128: CPort::SetStatus ";
        std::vector<int> values;
        const std::string text = log.Text();
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
            values.push_back(std::atoi(text.c_str() + at + prefix.size()));
        return values;
    };
    ASSERT_TRUE(taptest::WaitUntil([&] {
        return !ofSecond().empty() && ofSecond().back() == DEVICE_STATUS_READY;
    })) << log.Text();
    const size_t firstBefore = StatusesOfFirstPort(log.Text()).size();
    logind.PrepareForSleep(true);
    ASSERT_TRUE(taptest::WaitUntil([&] { return logind.DelayLocksHeld() == 0; })) << log.Text();
    Plug(*state, {});
    const size_t secondAsleep = ofSecond().size();
    ASSERT_NO_FATAL_FAILURE(Wake());
    std::this_thread::sleep_until(woke + std::chrono::milliseconds(400));
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    ASSERT_TRUE(taptest::WaitUntil(
        [&] {
            const auto v = ofSecond();
            return std::find(v.begin() + static_cast<long>(secondAsleep), v.end(),
                             DEVICE_STATUS_NOT_CONNECTED) != v.end();
        },
        10000))
        << "the pulled tap never said 'not connected':\n"
        << log.Text();
    EXPECT_GE(std::chrono::steady_clock::now() - woke, std::chrono::milliseconds(1000));
    const std::vector<int> first = StatusesOfFirstPort(log.Text());
    const std::vector<int> sinceSleep(first.begin() + static_cast<long>(firstBefore), first.end());
    EXPECT_FALSE(NotConnected(sinceSleep)) << log.Text();
    EXPECT_EQ(sinceSleep.back(), DEVICE_STATUS_READY) << log.Text();
    EXPECT_EQ(SleepingTapPorts::Instance().Count(), 0u);
}

// Asleep again before its time was up: it is still asleep, and the next wake gives it its time
// anew.
TEST_F(TapNotBackAtTheWake, ASecondSleepWithinItsTimeKeepsItAsleep)
{
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    const size_t asleep = SleepingTapPorts::Instance().Count();
    ASSERT_GT(asleep, 0u);
    ASSERT_NO_FATAL_FAILURE(Wake());
    logind.PrepareForSleep(true);
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Count("PBT_APMSUSPEND\n") == 2; })) << log.Text();
    std::this_thread::sleep_until(woke + std::chrono::milliseconds(2000));
    EXPECT_FALSE(NotConnected(SinceTheSleep())) << "not connected while asleep:\n" << log.Text();
    EXPECT_EQ(SleepingTapPorts::Instance().Count(), asleep);
    ASSERT_NO_FATAL_FAILURE(Wake());
    std::this_thread::sleep_until(woke + std::chrono::milliseconds(300));
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    EXPECT_FALSE(NotConnected(SinceTheSleep())) << log.Text();
    EXPECT_EQ(SinceTheSleep().back(), DEVICE_STATUS_READY);
}

// The plug-in closed before the tap's time was up (a host ending, or reloading): its ports go
// without a word.
TEST_F(TapNotBackAtTheWake, ClosedWithinItsTimeItsPortsGoSilently)
{
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    ASSERT_NO_FATAL_FAILURE(Wake());
    ASSERT_TRUE(StopUSBDetectThread());
    EXPECT_FALSE(NotConnected(SinceTheSleep())) << log.Text();
    EXPECT_EQ(SleepingTapPorts::Instance().Count(), 0u);
}

// Back on the bus at the wake but not coming back: cut off as it starts, or answering
// nothing. Its start decides: its port says "not connected" once, as a tap pulled out while
// asleep does, and never stays "not initialised". Taken out and put back working, it is ready.
struct NotStarting
{
    const char* name;
    std::atomic<bool> FakeBus::State::*fault;
};

void PrintTo(const NotStarting& c, std::ostream* os)
{
    *os << c.name;
}

class TapBackButNotStarting : public TapNotBackAtTheWake, public ::testing::WithParamInterface<NotStarting>
{
};

TEST_P(TapBackButNotStarting, ItIsNotConnectedOnceThenReadyWhenPutBack)
{
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    ((*state).*GetParam().fault) = true;
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_NO_FATAL_FAILURE(Wake());
    ASSERT_TRUE(taptest::WaitUntil([&] { return NotConnected(SinceTheSleep()); }, 15000))
        << "the tap's port stayed 'not initialised':\n"
        << log.Text();
    EXPECT_EQ(SleepingTapPorts::Instance().Count(), 0u);
    ((*state).*GetParam().fault) = false;
    Plug(*state, {});
    ASSERT_TRUE(taptest::WaitUntil([] { return TapDeviceMap::Instance().Size() == 0; })) << log.Text();
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    const std::vector<int> statuses = SinceTheSleep();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), DEVICE_STATUS_NOT_CONNECTED), 1) << log.Text();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), DEVICE_STATUS_NOT_INITIALISED), 1) << log.Text();
    EXPECT_EQ(statuses.back(), DEVICE_STATUS_READY) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(AtTheWake, TapBackButNotStarting,
                         ::testing::Values(NotStarting{"CutOffAsItStarts", &FakeBus::State::cutOff},
                                           NotStarting{"AnsweringNothing", &FakeBus::State::silent}),
                         [](const ::testing::TestParamInfo<NotStarting>& info) {
                             return std::string(info.param.name);
                         });

// A tap failing its start-up when the machine goes to sleep: while asleep it is neither added
// again nor written to nor reset (its failure asked for a scan, which the sleep drops); the
// wake looks for it again.
TEST_F(DetectWithFakeBus, TapFailingItsStartUpIsLeftAloneWhileAsleep)
{
    LoginBus bus;
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    FakeLoginManager& logind = bus.logind;
    LogCapture log;
    state->silent = true;
    ASSERT_TRUE(StartUSBDetectThread());
    Plug(*state, {{"usb-1-4", 0}});
    // It failed once and is being started again: the sleep comes while it is asked for its mode.
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Count("USBClientSlow Starting up") >= 2; }, 10000))
        << log.Text();
    ASSERT_TRUE(log.Has("USBClientSlow BootMode Error"));
    const int resetsBefore = state->resets;
    logind.PrepareForSleep(true);
    // The failing tap may hold no delay lock at this moment: the log says when the sleep is taken.
    ASSERT_TRUE(taptest::WaitUntil([&] {
        return log.Has("PBT_APMSUSPEND\n") && logind.DelayLocksHeld() == 0;
    })) << log.Text();
    const int added = log.Count("\t\tNew device adding\n"), writes = state->writes;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(log.Count("\t\tNew device adding\n"), added) << log.Text();
    EXPECT_EQ(state->writes, writes);
    EXPECT_EQ(state->resets, resetsBefore) << "not reset while the machine sleeps";
    EXPECT_EQ(TapDeviceMap::Instance().Size(), 0u);

    state->silent = false;
    logind.PrepareForSleep(false);
    EXPECT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
}

// A tap that stays dead: each failed start in a row doubles the wait before the next (up to
// the cap), and its failure line is written once. Unplugged and plugged in again it is
// started at once, and once it answers it comes up and the log says after how many failures.
TEST_F(DetectWithFakeBus, TapThatStaysDeadIsStartedAgainLessAndLessOften)
{
    auto& timing = USBDev::Timing();
    timing.initialiseWaitMs = 5, timing.retryFirstMs = 100, timing.retryMaxMs = 800;
    using std::chrono::milliseconds;
    LogCapture log;
    state->silent = true;
    ASSERT_TRUE(StartUSBDetectThread());
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([&] { return state->opened >= 6; }, 15000)) << log.Text();
    std::vector<std::chrono::steady_clock::time_point> opened;
    {
        std::lock_guard<std::mutex> g(state->lock);
        opened = state->openedAt;
    }
    // A failing start takes ten initialise waits of 5 ms and the removal, then the wait.
    const int waits[] = {100, 200, 400, 800, 800};
    for (size_t k = 0; k < std::size(waits); ++k) {
        SCOPED_TRACE(k);
        const auto gap = opened[k + 1] - opened[k];
        EXPECT_GE(gap, milliseconds(waits[k]));
        EXPECT_LT(gap, milliseconds(waits[k] + 1000));
    }
    EXPECT_EQ(log.Count("USBClientSlow BootMode Error"), 1) << log.Text();
    EXPECT_EQ(log.Count("Verrik usb-1-4 failed to start ("), 4) << "once per longer wait";

    Plug(*state, {});
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Has("Verrik usb-1-4 left the bus after "); }))
        << log.Text();
    const int before = state->opened;
    const auto pluggedIn = std::chrono::steady_clock::now();
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([&] { return state->opened > before; }));
    EXPECT_LT(std::chrono::steady_clock::now() - pluggedIn, milliseconds(400)) << "no wait left from before";
    ASSERT_TRUE(taptest::WaitUntil([&] { return log.Count("USBClientSlow BootMode Error") == 2; }))
        << "a new run of failures is written again";

    state->silent = false;
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); }, 10000)) << log.Text();
    EXPECT_TRUE(log.Has("Verrik usb-1-4 started after ")) << log.Text();
}

// A login manager that starts after the plug-in hands out the delay lock all the same; until
// then the log says why sleep is not watched.
TEST_F(DetectWithFakeBus, ALoginManagerThatStartsLaterStillDelaysTheSleep)
{
    PrivateSystemBus systemBus;
    ASSERT_TRUE(systemBus.Running()) << "dbus-daemon did not start";
    std::optional<FakeLoginManager> logind;
    StopDetectFirst stopFirst;
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    EXPECT_TRUE(taptest::WaitUntil([&] {
        return log.Has("USBDetectThread: system sleep is not watched (no login manager on the system bus)\n");
    })) << log.Text();
    logind.emplace(systemBus.Address());
    ASSERT_TRUE(logind->Serving());
    EXPECT_TRUE(taptest::WaitUntil([&] { return logind->DelayLocksHeld() == 1; })) << log.Text();
    logind->PrepareForSleep(true);
    ASSERT_TRUE(taptest::WaitUntil([&] { return logind->DelayLocksHeld() == 0; })) << log.Text();
    EXPECT_EQ(TapDeviceMap::Instance().Size(), 0u);
}

// Without a tap there is nothing to close before the machine sleeps: the sleep is not held back.
TEST_F(DetectWithFakeBus, TheSleepIsDelayedOnlyWhileATapIsPresent)
{
    LoginBus bus;
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    FakeLoginManager& logind = bus.logind;
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    for (int round = 0; round < 2; ++round) {
        Plug(*state, {{"usb-1-4", 0}, {"usb-2-7", 1}});
        ASSERT_TRUE(taptest::WaitUntil([&] { return AllReady(2) && logind.DelayLocksHeld() == 1; }))
            << log.Text();
        Plug(*state, {{"usb-2-7", 1}});
        ASSERT_TRUE(taptest::WaitUntil([] { return TapDeviceMap::Instance().Size() == 1; }));
        EXPECT_EQ(logind.DelayLocksHeld(), 1);
        Plug(*state, {});
        EXPECT_TRUE(taptest::WaitUntil([&] { return logind.DelayLocksHeld() == 0; }))
            << "held with no tap present";
    }
}

// A plug-in opened with no tap on the bus does not hold the sleep back either: the lock the
// watch takes at first is let go at once, not at the detect thread's first look of its own
// (the rescan, 6 s on).
TEST_F(DetectWithFakeBus, OpenedWithoutATapTheSleepIsNotDelayed)
{
    LoginBus bus;
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    FakeLoginManager& logind = bus.logind;
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    // Once the watch knows there is no sleep it asks for its lock, within milliseconds.
    ASSERT_TRUE(taptest::WaitUntil([&] { return logind.SleepStateReads() > 0; })) << log.Text();
    const auto known = std::chrono::steady_clock::now();
    // Still let go a second after the lock could have been asked for: not merely not yet taken.
    EXPECT_TRUE(taptest::WaitUntil(
        [&] {
            return logind.DelayLocksHeld() == 0 &&
                   std::chrono::steady_clock::now() - known >= std::chrono::seconds(1);
        },
        4000))
        << "held with no tap present";
    EXPECT_EQ(TapDeviceMap::Instance().Size(), 0u);
}

// The login manager holds a sleep back for 4.5 s at most: six taps, whose removals take a
// second each, are all gone before the sleep is let go.
TEST_F(DetectWithFakeBus, SixTapsAreGoneBeforeTheSleepIsLetGo)
{
    USBDev::Timing().removalPauseMs = 1000;
    LoginBus bus;
    ASSERT_TRUE(bus.Ready()) << "dbus-daemon or the login manager did not start";
    FakeLoginManager& logind = bus.logind;
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    std::vector<TapBusDevice> six;
    for (int i = 0; i < 6; ++i)
        six.push_back({"usb-1-" + std::to_string(i + 1), i % 2});
    Plug(*state, six);
    ASSERT_TRUE(taptest::WaitUntil([&] { return AllReady(6) && logind.DelayLocksHeld() == 1; }, 20000))
        << log.Text();
    logind.PrepareForSleep(true);
    ASSERT_TRUE(taptest::WaitUntil([&] { return logind.DelayLocksHeld() == 0; }, 10000)) << log.Text();
    EXPECT_EQ(TapDeviceMap::Instance().Size(), 0u) << "taps left when the machine went to sleep";
    EXPECT_EQ(log.Count("Device removed"), 6) << log.Text();
}

// Without a system bus the taps are followed as before, and the log says once why sleep is not.
TEST_F(DetectWithFakeBus, WithoutASystemBusTapsAreFollowedAsBefore)
{
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    EXPECT_EQ(log.Count("USBDetectThread: system sleep is not watched (no system bus: "), 1) << log.Text();
    EXPECT_FALSE(SystemSuspended());
}

// A bus with no tap costs the detect thread no timed wakes: it waits for the bus's news, a
// scan asked for or the end, each of which it takes at once (a wake ten times a second was a
// tenth of the plug-in's processor time beside a replay).
TEST_F(DetectWithFakeBus, IdleThreadWaitsForNewsNotTheClock)
{
    LogCapture log;
    ASSERT_TRUE(StartUSBDetectThread());
    auto waits = [&] {
        std::lock_guard<std::mutex> g(state->lock);
        return state->waits;
    };
    ASSERT_TRUE(taptest::WaitUntil([&] { return waits() >= 1; }));
    const int before = waits();
    // What is measured is the absence of wakes over this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(waits() - before, 1) << "timed wakes of an idle detect thread";

    const int beforeScan = waits();
    const auto asked = std::chrono::steady_clock::now();
    RequestTapScan();
    ASSERT_TRUE(taptest::WaitUntil([&] { return waits() > beforeScan; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
    Plug(*state, {{"usb-1-4", 0}});
    ASSERT_TRUE(taptest::WaitUntil([] { return AllReady(1); })) << log.Text();
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopUSBDetectThread());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(3000));
}

TEST(USBDetect, VerrikFilterQueuesTheTapsRtpFilters)
{
    struct Recording : CUSBHost
    {
        std::vector<std::vector<uint8_t>> sent;
        bool QueueForSending(CommsMessagePtr m) override
        {
            sent.emplace_back(m->data.begin(), m->data.begin() + m->length);
            return true;
        }
    } host;
    int32_t ipv4[4] = {10, 0, 0, 7};
    uint8_t holder[16] = {};
    std::memcpy(holder, ipv4, sizeof ipv4);
    SetVerrikFilter(&host, 2, holder, 5004, 0, true);
    ASSERT_EQ(host.sent.size(), 4u);
    EXPECT_EQ(host.sent[0], (std::vector<uint8_t>{0x01, 6, 0x80 | 36, 2, 0x8C, 0x13}));
    EXPECT_EQ(host.sent[1], (std::vector<uint8_t>{0x01, 6, 0x80 | 37, 2, 0x8D, 0x13})) << "RTCP is RTP + 1";
    EXPECT_EQ(host.sent[2], (std::vector<uint8_t>{0x01, 9, 0x80 | 38, 2, 10, 0, 0, 7, 24}));
    EXPECT_EQ(host.sent[3].size(), 21u);
    EXPECT_EQ(host.sent[3][4], 0xFF);
}

} // namespace

#include <fstream>
#include <regex>
#include <set>

// The installed udev rule must name exactly the devices the detect thread opens, and give
// them, with the call audio they carry, to the group that may capture calls and to nobody
// else: no other group and no access for whoever sits at the seat.
TEST(USBDetect, UdevRuleGrantsTheTapsItOpensToTheCaptureGroupAlone)
{
    std::ifstream rules(ZYR_SOURCE_DIR "/tapdevice/host/udev/60-zyr-tap.rules");
    ASSERT_TRUE(rules) << "rule file missing";
    std::set<std::pair<int, int>> granted;
    const std::regex rule(
        R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})".*MODE="0660")re");
    std::smatch m;
    for (std::string line; std::getline(rules, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        EXPECT_NE(line.find("GROUP=\"zyr\""), std::string::npos) << line;
        EXPECT_EQ(line.find("uaccess"), std::string::npos) << line;
        EXPECT_EQ(line.find("TAG"), std::string::npos) << line;
        EXPECT_EQ(line.find("GROUP="), line.rfind("GROUP=")) << line;
        if (std::regex_search(line, m, rule))
            granted.emplace(std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16));
    }
    const std::set<std::pair<int, int>> taps = {{TapBus::kVendor, TapBus::kProductVerrik},
                                                {TapBus::kVendor, TapBus::kProductVerrikII}};
    EXPECT_EQ(granted, taps);
}
