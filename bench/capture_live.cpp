// The live capture path users run, at 20 and 160 phones in G.711 A-law calls of 30 s: the
// generator's capture of that many simultaneous calls (as bench_capture_path makes it) sent at
// its recorded pace onto one end of a veth pair in a network namespace of the program's own,
// and captured on the other end by the plug-in's whole path (its capture device and the
// capture helper it starts) with capture_path's host, which switches each port's monitor on
// at call start and drains its audio; tcpdump (32 MiB buffer, the plug-in's filter, writing
// to /dev/null a buffer at a time) captures the same end in the same run.
//   LivePaced/N: N phones.
// The processors this program may use (run it under `taskset -c`) are split in two: the
// plug-in's side (this process, its threads, the helper) gets the first half, the sender and
// tcpdump the second. The sender is a child process forked before the plug-in starts its
// threads, so its CPU is none of this process's (gaps in the capture over 2 s are cut to 2 s,
// as the plug-in's replay does). The kernel's delivery of the frames to both captures' rings
// runs on the sender's processor and is charged to it, as a network card's interrupt is to
// no capture. Counters, over the traffic (from the sender's start until every call ended):
//   plugin_ms_per_call_second: this process's CPU per second of one call (both sides);
//   helper_ms_per_call_second: the helper's (its threads' run time, read before the close);
//   ms_per_call_second: their sum; tcpdump_ms_per_call_second; vs_tcpdump: tcpdump's over
//   the sum; helper_dropped and tcpdump_dropped: frames their kernel buffers dropped;
//   lost: frames the device's queue dropped; audio_kept: share of the calls' audio the host
//   got; wakeups_per_second: this process's sleeps, helper_wakeups_per_second the helper's;
//   sender_late_p99_ms, sender_late_max_ms: how late the sender sent frames.
// A port with wrong calls or short audio fails the benchmark, and so does a sender more than
// 20 ms late at the 99th percentile (a starved sender's figure would be no live one).
// Needs root and tcpdump; skips otherwise. Everything lives in the program's own temporary
// tree and namespace, which go with it, also when a signal ends it.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/RecorderHost.h"
#include "capture/MultiZyR.h"
#include "capture/PluginLog.h"
#include "capture/QVPCapDevice.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/TcpdumpCapture.h"
#include "tests/support/ClassicPcap.h"

namespace {

using namespace busycalls;
using namespace std::chrono;

const std::string kFilter = "(" + std::string(QVPCapDevice::kBaseFilter) + ")";
constexpr double kMaxLateP99Ms = 20;
// Calls as long as those measured by hand on the live path: the calls' setting up and ending
// would otherwise weigh more than their audio (at 10 s, as in bench_capture_path, the figure
// per call-second came out nearly twice as high).
constexpr double kLiveTalkSeconds = 30;

// The processors this program may use: the first half for the plug-in's side, the rest for
// the sender and tcpdump.
struct Processors
{
    cpu_set_t all{}, plugin{}, others{};
    int count = 0;
};

Processors SplitProcessors()
{
    Processors p;
    sched_getaffinity(0, sizeof p.all, &p.all);
    p.count = CPU_COUNT(&p.all);
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &p.all))
            CPU_SET(cpu, seen++ < p.count / 2 ? &p.plugin : &p.others);
    return p;
}

// The capture's frames and when each is due. In one block, which the plug-in's process
// never writes nor frees piece by piece while the forked sender shares its pages: a page
// it wrote then would be copied at the plug-in's cost.
struct Schedule
{
    std::vector<uint8_t> bytes;
    struct Frame
    {
        size_t at, size;
        int64_t dueNs;
    };
    std::vector<Frame> frames;
};

