// Calls whose frames reach the plug-in seconds late, all at once (the capture held up, or the
// plug-in's reader behind on a busy machine), replayed through the real call tracking and
// pump to a host that answers as the recorder does: it turns the port's audio monitor on
// when it is told of a call's start, takes the audio as it comes, and at the call's end takes
// what is left and turns the monitor off. The host is told of nothing until the held frames
// are all through, so a call's start, its audio and perhaps its end come before its answer.
// Each call's recording holds all its audio, and only its own, whatever the delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "capture/G711.h"
#include "capture/PortManager.h"
#include "capture/tests/support/LogCapture.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/TempTree.h"
#include "tests/support/ToneSamples.h"
#include "tests/support/WaitUntil.h"

namespace {

// The recorder's side of the port: one recording (its samples, both sides mixed) per call.
struct AnsweringHost
{
    CDualChannelPort* port = nullptr;
    int number = 0;
    std::vector<std::vector<int16_t>> recordings;

    void Take()
    {
        if (recordings.empty())
            return;
        std::vector<char> mixed(1 << 16);
        for (int n;
             (n = port->ReadAudio(static_cast<int>(mixed.size()), nullptr, nullptr, mixed.data())) > 0;) {
            const std::vector<int16_t> linear = ALawToLinear(
                std::span(reinterpret_cast<const uint8_t*>(mixed.data()), static_cast<size_t>(n)));
            recordings.back().insert(recordings.back().end(), linear.begin(), linear.end());
        }
    }
    void OnCallState(int state)
    {
        if (state != CALL_IDLE) {
            recordings.emplace_back();
            port->SetAudioMonitor(1);
            return;
        }
        Take();
        port->SetAudioMonitor(0);
    }
};

AnsweringHost* g_host = nullptr;

void OnHostEvent(int port, int event, int value)
{
    if (g_host && port == g_host->number && event == EVENT_CALL_STATE)
        g_host->OnCallState(value);
}

// The back-to-back calls' recordings: each as long as its call, with its own tone (440 Hz on the
// first call, 220 Hz more on each next one) and not its neighbours'.
void ExpectEachCallWholeWithItsOwnTone(const std::vector<std::vector<int16_t>>& recordings, int calls,
                                       double seconds)
{
    ASSERT_EQ(recordings.size(), static_cast<size_t>(calls));
    for (int call = 0; call < calls; ++call) {
        SCOPED_TRACE(call + 1);
        const std::vector<int16_t>& samples = recordings[static_cast<size_t>(call)];
        EXPECT_NEAR(static_cast<double>(samples.size()) / 8000, seconds, 0.1);
        const double own = TonePower(samples, 440 + 220 * call);
        for (const int other : {call - 1, call + 1}) {
            if (other >= 0 && other < calls) {
                EXPECT_GT(own, 100 * TonePower(samples, 440 + 220 * other))
                    << "call " << other + 1 << "'s audio in this call's recording";
            }
        }
    }
}

struct LateCase
{
    const char* scenario;
    int seconds; // of each call's talk
    double hold; // the frames of this many seconds from the first call's start come at once
    int calls;
    // The host, told of the call at once, takes its audio only from this many seconds on (0:
    // from the hold): a host that turns the monitor on while the held audio still comes.
    double takeFrom = 0;
};

void PrintTo(const LateCase& c, std::ostream* os)
{
    *os << c.scenario << " " << c.seconds << " s held " << c.hold << " s";
    if (c.takeFrom > 0)
        *os << ", taken from " << c.takeFrom << " s";
}

class LateCallReplay : public ::testing::TestWithParam<LateCase>
{
protected:
    TempTree tree;
    LogCapture log;
};

} // namespace

