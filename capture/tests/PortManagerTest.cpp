#include "capture/PortManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/tests/TestDevice.h"

namespace {

std::mutex g_lock;
std::vector<std::pair<int, int>> g_delivered; // (port, event)

void RecordPolled(int port, int event, int)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_delivered.emplace_back(port, event);
}

std::vector<std::pair<int, int>> Take()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return std::exchange(g_delivered, {});
}

std::atomic<int> g_texts{0};
// Each text as the poll thread delivered it: when, and how many passes the thread had made by
// then.
std::mutex g_textsLock;
std::vector<std::pair<std::chrono::steady_clock::time_point, int64_t>> g_textDeliveries;

int CountText(int, int, int, const char*)
{
    {
        std::lock_guard<std::mutex> hold(g_textsLock);
        g_textDeliveries.emplace_back(std::chrono::steady_clock::now(), CPortManager::Instance().Wakes());
    }
    ++g_texts;
    return 1;
}

// The passes the poll thread made between two texts it delivered less than `within` apart.
// A thread whose every delivery put its next pass off a whole interval could make none there.
int64_t PassesAmidTheTexts(std::chrono::milliseconds within)
{
    std::lock_guard<std::mutex> hold(g_textsLock);
    int64_t passes = 0;
    for (size_t i = 1; i < g_textDeliveries.size(); ++i)
        if (g_textDeliveries[i].first - g_textDeliveries[i - 1].first < within)
            passes += g_textDeliveries[i].second - g_textDeliveries[i - 1].second;
    return passes;
}