Schedule Load(const std::string& file)
{
    const auto records = testpcap::Read(file);
    Schedule s;
    size_t total = 0;
    for (const auto& r : records)
        total += r.bytes.size();
    s.bytes.reserve(total);
    int64_t due = 0, previous = -1;
    for (const auto& r : records) {
        const int64_t t = int64_t(r.seconds) * 1'000'000'000 + int64_t(r.micros) * 1000;
        if (previous >= 0)
            due += std::clamp<int64_t>(t - previous, 0, 2'000'000'000);
        previous = t;
        s.frames.push_back({s.bytes.size(), r.bytes.size(), due});
        s.bytes.insert(s.bytes.end(), r.bytes.begin(), r.bytes.end());
    }
    return s;
}

int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct SenderFigures
{
    uint64_t sent = 0, failed = 0;
    double lateP99Ms = 0, lateMaxMs = 0, cpuSeconds = 0;
};

// The paced sender in a child process on the other processors: it starts on Go() and
// reports its figures when done. The child touches only memory it was given and makes only
// system calls (the plug-in's threads may already run at the fork), and dies with this process.
class Sender
{
public:
    Sender(const busy::PrivateVeth& veth, const Schedule& schedule, const cpu_set_t& processors)
    {
        const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0), one = 1;
        int go[2] = {-1, -1}, result[2] = {-1, -1};
        if (fd >= 0 && setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one) == 0 &&
            pipe2(go, O_CLOEXEC) == 0 && pipe2(result, O_CLOEXEC) == 0)
            pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            sched_setaffinity(0, sizeof processors, &processors);
            char start = 0;
            if (read(go[0], &start, 1) != 1)
                _exit(1);
            const SenderFigures figures = Send(fd, veth.InjectIndex(), schedule);
            _exit(write(result[1], &figures, sizeof figures) == sizeof figures ? 0 : 1);
        }
        for (int own : {fd, go[0], result[1]})
            if (own >= 0)
                close(own);
        go_ = go[1];
        result_ = result[0];
    }
    ~Sender()
    {
        if (go_ >= 0)
            close(go_);
        if (result_ >= 0)
            close(result_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool Started() const { return pid_ > 0 && go_ >= 0; }
    bool Go() const { return write(go_, "g", 1) == 1; }
    // The sender's figures once it has sent everything; false when it has not by `timeout`.
    bool Finish(SenderFigures& figures, milliseconds timeout)
    {
        pollfd done{result_, POLLIN, 0};
        if (poll(&done, 1, int(timeout.count())) != 1 ||
            read(result_, &figures, sizeof figures) != sizeof figures)
            return false;
        waitpid(std::exchange(pid_, -1), nullptr, 0);
        return true;
    }

private:
    static constexpr int64_t kBucketNs = 100'000; // lateness counted in tenths of a millisecond
    static constexpr size_t kBuckets = 10'001;

    // Past the device's queueing discipline, as PrivateVeth's frames go; a full backlog is
    // waited out.
    static bool SendFrame(int fd, int ifindex, const uint8_t* frame, size_t size)
    {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = ifindex;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, frame, 6);
        for (;;) {
            if (sendto(fd, frame, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0)
                return true;
            if (errno != ENOBUFS && errno != EAGAIN)
                return false;
            sched_yield();
        }
    }

    static SenderFigures Send(int fd, int ifindex, const Schedule& s)
    {
        static std::array<uint64_t, kBuckets> late{}; // the child's own copy of this block
        SenderFigures f;
        int64_t maxLate = 0;
        const int64_t start = NowNs() + 20'000'000;
        for (const auto& frame : s.frames) {
            const int64_t due = start + frame.dueNs;
            int64_t now = NowNs();
            if (due > now) {
                const timespec at{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                }
                now = NowNs();
            }
            maxLate = std::max(maxLate, now - due);
            ++late[std::min<size_t>(size_t((now - due) / kBucketNs), kBuckets - 1)];
            if (!SendFrame(fd, ifindex, s.bytes.data() + frame.at, frame.size))
                ++f.failed;
            ++f.sent;
        }
        uint64_t counted = 0;
        size_t bucket = 0;
        while (bucket + 1 < kBuckets && (counted += late[bucket]) < f.sent * 99 / 100)
            ++bucket;
        f.lateP99Ms = double(bucket + 1) * double(kBucketNs) / 1e6;
        f.lateMaxMs = double(maxLate) / 1e6;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        f.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        return f;
    }

    pid_t pid_ = -1;
    int go_ = -1, result_ = -1;
};

// A process's run time (its threads' as the scheduler counts it, finer than its ticks) and
// its sleeps, summed over the threads it has now.
struct TaskFigures
{
    double runSeconds = 0, sleeps = 0;
};

TaskFigures FiguresOf(pid_t pid)
{
    TaskFigures f;
    std::error_code error;
    const auto tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat"), status(task.path() / "status");
        uint64_t ns = 0;
        if (schedstat >> ns)
            f.runSeconds += double(ns) / 1e9;
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                f.sleeps += std::stod(line.substr(line.find(':') + 1));
    }
    return f;
}

// A Ctrl+C or a kill ends the program without its destructors: the tree with its captures
// would stay, and tcpdump, where the signal missed it, would go on capturing in the namespace
// it then keeps. The signals' handler wakes a thread that ends tcpdump, removes the tree and
// ends the program (the helper goes with the plug-in's pipes, the sender with this process).
std::atomic<pid_t> g_peer{0};
int g_wake[2] = {-1, -1};

