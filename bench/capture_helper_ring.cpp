// The capture helper's kernel ring beside tcpdump's: the real helper (build/lib/zyr/zyr-capture)
// and tcpdump on the same end of a veth pair in a private network namespace, with the same
// filter and the same kernel buffer (32 MiB), in the same run.
// BM_FramesHeldPaused: both stopped (SIGSTOP) while frames the filter takes in arrive, then
// let go; counters held and peer_held, the frames each kept of `sent` (the rest the kernel
// dropped). Arg 0: a burst of 200 000 frames of a call's audio size (214 bytes) as fast as
// they go; arg 1: 5000 of them at 1000 a second; arg 2: 60 000 of them in bursts of 300 every
// 60 ms, as a sender that is itself held up (a loaded machine) sends them. There the kernel
// hands over each of the helper's blocks 50 ms after it began, partly empty, where tcpdump's
// block time of a second fills them: the same 32 MiB hold fewer of the helper's frames.
// BM_BesideUdpTraffic: both running beside other hosts' UDP traffic at the rate given (frames
// a second, three of four 214 bytes, one of four 1314) for 3 s; counters dropped and
// peer_dropped (the kernel's drops), cpu and peer_cpu (processor seconds a second of traffic).
// BM_ReaderBehind: full-size frames (1514 bytes) of other hosts' UDP traffic at the rate given
// (frames a second) until 60 000 have been sent, the reader of the helper's stream taking
// nothing meanwhile (a plug-in that gets no processor time), tcpdump writing to /dev/null a
// buffer at a time as a user's does; counters held and peer_held (frames kept of `sent`),
// cpu_ms and peer_cpu_ms (processor time per 60 000 frames: the helper's until it has handed
// everything over, tcpdump's until it has written everything).
// BM_FrameDelay: a quiet adapter (one frame every 23 ms, so that frames fall at every point of
// the kernel's block time); counters delay_median_ms, delay_p99_ms and delay_max_ms, from a
// frame's arrival (the kernel's time stamp of it) to its record being read from the helper's
// output.
// Needs root and tcpdump; skips otherwise.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/ProcessCpu.h"
#include "capture/QVPCapDevice.h"
#include "capture/helper/tests/HelperProcess.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/TcpdumpCapture.h"

namespace {

using namespace std::chrono;

const std::string kFilter = "(" + std::string(QVPCapDevice::kBaseFilter) + ")";

// Reads the helper's stream on its own thread, counting its records.
class StreamCounter
{
public:
    explicit StreamCounter(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~StreamCounter() { thread_.join(); } // the stream ends with the helper
    uint64_t Records() const { return records_.load(); }
    uint64_t Bytes() const { return bytes_.load(); }
    // A reader that falls behind: nothing is read while held.
    void Hold(bool held) { held_ = held; }
    // From now on, each record's delay: read time less the kernel's time stamp, in ms.
    void TimeRecords() { timing_ = true; }
    std::vector<double> Delays() const
    {
        std::lock_guard guard(lock_);
        return delays_;
    }

private:
    void NoteDelay(const uint8_t* record)
    {
        if (!timing_.load())
            return;
        uint32_t sec, usec;
        std::memcpy(&sec, record, 4);
        std::memcpy(&usec, record + 4, 4);
        const double now = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
        std::lock_guard guard(lock_);
        delays_.push_back(now - (sec * 1e3 + usec / 1e3));
    }

    void Run()
    {
        std::vector<uint8_t> buffer(1 << 20);
        std::vector<uint8_t> pending;
        size_t at = 24;
        ssize_t n;
        for (;;) {
            while (held_.load())
                std::this_thread::sleep_for(1ms);
            if ((n = read(fd_, buffer.data(), buffer.size())) <= 0)
                break;
            pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
            uint64_t records = 0;
            while (at + 16 <= pending.size()) {
                uint32_t length;
                std::memcpy(&length, pending.data() + at + 8, 4);
                if (at + 16 + length > pending.size())
                    break;
                NoteDelay(pending.data() + at);
                at += 16 + length;
                ++records;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(at));
            bytes_ += static_cast<uint64_t>(at);
            at = 0;
            records_ += records;
        }
    }

    int fd_;
    std::atomic<uint64_t> records_{0}, bytes_{0};
    std::atomic<bool> timing_{false}, held_{false};
    mutable std::mutex lock_;
    std::vector<double> delays_;
    std::thread thread_;
};

struct Capturers
{
    busy::PrivateVeth veth;
    std::unique_ptr<testhelper::Process> helper;
    std::unique_ptr<StreamCounter> stream;
    std::unique_ptr<busy::TcpdumpCapture> peer;
    std::string notes = "/tmp/zyr-bench-ring-" + std::to_string(getpid()) + ".log";
    // tcpdump writes each packet as it comes, or (false) a buffer at a time, as a user's does.
    bool eachPacket = true;

