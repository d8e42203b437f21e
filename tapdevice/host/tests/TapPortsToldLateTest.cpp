// A tap's ports that go while the poll thread cannot run (starved on a loaded machine, or held
// in the host's callback) still tell the host their last news before they go: the "not
// connected" of a stand-in whose tap is gone or not back after the wake, and the call's end
// and "not connected" of a tap pulled out while awake. A close from inside the host's
// callback at that moment, which the poll thread cannot leave to tell anything, still ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "capture/PluginLog.h"
#include "capture/Port.h"
#include "capture/PortManager.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/Tq4MkIIMessage.h"
#include "tapdevice/host/SleepingTapPorts.h"
#include "tapdevice/host/USBDev.h"
#include "tapdevice/host/tests/support/SimulatedTap.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr int kHolderPort = 1000000070;
constexpr int kFirstTapPort = 1000000080;
const std::string kTapName = "usb-3-1";

// The host: hears every event of the ports it watches, and holds the poll thread inside its
// callback from the holder port's next call state until let go.
class HoldingHost
{
public:
    HoldingHost()
    {
        Current() = this;
        holder_.SetPortNumber(kHolderPort);
        CPortManager::Instance().Stop();
        CPortManager::Instance().RegisterPort(&holder_, nullptr, 0);
        CPortManager::Instance().SetCallback(OnEvent);
        CPortManager::Instance().Start();
    }
    ~HoldingHost()
    {
        LetGo();
        CPortManager::Instance().Stop();
        CPortManager::Instance().SetCallback(nullptr);
        CPortManager::Instance().UnregisterPort(&holder_);
        Current() = nullptr;
    }

    // Holds the poll thread in the callback until LetGo; while it holds, it runs inside(), if
    // any, on the poll thread (a host closing the plug-in from that callback).
    void Hold(std::function<void()> inside = {})
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            holding_ = true;
            inside_ = std::move(inside);
        }
        // A call state: made at once, with no hold of the port table, as the poll thread is
        // when it is starved between its passes.
        holderInACall_ = !holderInACall_;
        holder_.SetCallState(holderInACall_ ? CALL_ACTIVE : CALL_IDLE);
        ASSERT_TRUE(WaitUntil([&] { return Held(); })) << "the poll thread never called the host";
    }
    bool Held()
    {
        std::lock_guard<std::mutex> g(lock_);
        return inCallback_;
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> g(lock_);
        holding_ = false;
        changed_.notify_all();
    }
    bool InsideDone()
    {
        std::lock_guard<std::mutex> g(lock_);
        return insideDone_;
    }
    // (event, value) heard of the port, in order.
    std::vector<std::pair<int, int>> Heard(int port)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::pair<int, int>> of;
        for (const auto& [p, event, value] : heard_)
            if (p == port && (event == EVENT_STATUS || event == EVENT_CALL_STATE))
                of.emplace_back(event, value);
        return of;
    }

private:
    static HoldingHost*& Current()
    {
        static HoldingHost* current = nullptr;
        return current;
    }
    static void OnEvent(int port, int event, int value)
    {
        HoldingHost* host = Current();
        if (!host)
            return;
        std::unique_lock<std::mutex> g(host->lock_);
        host->heard_.emplace_back(port, event, value);
        if (port != kHolderPort || !host->holding_)
            return;
        host->inCallback_ = true;
        if (auto inside = std::move(host->inside_)) {
            g.unlock();
            inside();
            g.lock();
            host->insideDone_ = true;
        }
        host->changed_.wait(g, [&] { return !host->holding_; });
        host->inCallback_ = false;
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool inCallback_ = false;
    bool insideDone_ = false;
    std::function<void()> inside_;
    std::vector<std::tuple<int, int, int>> heard_;
    CPort holder_;
    bool holderInACall_ = false;
};