void OnSignal(int sig)
{
    const char c = char(sig);
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &c, 1);
}

// tcpdump's process for the thread while it lives.
struct WatchedPeer
{
    explicit WatchedPeer(pid_t pid) { g_peer = pid; }
    ~WatchedPeer() { g_peer = 0; }
    WatchedPeer(const WatchedPeer&) = delete;
    WatchedPeer& operator=(const WatchedPeer&) = delete;
};

void ClearUpOnSignals()
{
    [[maybe_unused]] static const bool installed = [] {
        if (pipe2(g_wake, O_CLOEXEC) != 0)
            return false;
        std::thread([] {
            char sig = 0;
            while (read(g_wake[0], &sig, 1) != 1) {
            }
            if (const pid_t peer = g_peer.load(); peer > 0)
                kill(peer, SIGKILL);
            std::error_code error;
            std::filesystem::remove_all(Tree().Root(), error);
            _exit(128 + sig);
        }).detach();
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaction(sig, &action, nullptr);
        return true;
    }();
}

// The helper's kernel drops as the device logs them ("... dropped packets of ...: N in all")
// in the log after `from`: the last count, 0 when it logged none.
double HelperDrops(const std::string& log, std::streamoff from)
{
    std::ifstream in(log);
    in.seekg(from);
    double dropped = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("the kernel dropped packets of ") != std::string::npos)
            dropped = std::stod(line.substr(line.rfind(": ") + 2));
    return dropped;
}

std::streamoff LogSize(const std::string& log)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(log, error);
    return error ? 0 : std::streamoff(size);
}

// The plug-in open on the capture side of the veth with the host, closed on every way out.
class LivePlugin
{
public:
    explicit LivePlugin(const Capture& c) : capture_(c)
    {
        WriteSettings(c, busy::PrivateVeth::kCaptureSide);
        host_ = StartHost(c);
        MP_Open();
    }
    ~LivePlugin() { Close(); }
    LivePlugin(const LivePlugin&) = delete;
    LivePlugin& operator=(const LivePlugin&) = delete;