    Capturers() = default;
    explicit Capturers(bool eachPacket) : eachPacket(eachPacket) {}

    // Empty when both capture, else why not.
    std::string Start()
    {
        if (!veth.Ready())
            return veth.Why();
        peer = std::make_unique<busy::TcpdumpCapture>(busy::PrivateVeth::kCaptureSide, kFilter, "/dev/null",
                                                      seconds(5), notes, eachPacket);
        if (!peer->Ready())
            return "tcpdump did not start";
        helper = std::make_unique<testhelper::Process>(
            std::vector<std::string>{busy::PrivateVeth::kCaptureSide, kFilter});
        stream = std::make_unique<StreamCounter>(helper->Output());
        for (auto end = steady_clock::now() + 10s; stream->Bytes() == 0 && steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        return helper->Started() ? "" : "the helper did not start";
    }
    void Signal(int number)
    {
        helper->Signal(number);
        kill(peer->Pid(), number);
    }
    // The kernel's drops of the helper, as it last said them.
    uint64_t HelperDropped()
    {
        const std::string said = helper->Said();
        const size_t at = said.rfind("kernel dropped ");
        return at == std::string::npos ? 0 : std::stoull(said.substr(at + 15));
    }
    // Frames the helper has handed over once it has answered an ask for all it holds.
    uint64_t HelperHeld()
    {
        const size_t before = helper->Said().size();
        helper->Signal(SIGUSR1);
        std::string said;
        for (auto end = steady_clock::now() + 5s;
             (said = helper->Said(100ms)).find("handed over", before) == std::string::npos &&
             steady_clock::now() < end;) {
        }
        const size_t at = said.find("handed over ", before);
        const uint64_t length = at == std::string::npos ? 0 : std::stoull(said.substr(at + 12));
        for (auto end = steady_clock::now() + 5s; stream->Bytes() + 24 < length && steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        return stream->Records();
    }
    ~Capturers()
    {
        if (helper) {
            helper->Signal(SIGCONT);
            helper->Signal(SIGTERM);
            helper->Ended(5s);
        }
        stream.reset();
        peer.reset();
        std::remove(notes.c_str());
    }
};

// `frames` in bursts of `burst` at `rate` bursts a second (0: all at once).
void Send(const busy::PrivateVeth& veth, int frames, double rate, int burst = 1)
{
    const auto frame = busy::OtherUdpFrame(1, 214);
    const auto start = steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        if (rate > 0 && i % burst == 0)
            std::this_thread::sleep_until(
                start + duration_cast<steady_clock::duration>(duration<double>(i / burst / rate)));
        veth.Inject(frame);
    }
}

void BM_FramesHeldPaused(benchmark::State& state)
{
    const int64_t kind = state.range(0);
    const int frames = kind == 0 ? 200000 : kind == 1 ? 5000 : 60000;
    double held = 0, peerHeld = 0;
    for (auto _ : state) {
        Capturers c;
        if (const std::string why = c.Start(); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        c.Signal(SIGSTOP);
        if (kind == 2)
            Send(c.veth, frames, 1000.0 / 60, 300);
        else
            Send(c.veth, frames, kind == 1 ? 1000 : 0);
        c.Signal(SIGCONT);
        held = double(c.HelperHeld());
        c.peer->Stop();
        peerHeld = double(c.peer->Figure("received by filter") - c.peer->Figure("dropped by kernel"));
    }
    state.counters["sent"] = frames;
    state.counters["held"] = held;
    state.counters["peer_held"] = peerHeld;
}
BENCHMARK(BM_FramesHeldPaused)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_BesideUdpTraffic(benchmark::State& state)
{
    const double rate = double(state.range(0));
    constexpr auto kTraffic = 3s;
    double dropped = 0, peerDropped = 0, cpu = 0, peerCpu = 0, achieved = 0;
    for (auto _ : state) {
        Capturers c;
        if (const std::string why = c.Start(); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        const pid_t helperPid = busy::ChildNamed("zyr-capture");
        const double ours0 = ProcessCpu(helperPid), peer0 = ProcessCpu(c.peer->Pid());
        {
            busy::Background background(c.veth, rate, true);
            std::this_thread::sleep_for(kTraffic);
            background.Stop();
            achieved = background.AchievedRate();
        }
        const double seconds = duration<double>(kTraffic).count();
        cpu = (ProcessCpu(helperPid) - ours0) / seconds;
        peerCpu = (ProcessCpu(c.peer->Pid()) - peer0) / seconds;
        c.HelperHeld();
        std::this_thread::sleep_for(1100ms); // the helper says its drops at most once a second
        c.HelperHeld();
        dropped = double(c.HelperDropped());
        c.peer->Stop();
        peerDropped = double(c.peer->Figure("dropped by kernel"));
    }
    state.counters["achieved_rate"] = achieved;
    state.counters["dropped"] = dropped;
    state.counters["peer_dropped"] = peerDropped;
    state.counters["cpu"] = cpu;
    state.counters["peer_cpu"] = peerCpu;
}
BENCHMARK(BM_BesideUdpTraffic)
    ->Arg(20000)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_ReaderBehind(benchmark::State& state)
{
    constexpr uint64_t kFrames = 60000;
    double held = 0, peerHeld = 0, cpu = 0, peerCpu = 0, sent = 0, achieved = 0;
    for (auto _ : state) {
        Capturers c(false);
        if (const std::string why = c.Start(); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        fcntl(c.helper->Output(), F_SETPIPE_SZ, 1 << 20); // as large as the plug-in's
        const pid_t helperPid = busy::ChildNamed("zyr-capture");
        const double ours0 = ProcessRunSeconds(helperPid), peer0 = ProcessRunSeconds(c.peer->Pid());
        c.stream->Hold(true);
        {
            busy::Background background(c.veth, double(state.range(0)), true, 1514, kFrames);
            for (auto end = steady_clock::now() + 30s;
                 background.Sent() < kFrames && steady_clock::now() < end;)
                std::this_thread::sleep_for(5ms);
            background.Stop();
            sent = double(background.Sent());
            achieved = background.AchievedRate();
        }
        std::this_thread::sleep_for(1s); // both have drained their rings
        c.stream->Hold(false);
        held = double(c.HelperHeld());
        cpu = ProcessRunSeconds(helperPid) - ours0;
        peerCpu = ProcessRunSeconds(c.peer->Pid()) - peer0;
        c.peer->Stop();
        peerHeld = double(c.peer->Figure("received by filter") - c.peer->Figure("dropped by kernel"));
    }
    state.counters["sent"] = sent;
    state.counters["achieved_rate"] = achieved;
    state.counters["held"] = held;
    state.counters["peer_held"] = peerHeld;
    state.counters["cpu_ms"] = cpu * 1e3 * double(kFrames) / std::max(sent, 1.0);
    state.counters["peer_cpu_ms"] = peerCpu * 1e3 * double(kFrames) / std::max(sent, 1.0);
}
BENCHMARK(BM_ReaderBehind)->Arg(40000)->Arg(80000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FrameDelay(benchmark::State& state)
{
    std::vector<double> delays;
    for (auto _ : state) {
        Capturers c;
        if (const std::string why = c.Start(); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        c.stream->TimeRecords();
        Send(c.veth, 300, 1000.0 / 23);
        c.HelperHeld();
        delays = c.stream->Delays();
    }
    if (delays.empty()) {
        state.SkipWithError("no frame came through");
        return;
    }
    std::sort(delays.begin(), delays.end());
    state.counters["frames"] = double(delays.size());
    state.counters["delay_median_ms"] = delays[delays.size() / 2];
    state.counters["delay_p99_ms"] = delays[delays.size() * 99 / 100];
    state.counters["delay_max_ms"] = delays.back();
}
BENCHMARK(BM_FrameDelay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
