// The capture path a recorder runs (the plug-in's capture device, the capture helper it
// starts, the device's queue and thread) beside tcpdump on the same adapter with the same
// filter and kernel buffer, in the same run, while other hosts' UDP traffic that the filter
// takes in arrives at the rate given (frames a second, for 3 s), and the machine is loaded
// by `stress-ng --cpu N` on the processors this program may use (run it under `taskset -c`
// to choose them). Args: the rate, and N (0: no load).
// Counters: sent; dropped, the frames that never reached the device's handler; peer_dropped,
// those tcpdump did not keep (dropped by its kernel buffer or never counted); cpu and
// peer_cpu, processor seconds of the helper and of tcpdump a second of traffic, plugin_cpu
// those of this process (the device's reader and thread, and the generator).
// Needs root, tcpdump and stress-ng; skips otherwise.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/ProcessCpu.h"
#include "capture/PluginLog.h"
#include "capture/QVPCapDevice.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/TcpdumpCapture.h"
#include "tests/support/TempTree.h"

extern char** environ;

namespace {

using namespace std::chrono;

const std::string kFilter = "(" + std::string(QVPCapDevice::kBaseFilter) + ")";

// The processors this program may run on, as taskset writes them ("0,1").
std::string OwnProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::string list;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set))
            list += (list.empty() ? "" : ",") + std::to_string(i);
    return list;
}

// stress-ng's processor workers on the same processors while it lives.
class Load
{
public:
    explicit Load(int workers)
    {
        if (workers <= 0)
            return;
        const std::string count = std::to_string(workers), cpus = OwnProcessors();
        const char* argv[] = {"stress-ng",  "--cpu",   count.c_str(), "--taskset",
                              cpus.c_str(), "--quiet", nullptr};
        if (posix_spawnp(&pid_, "stress-ng", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            pid_ = -1;
        std::this_thread::sleep_for(500ms); // its workers are running
    }
    ~Load()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Failed() const { return pid_ < 0; }

private:
    pid_t pid_ = 0;
};

void BM_PluginBesideUdpTrafficUnderLoad(benchmark::State& state)
{
    const double rate = double(state.range(0));
    constexpr auto kTraffic = 3s;
    double sent = 0, dropped = 0, peerDropped = 0, cpu = 0, peerCpu = 0, pluginCpu = 0, achieved = 0;
    TempTree tree;
    PluginLog().SetFolder(tree.Root().string());
    for (auto _ : state) {
        busy::PrivateVeth veth;
        if (!veth.Ready()) {
            state.SkipWithError(veth.Why().c_str());
            return;
        }
        const std::string notes = (tree / "tcpdump.log").string();
        busy::TcpdumpCapture peer(busy::PrivateVeth::kCaptureSide, kFilter, "/dev/null", 5s, notes);
        if (!peer.Ready()) {
            state.SkipWithError("tcpdump did not start");
            return;
        }
        QVPCapDevice device(0, [](const std::string&) { return std::string(); });
        std::atomic<uint64_t> arrived{0};
        device.SetPacketHandler([&](const CQVIP&, bool) { arrived.fetch_add(1, std::memory_order_relaxed); });
        device.SetName(busy::PrivateVeth::kCaptureSide);
        device.CQVThread::Start();
        for (auto end = steady_clock::now() + 10s; device.GetStatus() != 0 && steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        const pid_t helper = busy::ChildNamed("zyr-capture");
        Load load(static_cast<int>(state.range(1)));
        if (load.Failed()) {
            state.SkipWithError("stress-ng did not start");
            return;
        }
        const double ours0 = ProcessCpu(helper), peer0 = ProcessCpu(peer.Pid()), self0 = ProcessCpu(getpid());
        {
            busy::Background background(veth, rate, true);
            std::this_thread::sleep_for(kTraffic);
            background.Stop();
            achieved = background.AchievedRate();
            sent = double(background.Sent());
        }
        const double seconds = duration<double>(kTraffic).count();
        cpu = (ProcessCpu(helper) - ours0) / seconds;
        peerCpu = (ProcessCpu(peer.Pid()) - peer0) / seconds;
        pluginCpu = (ProcessCpu(getpid()) - self0) / seconds;
        // What was captured arrives within a hand-over's time once the capture keeps up.
        for (auto end = steady_clock::now() + 10s;
             double(arrived.load()) < sent && steady_clock::now() < end;)
            std::this_thread::sleep_for(20ms);
        device.Stop();
        peer.Stop();
        dropped = sent - double(arrived.load());
        peerDropped = sent - double(peer.Figure("received by filter") - peer.Figure("dropped by kernel"));
    }
    state.counters["achieved_rate"] = achieved;
    state.counters["sent"] = sent;
    state.counters["dropped"] = std::max(0.0, dropped);
    state.counters["peer_dropped"] = std::max(0.0, peerDropped);
    state.counters["cpu"] = cpu;
    state.counters["peer_cpu"] = peerCpu;
    state.counters["plugin_cpu"] = pluginCpu;
}
BENCHMARK(BM_PluginBesideUdpTrafficUnderLoad)
    ->ArgsProduct({{50000, 100000, 200000}, {0, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