    Host& TheHost() { return *host_; }
    // The helper once the device captures the adapter; -1 when it does not within `wait`.
    pid_t WaitForHelper(milliseconds wait) const
    {
        QVPCapDevice* device = QVPCapDevice::Instance0();
        for (auto end = steady_clock::now() + wait; device && steady_clock::now() < end;) {
            if (const pid_t helper = busy::ChildNamed("zyr-capture");
                helper > 0 && device->GetStatus() == DEVICE_STATUS_READY)
                return helper;
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    // What is wrong with the ports (see CheckPorts); empty when all is right.
    std::string Close()
    {
        if (!host_)
            return {};
        MP_Close();
        std::string error = StopHost(capture_, true, kept_);
        host_.reset();
        return error;
    }
    double Kept() const { return kept_; }

private:
    const Capture& capture_;
    std::unique_ptr<Host> host_;
    double kept_ = 0;
};

// This thread (and the threads and processes it starts) on the processors given while it lives.
class PinnedTo
{
public:
    PinnedTo(const cpu_set_t& during, const cpu_set_t& after) : after_(after)
    {
        sched_setaffinity(0, sizeof during, &during);
    }
    ~PinnedTo() { sched_setaffinity(0, sizeof after_, &after_); }
    PinnedTo(const PinnedTo&) = delete;
    PinnedTo& operator=(const PinnedTo&) = delete;

private:
    cpu_set_t after_;
};

struct Window
{
    double plugin = 0, helper = 0, tcpdump = 0, sleeps = 0, helperSleeps = 0, wall = 0;
};

Window Take(pid_t helper, pid_t peer)
{
    const TaskFigures h = FiguresOf(helper);
    Window w;
    w.plugin = ProcessCpuSeconds();
    w.helper = h.runSeconds;
    w.tcpdump = FiguresOf(peer).runSeconds;
    w.sleeps = VoluntarySwitches();
    w.helperSleeps = h.sleeps;
    w.wall = duration<double>(steady_clock::now().time_since_epoch()).count();
    return w;
}

// What the run counted besides the processor times.
struct Tallies
{
    double helperDropped = 0, tcpdumpDropped = 0, lost = 0, kept = 0;
};

void SetCounters(benchmark::State& state, const Capture& c, const Window& start, const Window& end,
                 const SenderFigures& sent, const Tallies& t)
{
    const double callSeconds = c.phones * c.audioSeconds, wall = end.wall - start.wall;
    const double plugin = end.plugin - start.plugin, helper = end.helper - start.helper;
    const double tcpdump = end.tcpdump - start.tcpdump;
    state.SetIterationTime(plugin + helper);
    state.counters["plugin_ms_per_call_second"] = plugin * 1000 / callSeconds;
    state.counters["helper_ms_per_call_second"] = helper * 1000 / callSeconds;
    state.counters["ms_per_call_second"] = (plugin + helper) * 1000 / callSeconds;
    state.counters["tcpdump_ms_per_call_second"] = tcpdump * 1000 / callSeconds;
    state.counters["vs_tcpdump"] = tcpdump / (plugin + helper);
    state.counters["helper_dropped"] = t.helperDropped;
    state.counters["tcpdump_dropped"] = t.tcpdumpDropped;
    state.counters["lost"] = t.lost;
    state.counters["audio_kept"] = t.kept;
    state.counters["wakeups_per_second"] = (end.sleeps - start.sleeps) / wall;
    state.counters["helper_wakeups_per_second"] = (end.helperSleeps - start.helperSleeps) / wall;
    state.counters["frames"] = double(sent.sent);
    state.counters["traffic_s"] = wall;
    state.counters["sender_late_p99_ms"] = sent.lateP99Ms;
    state.counters["sender_late_max_ms"] = sent.lateMaxMs;
    state.counters["sender_cpu_s"] = sent.cpuSeconds;
}

// Why the run's figure is none; empty when it is one.
std::string Failure(const SenderFigures& sent, const std::string& ports)
{
    if (sent.lateP99Ms > kMaxLateP99Ms)
        return "the sender fell behind its pace: " + std::to_string(sent.lateP99Ms) +
               " ms late at the 99th percentile";
    if (sent.failed > 0)
        return std::to_string(sent.failed) + " frames could not be sent";
    return ports;
}

void BM_CaptureLive(benchmark::State& state, int phones)
{
    ClearUpOnSignals();
    const Capture* c = Prepare(phones, "PCMA", kLiveTalkSeconds);
    if (!c)
        return state.SkipWithError("python3 cannot run the capture generator");
    const Processors processors = SplitProcessors();
    if (processors.count < 2)
        return state.SkipWithError("needs two processors at least (taskset -c)");
    for (auto _ : state) {
        const Schedule schedule = Load(c->paced);
        busy::PrivateVeth veth;
        if (!veth.Ready())
            return state.SkipWithError(veth.Why().c_str());
        // Before the plug-in starts its threads, whose state a fork would copy half-way.
        Sender sender(veth, schedule, processors.others);
        if (!sender.Started())
            return state.SkipWithError("cannot start the sender");
        busy::TcpdumpCapture peer(busy::PrivateVeth::kCaptureSide, kFilter, "/dev/null", 5s,
                                  (Tree() / "tcpdump.log").string(), false);
        if (!peer.Ready())
            return state.SkipWithError("tcpdump did not start (needs tcpdump on the PATH)");
        sched_setaffinity(peer.Pid(), sizeof processors.others, &processors.others);
        const WatchedPeer watched(peer.Pid());
        PinnedTo pinned(processors.plugin, processors.all);
        const std::string log = PluginLog().GetPath();
        const std::streamoff logFrom = LogSize(log);
        LivePlugin plugin(*c);
        const pid_t helper = plugin.WaitForHelper(10s);
        if (helper < 0)
            return state.SkipWithError("the plug-in's capture device did not start its helper on the veth");
        const Window start = Take(helper, peer.Pid());
        SenderFigures sent;
        const auto span = nanoseconds(schedule.frames.empty() ? 0 : schedule.frames.back().dueNs);
        if (!sender.Go() || !sender.Finish(sent, duration_cast<milliseconds>(span) + 60s))
            return state.SkipWithError("the sender did not finish");
        WaitForCallEnds(plugin.TheHost(), 30s);
        const Window end = Take(helper, peer.Pid());
        Tallies tallies;
        tallies.lost = QVPCapDevice::Instance0() ? QVPCapDevice::Instance0()->PacketsLost() : 0;
        const std::string failure = Failure(sent, plugin.Close());
        peer.Stop();
        if (!failure.empty())
            return state.SkipWithError(failure.c_str());
        tallies.helperDropped = HelperDrops(log, logFrom);
        tallies.tcpdumpDropped = double(peer.Figure("dropped by kernel"));
        tallies.kept = plugin.Kept();
        SetCounters(state, *c, start, end, sent, tallies);
    }
}

[[maybe_unused]] const bool registered = [] {
    for (int phones : {20, 160})
        benchmark::RegisterBenchmark(("LivePaced/" + std::to_string(phones)).c_str(), BM_CaptureLive, phones)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    return true;
}();

} // namespace
