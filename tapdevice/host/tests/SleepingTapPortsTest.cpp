// What a host hears of a tap's port put away for the machine's sleep: its "not initialised"
// once, whichever of the tap's port and its stand-in the poll thread reaches first, then what
// comes after the wake (the tap back, or gone).
#include "tapdevice/host/SleepingTapPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/Port.h"
#include "capture/PortManager.h"
#include "capture/tests/support/HeardCall.h"

namespace {

constexpr int kPutAwayPort = 1000000064;
const std::string kPutAwayTap = "usb-1-4";

class TapPortPutAway;

struct AfterTheSleep
{
    const char* name;
    // Whether the host was told of the tap's "not initialised" before its port was put away
    // (else the bounded wait for that delivery ran out first).
    bool toldFirst;
    std::function<void(TapPortPutAway&)> then;
    std::vector<int> heard; // the statuses heard from the put-away on
};

void PrintTo(const AfterTheSleep& c, std::ostream* os)
{
    *os << c.name;
}

class TapPortPutAway : public ::testing::TestWithParam<AfterTheSleep>
{
public:
    TapPortPutAway()
    {
        // The test makes the poll passes itself, at the points where they matter.
        CPortManager::Instance().Stop();
        port->SetPortNumber(kPutAwayPort);
        port->SetStatus(DEVICE_STATUS_READY);
        CPortManager::Instance().RegisterPort(port.get(), nullptr, 0);
        Pass();
    }
    ~TapPortPutAway() override
    {
        SleepingTapPorts::Instance().Clear();
        CPortManager::Instance().UnregisterPort(port.get());
    }

    // Poll passes until one delivers nothing, as the poll thread makes them.
    static void Pass()
    {
        while (CPortManager::Instance().PollPass(HeardCall::OnEvent) > 0) {
        }
    }
    // As a tap's control thread ends for the sleep: its port says "not initialised", is
    // stood in for and goes.
    void PutAway(bool toldFirst)
    {
        port->SetStatus(DEVICE_STATUS_NOT_INITIALISED);
        if (toldFirst)
            Pass();
        SleepingTapPorts::Instance().Keep(kPutAwayTap, {port.get()});
        CPortManager::Instance().UnregisterPort(port.get());
    }
    // A step that tells the host through the stand-ins, which wait a bounded time for the
    // poll thread to have told it: the passes are made meanwhile, as fast as they come.
    static void WithPolling(const std::function<void()>& step)
    {
        std::atomic<bool> done{false};
        std::thread stepping([&] {
            step();
            done = true;
        });
        while (!done) {
            Pass();
            std::this_thread::yield();
        }
        stepping.join();
    }
    std::vector<int> StatusesHeard()
    {
        std::lock_guard<std::mutex> g(heard.lock);
        std::vector<int> statuses;
        for (const auto& [event, value] : heard.news)
            if (event == EVENT_STATUS)
                statuses.push_back(value);
        return statuses;
    }

    HeardCall heard{kPutAwayPort};
    std::unique_ptr<CPort> port = std::make_unique<CPort>();
};

TEST_P(TapPortPutAway, TheHostHearsEachChangeOnce)
{
    ASSERT_EQ(StatusesHeard(), std::vector<int>{DEVICE_STATUS_READY});
    PutAway(GetParam().toldFirst);
    // A pass after the tap's port went: only the stand-in is left to tell anything.
    Pass();
    GetParam().then(*this);
    Pass();
    std::vector<int> expected{DEVICE_STATUS_READY};
    expected.insert(expected.end(), GetParam().heard.begin(), GetParam().heard.end());
    EXPECT_EQ(StatusesHeard(), expected);
}

// The tap back after the wake: its port registers anew, starting up then ready, and the
// stand-in goes without a word.
void ComesBack(TapPortPutAway& t)
{
    t.port = std::make_unique<CPort>();
    t.port->SetPortNumber(kPutAwayPort);
    t.port->SetStatus(50);
    CPortManager::Instance().RegisterPort(t.port.get(), nullptr, 0);
    SleepingTapPorts::Instance().Release(kPutAwayTap, kPutAwayPort, 1);
    TapPortPutAway::Pass();
    t.port->SetStatus(DEVICE_STATUS_READY);
}

constexpr int kAsleep = DEVICE_STATUS_NOT_INITIALISED;
constexpr int kGone = DEVICE_STATUS_NOT_CONNECTED;

INSTANTIATE_TEST_SUITE_P(
    Sleep, TapPortPutAway,
    ::testing::Values(AfterTheSleep{"ToldByTheTapsPort", true, [](TapPortPutAway&) {}, {kAsleep}},
                      AfterTheSleep{"ToldByTheStandIn", false, [](TapPortPutAway&) {}, {kAsleep}},
                      AfterTheSleep{"NotBackInItsTime",
                                    true,
                                    [](TapPortPutAway&) {
                                        TapPortPutAway::WithPolling(
                                            [] { SleepingTapPorts::Instance().Woken({}); });
                                    },
                                    {kAsleep, kGone}},
                      AfterTheSleep{"RemovedWhileAsleep",
                                    false,
                                    [](TapPortPutAway&) {
                                        TapPortPutAway::WithPolling(
                                            [] { SleepingTapPorts::Instance().Gone(kPutAwayTap); });
                                    },
                                    {kAsleep, kGone}},
                      AfterTheSleep{"BackAfterTheWake", true, ComesBack, {kAsleep, 50, DEVICE_STATUS_READY}},
                      AfterTheSleep{"BackThenPutAwayAgain",
                                    true,
                                    [](TapPortPutAway& t) {
                                        ComesBack(t);
                                        TapPortPutAway::Pass();
                                        t.PutAway(true);
                                    },
                                    {kAsleep, 50, DEVICE_STATUS_READY, kAsleep}}),
    [](const ::testing::TestParamInfo<AfterTheSleep>& info) { return std::string(info.param.name); });

// With every slot of the port table taken, no stand-in can be registered: the news stays with
// the tap's own port, which can still tell it, instead of going with a stand-in never polled.
TEST(TapPortPutAwayWithNoRoom, TheNewsStaysWithTheTapsOwnPort)
{
    CPortManager::Instance().Stop();
    CPort tap;
    tap.SetPortNumber(kPutAwayPort);
    ASSERT_GT(CPortManager::Instance().RegisterPort(&tap, nullptr, 0), 0);
    std::vector<std::unique_ptr<CPort>> filling;
    for (auto port = std::make_unique<CPort>();
         CPortManager::Instance().RegisterPort(port.get(), nullptr, 0) > 0; port = std::make_unique<CPort>())
        filling.push_back(std::move(port));
    tap.SetStatus(DEVICE_STATUS_NOT_INITIALISED);
    SleepingTapPorts::Instance().Keep(kPutAwayTap, {&tap});
    EXPECT_TRUE(tap.IsEventPending(EVENT_STATUS)) << "the tap's \"not initialised\" is lost";
    for (const auto& port : filling)
        CPortManager::Instance().UnregisterPort(port.get());
    SleepingTapPorts::Instance().Clear();
    CPortManager::Instance().UnregisterPort(&tap);
}

} // namespace
