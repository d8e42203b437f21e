// Live capture of call signalling on a busy adapter: the plug-in's capture wrapper (and the
// capture helper it runs) on one end of a veth pair in a private network namespace, with
// the capture device's filter, while a generator floods the adapter with TCP traffic of
// other hosts at a rising rate and 400 UNISTIM-port datagrams are sent beside it.
// Counters: clean_rate, the highest background rate (frames a second, as sent) at which
// every signalling datagram arrived in two runs; lossy_rate, the next rate tried (0 when
// none lost anything up to the generator's limit), and lost there; generator_limit, the
// highest rate the generator reached. Needs root; skips otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "capture/QVPCapDevice.h"
#include "capture/sip/pcap_capture.h"
#include "capture/tests/support/BusyAdapter.h"
#include "tests/support/ClassicPcap.h"

namespace {

constexpr int kSignalling = 400;
constexpr auto kSignallingGap = std::chrono::milliseconds(4);
constexpr double kRates[] = {25e3, 50e3, 100e3, 150e3, 200e3, 300e3, 400e3, 600e3, 800e3, 1.2e6, 1.6e6};

struct Trial
{
    int arrived = 0;
    double achieved = 0;
};

// One run at `rate`: the capture starts, the background starts, the signalling is sent
// spread over 1.6 s, the background goes on for half a second, then everything that was
// captured has up to two seconds to arrive.
Trial Run(const busy::PrivateVeth& veth, double rate)
{
    std::mutex lock;
    std::set<uint32_t> seen;
    qvn::net::pcap_capture capture;
    capture.set_packet_callback([&](const pcap_pkthdr& h, const uint8_t* bytes) {
        if (h.caplen < 46 || bytes[23] != 17 || bytes[36] != 0x13 || bytes[37] != 0x88)
            return; // UDP to port 5000 only
        uint32_t sequence;
        std::memcpy(&sequence, bytes + 42, 4);
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(sequence);
    });
    capture.set_filter(QVPCapDevice::kBaseFilter);
    Trial trial;
    if (!capture.open(busy::PrivateVeth::kCaptureSide, false))
        return trial;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        busy::Background background(veth, rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const uint8_t phone[4] = {10, 0, 0, 20}, server[4] = {10, 0, 0, 1};
        for (uint32_t i = 0; i < kSignalling; ++i) {
            veth.Inject(testpcap::UdpFrame(server, phone, 7000, 5000, i));
            std::this_thread::sleep_for(kSignallingGap);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        background.Stop();
        trial.achieved = background.AchievedRate();
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            trial.arrived = static_cast<int>(seen.size());
        }
        if (trial.arrived == kSignalling || std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    capture.stop();
    return trial;
}

void BM_SignallingBesideBackground(benchmark::State& state)
{
    busy::PrivateVeth veth;
    if (!veth.Ready()) {
        state.SkipWithError(veth.Why().c_str());
        return;
    }
    double clean = 0, lossy = 0, limit = 0;
    int lost = 0;
    for (auto _ : state) {
        for (double rate : kRates) {
            int worst = kSignalling;
            double achieved = rate;
            for (int run = 0; run < 2; ++run) {
                const Trial t = Run(veth, rate);
                worst = std::min(worst, t.arrived);
                achieved = std::min(achieved, t.achieved);
            }
            limit = std::max(limit, achieved);
            if (worst < kSignalling) {
                lossy = achieved;
                lost = kSignalling - worst;
                break;
            }
            clean = achieved;
            if (achieved < 0.9 * rate)
                break; // the generator cannot go faster here
        }
    }
    state.counters["clean_rate"] = clean;
    state.counters["lossy_rate"] = lossy;
    state.counters["lost"] = lost;
    state.counters["generator_limit"] = limit;
}
BENCHMARK(BM_SignallingBesideBackground)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