TEST_P(LateCallReplay, EachCallKeepsAllItsOwnAudio)
{
    const LateCase c = GetParam();
    const std::string extra =
        "--seconds " + std::to_string(c.seconds) +
        (c.calls >= 2 ? " --gap 0.01 --calls " + std::to_string(c.calls) : std::string());
    if (!replay::Generate(c.scenario, tree.Root().string(), extra))
        GTEST_SKIP() << "python3 cannot run the capture generator";
    const std::string base = tree.Root().string() + "/" + c.scenario;
    replay::Replay r(base + ".json");
    AnsweringHost host;
    host.port = &r.ports[0];
    host.number = static_cast<int>(r.serial);
    host.port->SetAudioMonitor(0); // the host turns it on at a call's start
    g_host = &host;
    CPortManager::Instance().SetCallback(OnHostEvent);
    double first = -1;
    for (const auto& record : testpcap::Read(base + ".pcap")) {
        const double at = record.seconds + record.micros / 1e6;
        if (first < 0)
            first = at;
        if (!r.Handle(record))
            continue;
        if (at - first < c.hold)
            continue; // the host hears nothing yet
        r.DeliverImmediate();
        if (at - first >= c.takeFrom)
            host.Take();
    }
    r.DeliverImmediate();
    host.Take();
    g_host = nullptr;

    ExpectEachCallWholeWithItsOwnTone(host.recordings, c.calls, c.seconds);
    EXPECT_FALSE(log.Has("its audio is not kept"));
    EXPECT_FALSE(log.Has("### WARNING ###"));
    EXPECT_EQ(host.port->KeptBytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, LateCallReplay,
    ::testing::Values(LateCase{"outgoing", 6, 3, 1}, LateCase{"outgoing", 6, 8, 1},
                      LateCase{"outgoing", 20, 10, 1}, LateCase{"outgoing", 40, 30, 1},
                      LateCase{"back-to-back", 4, 3, 2}, LateCase{"back-to-back", 4, 12, 2},
                      LateCase{"back-to-back", 2, 12, 10}, LateCase{"back-to-back", 2, 40, 10},
                      LateCase{"outgoing", 40, 3, 1, 30}, LateCase{"outgoing", 90, 1, 1, 92}),
    [](const auto& info) {
        const LateCase& c = info.param;
        return (c.calls == 1   ? std::string("Outgoing")
                : c.calls == 2 ? std::string("BackToBack")
                               : std::to_string(c.calls) + "CallsBackToBack") +
               std::to_string(c.seconds) + "sHeld" + std::to_string(static_cast<int>(c.hold)) + "s" +
               (c.takeFrom > 0 ? "TakenFrom" + std::to_string(static_cast<int>(c.takeFrom)) + "s"
                               : std::string());
    });

// The bound of audio kept for a host that has not turned the monitor on: reached, it is
// logged, and the call's further audio is not kept; what was kept is the host's once it
// turns the monitor on, and all of it is given back once taken.
TEST(KeptAudioBound, ACallsKeptAudioStopsAtItsBoundWithAWarningAndIsTakenWhole)
{
    LogCapture log;
    CDualChannelPort port;
    port.SetPortNumber(1000);
    const int call = 0;
    std::vector<uint8_t> first(8000, 0x11), second(8000, 0x22);
    port.KeepFor(&call);
    const int64_t before = CDualChannelPort::KeptTotalBytes();
    for (int s = 0; s < CDualChannelPort::kKeptCallBytes / 8000 + 5; ++s)
        port.WriteAudio(first.data(), second.data(), 8000);
    port.KeepFor(nullptr);
    port.EndKept(&call);
    EXPECT_EQ(port.KeptBytes(), CDualChannelPort::kKeptCallBytes);
    EXPECT_EQ(CDualChannelPort::KeptTotalBytes() - before, CDualChannelPort::kKeptCallBytes);
    EXPECT_TRUE(log.Has("### WARNING ###"));
    EXPECT_EQ(port.ReadAudio(0, nullptr, nullptr, nullptr), 0) << "kept audio shown while the monitor is off";
    port.SetAudioMonitor(1);
    std::vector<char> a(1 << 16), b(1 << 16);
    int taken = 0;
    for (int n; (n = port.ReadAudio(static_cast<int>(a.size()), a.data(), b.data(), nullptr)) > 0;) {
        taken += n;
        EXPECT_EQ(a[0], 0x11);
        EXPECT_EQ(b[0], 0x22);
    }
    EXPECT_EQ(taken, CDualChannelPort::kKeptCallBytes);
    EXPECT_EQ(port.KeptBytes(), 0);
    EXPECT_EQ(CDualChannelPort::KeptTotalBytes(), before);
}

// Audio kept for a host that does not turn the monitor on for its call (it does not record
// that call) goes once the host's time to answer has passed, with a line in the log: the next
// call the host records does not begin with it, and its memory is given back.
TEST(KeptAudioBound, KeptAudioTheHostDoesNotTakeGoesAfterItsTimeToAnswer)
{
    LogCapture log;
    CDualChannelPort port;
    port.SetPortNumber(1000);
    const int call = 0;
    std::vector<uint8_t> side(8000, 0x11);
    port.KeepFor(&call);
    port.WriteAudio(side.data(), side.data(), 8000);
    port.KeepFor(nullptr);
    port.EndKept(&call);
    ASSERT_EQ(port.KeptBytes(), 8000);
    // The host's stop at the call's end, as the recorder's: the audio stays for its answer.
    port.SetAudioMonitor(0);
    EXPECT_EQ(port.KeptBytes(), 8000);
    EXPECT_TRUE(WaitUntil(
        [&] {
            port.ReadAudio(0, nullptr, nullptr, nullptr);
            return port.KeptBytes() == 0;
        },
        CDualChannelPort::kKeptWait + std::chrono::seconds(10)));
    EXPECT_TRUE(log.Has("the host did not turn the audio monitor on for it"));
    port.SetAudioMonitor(1);
    EXPECT_EQ(port.ReadAudio(0, nullptr, nullptr, nullptr), 0) << "an earlier call's audio for the next call";
}

namespace {

// A host that answers behind the plug-in: it hears of the call states at once but acts on one
// of them only every `pace` frames (it is busy with the recording it has), while it takes the
// audio as it comes.
struct BehindHost
{
    AnsweringHost host;
    std::deque<int> states;
    int pace = 150;
    int frames = 0;

    void Step()
    {
        if (++frames % pace == 0 && !states.empty()) {
            host.OnCallState(states.front());
            states.pop_front();
        }
        host.Take();
    }
};

BehindHost* g_behind = nullptr;

void OnBehindEvent(int port, int event, int value)
{
    if (g_behind && port == g_behind->host.number && event == EVENT_CALL_STATE)
        g_behind->states.push_back(value);
}

} // namespace

// Calls 10 ms apart that come late and at once: the first of two whole, with seconds of the
// second one; ten calls held together in part or all. The host turns the monitor on for the
// first call while the later ones' audio goes on coming, some of it still in their streams when
// the host has taken all of the first call's kept audio. That audio is the later calls': kept
// for each, not taken into an earlier call's recording, which the host goes on recording until
// it is told of its end; and each later call's kept audio waits for the host's turn to it.
TEST(LateCallsAtOnce, AudioThatComesWhileTheHostTakesAnEarlierCallStaysWithItsOwnCall)
{
    struct Case
    {
        int calls;
        int seconds;
        double hold; // from the first frame: the first of two calls' talk ends some 5.4 s in
    };
    for (const Case c : {Case{2, 4, 6.5}, Case{10, 2, 12}, Case{10, 2, 40}}) {
        SCOPED_TRACE(testing::Message()
                     << c.calls << " calls of " << c.seconds << " s held " << c.hold << " s");
        TempTree tree;
        LogCapture log;
        if (!replay::Generate("back-to-back", tree.Root().string(),
                              "--seconds " + std::to_string(c.seconds) + " --gap 0.01 --calls " +
                                  std::to_string(c.calls)))
            GTEST_SKIP() << "python3 cannot run the capture generator";
        const std::string base = tree.Root().string() + "/back-to-back";
        replay::Replay r(base + ".json");
        BehindHost behind;
        behind.host.port = &r.ports[0];
        behind.host.number = static_cast<int>(r.serial);
        behind.host.port->SetAudioMonitor(0);
        g_behind = &behind;
        CPortManager::Instance().SetCallback(OnBehindEvent);
        const std::vector<testpcap::Record> records = testpcap::Read(base + ".pcap");
        ASSERT_FALSE(records.empty());
        const double first = records.front().seconds + records.front().micros / 1e6;
        for (const auto& record : records) {
            const double at = record.seconds + record.micros / 1e6;
            if (!r.Handle(record))
                continue;
            if (at - first < c.hold)
                continue;
            r.DeliverImmediate();
            behind.Step();
        }
        r.DeliverImmediate();
        while (!behind.states.empty())
            behind.Step();
        g_behind = nullptr;

        ExpectEachCallWholeWithItsOwnTone(behind.host.recordings, c.calls, c.seconds);
        EXPECT_EQ(behind.host.port->KeptBytes(), 0);
        EXPECT_FALSE(log.Has("### WARNING ###"));
    }
}

namespace {

// One second of a call's audio pumped to the port as the capture side does: kept for the call
// while the monitor is off or on for another call's kept audio, written live otherwise.
void PumpSecond(CDualChannelPort& port, const void* call, uint8_t tone)
{
    std::vector<uint8_t> side(8000, tone);
    const bool keep = port.GetAudioMonitor() == 0 || port.KeepsOtherCalls(call);
    port.KeepFor(keep ? call : nullptr);
    port.WriteAudio(side.data(), side.data(), 8000);
    port.KeepFor(nullptr);
}

std::chrono::steady_clock::time_point g_portNow{std::chrono::hours(1)};

} // namespace

// A host that turns the monitor on at the first call it hears of and leaves it on from then
// on, through every call's end and the next call's start. Once it has taken the first call's
// kept audio (that call's start came late) and the call has ended, the next call's audio is
// kept apart only for the host's time to answer: then the host gets all of it, in order (it
// waited for a turn of the monitor that never comes, and went).
TEST(KeptAudioBound, AHostThatLeavesTheMonitorOnGetsTheNextCallsAudioWhole)
{
    LogCapture log;
    CDualChannelPort::SetClock([] { return g_portNow; });
    CDualChannelPort port;
    port.SetPortNumber(1000);
    const int callA = 0, callB = 0;
    PumpSecond(port, &callA, 0x11); // the first call's start reached the plug-in late
    port.SetAudioMonitor(1);
    std::vector<char> a(1 << 18), b(1 << 18);
    EXPECT_EQ(port.ReadAudio(8000, a.data(), b.data(), nullptr), 8000);
    PumpSecond(port, &callA, 0x11);
    EXPECT_EQ(port.ReadAudio(8000, a.data(), b.data(), nullptr), 8000);
    port.EndKept(&callA);
    // The monitor stays on for the next call, which goes on for 15 s; the host reads as it comes.
    int taken = 0;
    for (int s = 0; s < 15; ++s) {
        g_portNow += std::chrono::seconds(1);
        PumpSecond(port, &callB, 0x33);
        for (int n; (n = port.ReadAudio(static_cast<int>(a.size()) - taken, a.data() + taken,
                                        b.data() + taken, nullptr)) > 0;)
            taken += n;
    }
    CDualChannelPort::SetClock(nullptr);
    EXPECT_EQ(taken, 15 * 8000);
    EXPECT_TRUE(std::all_of(a.begin(), a.begin() + taken, [](char c) { return c == 0x33; }));
    EXPECT_EQ(port.KeptBytes(), 0);
    EXPECT_FALSE(log.Has("did not turn the audio monitor on")) << "the next call's audio went";
}