template <class Pred> bool WaitFor(Pred pred, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(PortManager, PassDeliversAtMost21RoundRobin)
{
    Take();
    CPortManager manager;
    TestDevice device(manager, 30, 101);
    ASSERT_TRUE(device.RegisterPorts(0));
    for (auto& p : device.ports)
        p->SetStatus(1);
    EXPECT_EQ(manager.PollPass(RecordPolled), 21);
    auto first = Take();
    ASSERT_EQ(first.size(), 21u);
    EXPECT_EQ(first.front().first, 102); // starts at the slot after the cursor (0)
    EXPECT_EQ(first.back().first, 122);
    EXPECT_EQ(manager.Cursor(), 21);
    EXPECT_EQ(manager.PollPass(RecordPolled), 9);
    auto second = Take();
    ASSERT_EQ(second.size(), 9u);
    EXPECT_EQ(second.front().first, 123);
    EXPECT_EQ(second.back().first, 101); // wrapped to slot 0
}

TEST(PortManager, OnePortFiveEventsOnePerPass)
{
    Take();
    CPortManager manager;
    TestDevice device(manager, 1, 9);
    device.RegisterPorts(0);
    auto& port = *device.ports[0];
    port.SetStatus(1);
    port.SetCallerID("1");
    port.SetCalledParty("2");
    port.SetCodecText("G711");
    port.SetMACText("00:11");
    for (int pass = 0; pass < 5; ++pass)
        EXPECT_EQ(manager.PollPass(RecordPolled), 1);
    EXPECT_EQ(manager.PollPass(RecordPolled), 0);
    EXPECT_EQ(Take().size(), 5u);
}

TEST(PortManager, SlotsFindAndRefuseThe161st)
{
    CPortManager manager;
    TestDevice device(manager, 160, 1);
    ASSERT_TRUE(device.RegisterPorts(0));
    CDualChannelPort extra;
    EXPECT_EQ(manager.RegisterPort(&extra, &device, 160), 0);
    EXPECT_EQ(manager.FindPort(55), 54);
    EXPECT_EQ(manager.FindPort(0), 160);
    EXPECT_EQ(manager.GetPortNumberAt(159), 160);
    EXPECT_EQ(manager.GetPortNumberAt(160), 0);
    EXPECT_EQ(manager.GetPortNumberAt(-1), 0);
    EXPECT_EQ(manager.UnregisterPort(device.ports[3].get()), 1);
    EXPECT_EQ(manager.UnregisterPort(device.ports[3].get()), 0);
    EXPECT_EQ(manager.GetPortNumberAt(3), 0);
    EXPECT_EQ(manager.RegisterPort(&extra, &device, 160), 1); // takes the lowest free slot
    EXPECT_EQ(manager.UnregisterPort(&extra), 1);
}

TEST(PortManager, FindPortZeroEvenWhenAPortHasNumberZero)
{
    CPortManager manager;
    TestDevice device(manager, 1, 0);
    device.RegisterPorts(0);
    EXPECT_EQ(manager.FindPort(0), 160);
}

TEST(PortManager, ThreadWakesEvery100msWithACallbackAnd1000msWithout)
{
    Take();
    CPortManager manager;
    TestDevice device(manager, 2, 41);
    device.RegisterPorts(0);
    device.ports[0]->SetStatus(3);
    manager.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    EXPECT_LE(manager.Wakes(), 1);
    EXPECT_TRUE(device.ports[0]->IsStatusPending()); // nothing delivered without a callback
    // The thread still waits out its 1000 ms; after that it wakes every 100 ms.
    manager.SetCallback(RecordPolled);
    ASSERT_TRUE(WaitFor([&] { return !Take().empty(); }, 2000));
    int64_t before = manager.Wakes();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int64_t wakes = manager.Wakes() - before;
    EXPECT_GE(wakes, 3);
    EXPECT_LE(wakes, 7);
    manager.Stop();
    EXPECT_FALSE(manager.IsRunning());
}

TEST(PortManager, StopThenStartRunsAFreshThread)
{
    Take();
    CPortManager manager;
    TestDevice device(manager, 1, 77);
    device.RegisterPorts(0);
    manager.SetCallback(RecordPolled);
    manager.Start();
    manager.Start(); // not twice
    manager.Stop();
    manager.Start();
    device.ports[0]->SetCallerID("x");
    EXPECT_TRUE(WaitFor([&] { return !Take().empty(); }, 2000));
    manager.Stop();
}

TEST(PortManager, SettersOnOtherThreadsWhilePolling)
{
    Take();
    CPortManager manager;
    TestDevice device(manager, 8, 201);
    device.RegisterPorts(0);
    manager.SetCallback(RecordPolled);
    manager.Start();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([&, t] {
            std::vector<uint8_t> audio(160, 0xD5);
            for (int i = 0; !stop.load(); ++i) {
                auto& port = *device.ports[(i + t) % 8];
                port.SetAudioMonitor(1);
                port.SetCallerID(std::to_string(i).c_str());
                port.WriteAudio(audio.data(), audio.data(), 160);
                port.SetStatus(i);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    std::thread reader([&] {
        std::vector<char> a(4096);
        while (!stop.load()) {
            for (int n = 201; n <= 208; ++n)
                manager.WithPort(n, 0, [&](CPort& p, CDevice*) {
                    return p.ReadAudio(4096, a.data(), a.data(), a.data());
                });
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop.store(true);
    for (auto& w : writers)
        w.join();
    reader.join();
    manager.Stop();
    EXPECT_FALSE(Take().empty());
}

// A prompt delivery (the close's) runs the passes on the poll thread while the caller
// waits; from inside a callback it returns at once instead of calling the host again.
TEST(PortManager, PromptDeliveryRunsOnThePollThread)
{
    static CPortManager* manager = nullptr;
    static std::thread::id caller;
    static std::atomic<int> onCaller{0}, delivered{0}, nested{-1};
    CPortManager local;
    manager = &local;
    caller = std::this_thread::get_id();
    onCaller = delivered = 0;
    nested = -1;
    TestDevice device(local, 3, 61);
    device.RegisterPorts(0);
    local.SetCallback([](int, int, int) {
        ++delivered;
        if (std::this_thread::get_id() == caller)
            ++onCaller;
        if (nested < 0)
            nested = manager->DeliverPendingNow(std::chrono::seconds(5)) ? 1 : 0;
    });
    EXPECT_FALSE(local.DeliverPendingNow(std::chrono::milliseconds(100))); // no thread yet
    local.Start();
    // Past the thread's first wake, so that only the prompt can deliver what follows.
    ASSERT_TRUE(WaitFor([&] { return local.Wakes() > 0; }, 3000));
    for (auto& p : device.ports)
        for (int event : {EVENT_STATUS, EVENT_CALLER_ID, EVENT_CALLED_PARTY})
            p->RaiseEvent(event);
    EXPECT_TRUE(local.DeliverPendingNow(std::chrono::seconds(5)));
    EXPECT_EQ(delivered.load(), 9); // all of them, over several passes, before it returned
    EXPECT_EQ(onCaller.load(), 0);
    EXPECT_EQ(nested.load(), 0);
    local.Stop();
    manager = nullptr;
}

// The call states and texts for the text callback are made by the poll thread as they are
// queued, and a stream of them does not put off the passes that deliver the other events
// (each woke the thread, and the pass waited its whole interval again).
TEST(PortManager, QueuedDeliveriesLeaveThePassesTheirBeat)
{
    Take();
    g_texts = 0;
    {
        std::lock_guard<std::mutex> hold(g_textsLock);
        g_textDeliveries.clear();
    }
    CPortManager& manager = CPortManager::Instance();
    TestDevice device(manager, 1, 301);
    device.RegisterPorts(0);
    manager.SetCallback(RecordPolled);
    manager.SetTextCallback(CountText);
    manager.Start();
    // A text every 20 ms, until three passes have come between two texts that the poll thread
    // delivered less than most of the interval apart. Were each delivery to put the next pass
    // off, a pass could come only after the thread had delivered nothing for a whole interval
    // (a loaded machine holds the stream up so now and then): none would count, and the
    // stream would end at its bound. The thread's own deliveries are the measure, not the
    // test's clock.
    constexpr auto kWithin = std::chrono::milliseconds(CPortManager::kPollIntervalMs * 9 / 10);
    int sent = 0;
    for (; sent < 500 && PassesAmidTheTexts(kWithin) < 3; ++sent) {
        device.ports[0]->SetCallerID(std::to_string(sent).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(WaitFor([&] { return g_texts.load() == sent; }, 30000)) << g_texts.load() << " of " << sent;
    EXPECT_GE(PassesAmidTheTexts(kWithin), 3)
        << "over " << sent << " texts, " << manager.Wakes() << " passes";
    manager.Stop();
    manager.SetCallback(nullptr);
    manager.SetTextCallback(nullptr);
}

namespace {

// A host's callback in which the plug-in is closed, the first time it is called: the close, run
// as the plug-in's close runs it, waits for another thread that takes a port off the table.
struct ClosingInCallback
{
    static inline CPortManager* manager = nullptr;
    static inline CPort* other = nullptr;
    static inline std::atomic<int> calls{0};
    static inline std::atomic<int> firstEvent{0};
    static inline std::atomic<bool> otherLeftInTime{false};
    static inline std::atomic<bool> left{false};
    static inline std::thread leaving; // joined once the pass is over

    static void OnEvent(int, int event, int)
    {
        if (calls++ != 0)
            return;
        firstEvent = event;
        manager->OutsideThePass([] {
            leaving = std::thread([] {
                manager->UnregisterPort(other);
                left = true;
            });
            otherLeftInTime = WaitFor([] { return left.load(); }, 5000);
        });
    }
};

} // namespace

// The capture threads a close waits for take their ports off the table under its lock: a close
// from inside a callback made under that lock (a port's event in a pass, or its audio announced
// before its call state) lets the lock go while it waits, and the pass goes on with the
// table as the close left it.
TEST(PortManager, CloseInsideACallbackLetsOtherThreadsLeaveTheTable)
{
    enum class Route { kStatus, kAudio, kAudioBeforeCallState };
    for (const Route route : {Route::kStatus, Route::kAudio, Route::kAudioBeforeCallState}) {
        SCOPED_TRACE(static_cast<int>(route));
        CPortManager& manager = CPortManager::Instance();
        manager.Stop(); // the test makes the pass itself
        TestDevice device(manager, 2, 7300);
        ASSERT_TRUE(device.RegisterPorts(0));
        ClosingInCallback::manager = &manager;
        ClosingInCallback::other = device.ports[1].get();
        ClosingInCallback::calls = 0;
        ClosingInCallback::otherLeftInTime = false;
        ClosingInCallback::left = false;
        manager.SetCallback(ClosingInCallback::OnEvent);
        CPort& port = *device.ports[0];
        if (route == Route::kStatus)
            port.SetStatus(DEVICE_STATUS_READY);
        else
            port.RaiseEvent(EVENT_AUDIO);
        if (route == Route::kAudioBeforeCallState)
            port.SetCallState(CALL_INCOMING_EXTERNAL);
        manager.PollPass(ClosingInCallback::OnEvent);
        if (ClosingInCallback::leaving.joinable())
            ClosingInCallback::leaving.join();
        EXPECT_TRUE(ClosingInCallback::otherLeftInTime);
        EXPECT_EQ(ClosingInCallback::firstEvent.load(), route == Route::kStatus ? EVENT_STATUS : EVENT_AUDIO);
        EXPECT_EQ(manager.FindPort(7301), CPortManager::kSlots);
        manager.SetCallback(nullptr);
        device.UnregisterPorts();
    }
}