// Runs step on a thread of its own, as the tap's control thread or the detect thread does.
class OwnerStep
{
public:
    explicit OwnerStep(std::function<void()> step)
        : thread_([this, step = std::move(step)] {
              step();
              done_ = true;
          })
    {
    }
    ~OwnerStep()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool Done() const { return done_; }
    // Past the time the host was once given: the step has waited longer than a second for the
    // poll thread, unless it gave up.
    void WaitPastTheOldBound()
    {
        WaitUntil([&] { return Done(); }, std::chrono::milliseconds(1500));
    }
    bool EndsWithin(std::chrono::seconds limit)
    {
        return WaitUntil([&] { return Done(); }, limit);
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A port put away for the sleep whose "not initialised" the host has heard: its stand-in
// stays registered, saying so.
std::unique_ptr<CPort> PutAwayAndTold(HoldingHost& host, int number)
{
    auto port = std::make_unique<CPort>();
    port->SetPortNumber(number);
    CPortManager::Instance().RegisterPort(port.get(), nullptr, 0);
    port->SetStatus(DEVICE_STATUS_NOT_INITIALISED);
    EXPECT_TRUE(WaitUntil([&] { return !host.Heard(number).empty(); }));
    SleepingTapPorts::Instance().Keep(kTapName, {port.get()});
    CPortManager::Instance().UnregisterPort(port.get());
    return port;
}

struct StandInEnd
{
    const char* name;
    std::function<void()> end;
};

// A case's name in the test's messages.
template <class Case>
requires requires(const Case& c)
{
    c.name;
}
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// A case whose host holds the poll thread; the stand-ins it leaves go with it.
template <class Case> class HeldPollThreadCase : public ::testing::TestWithParam<Case>
{
protected:
    ~HeldPollThreadCase() override { SleepingTapPorts::Instance().Clear(); }
    HoldingHost host;
};

using StandInToldLate = HeldPollThreadCase<StandInEnd>;

TEST_P(StandInToldLate, TheHostHearsNotConnectedOnceBeforeItGoes)
{
    auto tapPort = PutAwayAndTold(host, kFirstTapPort);
    ASSERT_EQ(SleepingTapPorts::Instance().Count(), 1u);
    host.Hold();
    OwnerStep ending(GetParam().end);
    ending.WaitPastTheOldBound();
    host.LetGo();
    ASSERT_TRUE(ending.EndsWithin(std::chrono::seconds(30)));
    const std::vector<std::pair<int, int>> expected{{EVENT_STATUS, DEVICE_STATUS_NOT_INITIALISED},
                                                    {EVENT_STATUS, DEVICE_STATUS_NOT_CONNECTED}};
    EXPECT_EQ(host.Heard(kFirstTapPort), expected);
    EXPECT_EQ(SleepingTapPorts::Instance().Count(), 0u);
    EXPECT_EQ(CPortManager::Instance().FindPort(kFirstTapPort), CPortManager::kSlots) << "a stand-in is left";
}

INSTANTIATE_TEST_SUITE_P(
    StarvedPollThread, StandInToldLate,
    ::testing::Values(StandInEnd{"NotBackAfterTheWake", [] { SleepingTapPorts::Instance().Woken({}); }},
                      StandInEnd{"GoneWhileAsleep", [] { SleepingTapPorts::Instance().Gone(kTapName); }}),
    [](const ::testing::TestParamInfo<StandInEnd>& info) { return std::string(info.param.name); });

// A tap with two channels in a call, its ports registered as at its ready.
class TapInACall
{
public:
    explicit TapInACall(HoldingHost& host)
        : tap_(std::make_unique<SimulatedTapTransport>(kTapName, 0, log_), {})
    {
        std::vector<uint8_t> channels(3);
        Tq4MkII::EncodeHeader(channels.data(), 1, 20, 0, 4);
        channels.push_back(2);
        tap_.Decode(channels.data(), static_cast<int>(channels.size()));
        for (int c = 0; c < tap_.ChannelCount(); ++c)
            tap_.Port(c).SetPortNumber(kFirstTapPort + c);
        tap_.RegisterPorts(0);
        tap_.SetStatusAll(DEVICE_STATUS_READY);
        HeardOfEach(host, 1);
        for (int c = 0; c < tap_.ChannelCount(); ++c)
            tap_.Port(c).SetCallState(CALL_ACTIVE);
        HeardOfEach(host, 2);
    }
    ~TapInACall() { tap_.UnregisterPorts(); }
    // As its control thread ends when it is pulled out: the calls end and the host is told,
    // then the ports say "not connected" and go once the host was told.
    void PulledOut()
    {
        for (int c = 0; c < tap_.ChannelCount(); ++c)
            tap_.Port(c).SetCallState(CALL_IDLE);
        tap_.WaitForDelivery();
        tap_.SetStatusAll(DEVICE_STATUS_NOT_CONNECTED);
        tap_.WaitForDelivery();
        tap_.UnregisterPorts();
    }
    int Channels() { return tap_.ChannelCount(); }

private:
    void HeardOfEach(HoldingHost& host, size_t news)
    {
        EXPECT_TRUE(WaitUntil([&] {
            for (int c = 0; c < tap_.ChannelCount(); ++c)
                if (host.Heard(kFirstTapPort + c).size() < news)
                    return false;
            return true;
        }));
    }

    LoggerTapLog log_{PluginLog()};
    KestraMkIICommsEngineHostUSB tap_;
};

TEST(TapPulledOutToldLate, TheHostHearsTheCallsEndAndNotConnectedOnceBeforeThePortsGo)
{
    HoldingHost host;
    TapInACall tap(host);
    ASSERT_EQ(tap.Channels(), 2);
    host.Hold();
    OwnerStep pulling([&] { tap.PulledOut(); });
    pulling.WaitPastTheOldBound();
    host.LetGo();
    ASSERT_TRUE(pulling.EndsWithin(std::chrono::seconds(30)));
    for (int c = 0; c < 2; ++c) {
        const std::vector<std::pair<int, int>> expected{{EVENT_STATUS, DEVICE_STATUS_READY},
                                                        {EVENT_CALL_STATE, CALL_ACTIVE},
                                                        {EVENT_CALL_STATE, CALL_IDLE},
                                                        {EVENT_STATUS, DEVICE_STATUS_NOT_CONNECTED}};
        EXPECT_EQ(host.Heard(kFirstTapPort + c), expected) << "channel " << c;
        EXPECT_EQ(CPortManager::Instance().FindPort(kFirstTapPort + c), CPortManager::kSlots);
    }
}

// The host closes the plug-in from the callback that holds the poll thread, while the port's
// owner waits for it to tell the host: the close waits for that thread (as for the taps'
// threads), and the poll thread cannot tell anything until the close returns. The owner gives
// up on the host, the close ends, and the port still goes.
struct ClosingPoint
{
    const char* name;
    std::function<void(HoldingHost&, std::unique_ptr<CPort>&, std::unique_ptr<TapInACall>&)> ready;
    std::function<void(std::unique_ptr<TapInACall>&)> end;
};

using CloseInTheCallbackWhileAPortWaits = HeldPollThreadCase<ClosingPoint>;

TEST_P(CloseInTheCallbackWhileAPortWaits, TheCloseEndsAndThePortGoes)
{
    std::unique_ptr<CPort> putAway;
    std::unique_ptr<TapInACall> tap;
    GetParam().ready(host, putAway, tap);
    std::unique_ptr<OwnerStep> ending;
    std::atomic<bool> closeEnded{false};
    host.Hold([&] {
        CPortManager::Instance().OutsideThePass([&] {
            CPortManager::Instance().Closing();
            ending = std::make_unique<OwnerStep>([&] { GetParam().end(tap); });
            closeEnded = ending->EndsWithin(std::chrono::seconds(20));
        });
    });
    ASSERT_TRUE(WaitUntil([&] { return host.InsideDone(); }, std::chrono::seconds(30)));
    host.LetGo();
    EXPECT_TRUE(closeEnded) << "the close from inside the callback hangs";
    EXPECT_EQ(SleepingTapPorts::Instance().Count(), 0u);
    EXPECT_EQ(CPortManager::Instance().FindPort(kFirstTapPort), CPortManager::kSlots);
    CPortManager::Instance().Start(); // as a host that opens the plug-in again
}

INSTANTIATE_TEST_SUITE_P(
    StarvedPollThread, CloseInTheCallbackWhileAPortWaits,
    ::testing::Values(
        ClosingPoint{"StandInNotBackAfterTheWake",
                     [](HoldingHost& host, std::unique_ptr<CPort>& port, std::unique_ptr<TapInACall>&) {
                         port = PutAwayAndTold(host, kFirstTapPort);
                     },
                     [](std::unique_ptr<TapInACall>&) { SleepingTapPorts::Instance().Woken({}); }},
        ClosingPoint{"StandInGoneWhileAsleep",
                     [](HoldingHost& host, std::unique_ptr<CPort>& port, std::unique_ptr<TapInACall>&) {
                         port = PutAwayAndTold(host, kFirstTapPort);
                     },
                     [](std::unique_ptr<TapInACall>&) { SleepingTapPorts::Instance().Gone(kTapName); }},
        ClosingPoint{"TapPulledOut",
                     [](HoldingHost& host, std::unique_ptr<CPort>&, std::unique_ptr<TapInACall>& tap) {
                         tap = std::make_unique<TapInACall>(host);
                     },
                     [](std::unique_ptr<TapInACall>& tap) { tap->PulledOut(); }}),
    [](const ::testing::TestParamInfo<ClosingPoint>& info) { return std::string(info.param.name); });

} // namespace
