// The capture thread's work per packet, from a replayed capture file whose packets all carry
// the same time stamp (so replay pacing never waits): libpcap's read, the user-space filter
// (the device's composed filter), and the device's hand-over (size checks, packet object
// from the free list, IP parsing, queueing) with the worker draining the queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "capture/PluginLog.h"
#include "capture/QVPCapDevice.h"
#include "capture/sip/pcap_capture.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace {

constexpr int kFrames = 20000;

// Three UDP frames (RTP-sized) for every TCP frame, which the filter drops.
std::string MakeCapture(const TempTree& tree)
{
    const uint8_t phone[4] = {10, 0, 0, 9}, server[4] = {10, 0, 0, 1};
    testpcap::Frames frames;
    for (uint32_t i = 0; i < kFrames; ++i) {
        auto frame = testpcap::UdpFrame(phone, server, 5000, 5000, i, 172);
        if (i % 4 == 3)
            frame[14 + 9] = 6; // TCP
        frames.emplace_back(1'000'000, std::move(frame));
    }
    const std::string path = (tree / "bench.pcap").string();
    testpcap::Write(path, frames);
    return path;
}

void WaitUntil(const std::function<bool()>& done)
{
    while (!done())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// libpcap's read and the compiled filter, delivering to a counter.
void BM_WrapperDispatchAndFilter(benchmark::State& state)
{
    TempTree tree;
    PluginLog().SetEnabled(false);
    const std::string file = MakeCapture(tree);
    std::atomic<uint64_t> delivered{0};
    qvn::net::pcap_capture capture;
    capture.set_packet_callback([&](const pcap_pkthdr&, const uint8_t*) { delivered.fetch_add(1); });
    if (capture.set_filter(std::string("(") + QVPCapDevice::kBaseFilter + ")") < 0)
        state.SkipWithError("filter");
    capture.open(file, true);
    for (auto _ : state) {
        const uint64_t target = delivered.load() + kFrames * 3 / 4;
        WaitUntil([&] { return delivered.load() >= target; });
    }
    capture.stop();
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_WrapperDispatchAndFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole capture path of a device: read, filter, parse, queue, and the worker draining.
void BM_DeviceCaptureToWorker(benchmark::State& state)
{
    TempTree tree;
    PluginLog().SetEnabled(false);
    const std::string file = MakeCapture(tree);
    std::atomic<uint64_t> handled{0};
    QVPCapDevice device(0, [](const std::string& key) { return key == "NoChannels" ? "1" : ""; });
    device.SetPacketHandler([&](const CQVIP&, bool) { handled.fetch_add(1); });
    device.SetName(file);
    device.CQVThread::Start();
    for (auto _ : state) {
        const uint64_t target = handled.load() + kFrames * 3 / 4;
        WaitUntil([&] { return handled.load() >= target; });
    }
    state.counters["lost"] = device.PacketsLost();
    device.Stop();
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_DeviceCaptureToWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// The device's hand-over alone, on one thread: size checks, packet object, parse, queue.
void BM_DeviceOnPacket(benchmark::State& state)
{
    TempTree tree;
    PluginLog().SetEnabled(false);
    const uint8_t phone[4] = {10, 0, 0, 9}, server[4] = {10, 0, 0, 1};
    const auto frame = testpcap::UdpFrame(phone, server, 5000, 5000, 1, 172);
    pcap_pkthdr header{};
    header.caplen = header.len = static_cast<uint32_t>(frame.size());
    QVPCapDevice device(0, [](const std::string& key) { return key == "NoChannels" ? "1" : ""; });
    for (auto _ : state) {
        device.OnPacket(header, frame.data());
        device.RecyclePacket(device.TakeQueuedPacket());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeviceOnPacket);

} // namespace
