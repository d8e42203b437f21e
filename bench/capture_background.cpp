// Live capture of call signalling on a busy adapter: the plug-in's capture wrapper (and the
// capture helper it runs) on one end of a veth pair in a private network namespace, with
// the capture device's filter, while a generator floods the adapter with TCP traffic of
// other hosts at a rising rate and 400 UNISTIM-port datagrams are sent beside it.
// Counters: clean_rate, the highest background rate (frames a second, as sent) at which
// every signalling datagram arrived in two runs; lossy_rate, the next rate tried (0 when
// none lost anything up to the generator's limit), and lost there; generator_limit, the
// highest rate the generator reached. tcpdump captures the same adapter through the same
// filter in the same runs as an independent peer: peer_clean_rate, peer_lossy_rate and
// peer_lost are its figures, found the same way (the rates go on rising until both have
// lost something); they are missing, and the label says so, when tcpdump does not start.
// The two share the processors, as they would on a recording machine that ran both.
// Needs root; skips otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "capture/QVPCapDevice.h"
#include "capture/sip/pcap_capture.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/TcpdumpCapture.h"
#include "tests/support/ClassicPcap.h"

namespace {

constexpr int kSignalling = 400;
constexpr auto kSignallingGap = std::chrono::milliseconds(4);
constexpr double kRates[] = {25e3, 50e3, 100e3, 150e3, 200e3, 300e3, 400e3, 600e3, 800e3, 1.2e6, 1.6e6};

struct Trial
{
    int arrived = 0;
    int peerArrived = -1; // -1: tcpdump did not start
    double achieved = 0;
};

// The sequence number of a signalling datagram (UDP to port 5000); false for anything else.
bool SignallingSequence(const uint8_t* bytes, size_t length, uint32_t& sequence)
{
    if (length < 46 || bytes[23] != 17 || bytes[36] != 0x13 || bytes[37] != 0x88)
        return false;
    std::memcpy(&sequence, bytes + 42, 4);
    return true;
}

int SignallingIn(const std::string& file)
{
    std::set<uint32_t> seen;
    uint32_t sequence;
    for (const auto& record : testpcap::Read(file))
        if (SignallingSequence(record.bytes.data(), record.bytes.size(), sequence))
            seen.insert(sequence);
    return static_cast<int>(seen.size());
}

// Keeps the first loss of a capture at rising rates: the highest clean rate before it, the
// rate of the loss and what was lost there.
struct Outcome
{
    double clean = 0, lossy = 0;
    int lost = 0;
    bool done = false;

    void Take(int worst, double achieved)
    {
        if (done)
            return;
        if (worst < kSignalling) {
            lossy = achieved;
            lost = kSignalling - worst;
            done = true;
        } else {
            clean = achieved;
        }
    }
};

// One run at `rate`: the capture starts, the background starts, the signalling is sent
// spread over 1.6 s, the background goes on for half a second, then everything that was
// captured, by us and by tcpdump, has up to two seconds to arrive.
Trial Run(const busy::PrivateVeth& veth, double rate)
{
    std::mutex lock;
    std::set<uint32_t> seen;
    qvn::net::pcap_capture capture;
    capture.set_packet_callback([&](const pcap_pkthdr& h, const uint8_t* bytes) {
        uint32_t sequence;
        if (!SignallingSequence(bytes, h.caplen, sequence))
            return;
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(sequence);
    });
    capture.set_filter(QVPCapDevice::kBaseFilter);
    Trial trial;
    if (!capture.open(busy::PrivateVeth::kCaptureSide, false))
        return trial;
    const std::string peerFile =
        (std::filesystem::temp_directory_path() / ("zyr-bench-peer-" + std::to_string(getpid()) + ".pcap"))
            .string();
    busy::TcpdumpCapture peer(busy::PrivateVeth::kCaptureSide, QVPCapDevice::kBaseFilter, peerFile);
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
        // tcpdump hands over a part-filled block of its ring only when the block's time-out
        // runs out: ended before that, it would lose the block's packets.
        const bool peerDone = !peer.Ready() || SignallingIn(peerFile) == kSignalling;
        if ((trial.arrived == kSignalling && peerDone) || std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    capture.stop();
    peer.Stop();
    if (peer.Ready())
        trial.peerArrived = SignallingIn(peerFile);
    std::error_code ec;
    std::filesystem::remove(peerFile, ec);
    std::filesystem::remove(peerFile + ".log", ec);
    return trial;
}

void BM_SignallingBesideBackground(benchmark::State& state)
{
    busy::PrivateVeth veth;
    if (!veth.Ready()) {
        state.SkipWithError(veth.Why().c_str());
        return;
    }
    Outcome ours, peer;
    double limit = 0;
    bool peerStarted = true;
    for (auto _ : state) {
        for (double rate : kRates) {
            int worst = kSignalling, peerWorst = kSignalling;
            double achieved = rate;
            for (int run = 0; run < 2; ++run) {
                const Trial t = Run(veth, rate);
                worst = std::min(worst, t.arrived);
                peerStarted = peerStarted && t.peerArrived >= 0;
                peerWorst = std::min(peerWorst, t.peerArrived);
                achieved = std::min(achieved, t.achieved);
            }
            limit = std::max(limit, achieved);
            ours.Take(worst, achieved);
            peer.done = peer.done || !peerStarted;
            peer.Take(peerWorst, achieved);
            if (ours.done && peer.done)
                break;
            if (achieved < 0.9 * rate)
                break; // the generator cannot go faster here
        }
    }
    state.counters["clean_rate"] = ours.clean;
    state.counters["lossy_rate"] = ours.lossy;
    state.counters["lost"] = ours.lost;
    state.counters["generator_limit"] = limit;
    if (peerStarted) {
        state.counters["peer_clean_rate"] = peer.clean;
        state.counters["peer_lossy_rate"] = peer.lossy;
        state.counters["peer_lost"] = peer.lost;
    } else {
        state.SetLabel("tcpdump did not start: no peer figures");
    }
}
BENCHMARK(BM_SignallingBesideBackground)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
