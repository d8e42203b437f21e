// The CPU a live capture costs at 160 phones in calls: the capture device of the plug-in (and
// the capture helper it runs) on one end of a veth pair in a private network namespace, while
// a generator sends 160 calls' RTP both ways (20 ms packets of G.711: 16000 frames a second)
// on the other end, spread evenly over each 20 ms as phones that started at random moments.
// Counters: cpu, the processor seconds the capture took a second of traffic (the helper's,
// and the capture thread's and worker's in this process); delivered, the share of the frames
// the device handed on. tcpdump captures the same adapter through the same filter, writing
// every packet as it comes, in a run of its own: peer_cpu is its processor seconds a second,
// missing (the label says so) when tcpdump does not start. Needs root; skips otherwise.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/uio.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench/ProcessCpu.h"
#include "capture/QVPCapDevice.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/PacketFrame.h"
#include "capture/tests/support/TcpdumpCapture.h"
#include "tests/support/ClassicPcap.h"

namespace {

constexpr int kStreams = 320; // 160 calls, both ways
constexpr double kRate = kStreams * 50.0;
constexpr auto kMeasured = std::chrono::seconds(5);

double Seconds(const timespec& t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double OwnCpu()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return Seconds(t);
}

// An RTP frame of G.711 (160 bytes of audio) of stream `n`: phone 10.1.x.y to its peer.
std::vector<uint8_t> RtpFrame(int n, uint16_t sequence)
{
    const uint8_t phone[4] = {10, 1, uint8_t(n / 2 / 250), uint8_t(1 + n / 2 % 250)}, peer[4] = {10, 2, 0, 1};
    const bool out = n % 2 == 0;
    auto f = testpcap::UdpFrame(out ? phone : peer, out ? peer : phone, 20000 + 2 * (n / 2),
                                30000 + 2 * (n / 2), 0, 172);
    uint8_t* rtp = f.data() + 42;
    rtp[0] = 0x80, rtp[1] = 8, rtp[2] = uint8_t(sequence >> 8), rtp[3] = uint8_t(sequence);
    std::memset(rtp + 12, 0xD5, 160);
    return f;
}

// Sends every stream's packet once each 20 ms, the streams spread over the 20 ms, from its
// own thread until destroyed; its own processor time is kept apart.
class RtpLoad
{
public:
    explicit RtpLoad(const busy::PrivateVeth& veth)
        : fd_(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)), ifindex_(veth.InjectIndex())
    {
        for (int n = 0; n < kStreams; ++n)
            frames_.push_back(RtpFrame(n, 0));
        start_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { Run(); });
    }
    ~RtpLoad()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    double Cpu() const { return cpu_.load(); }
    uint64_t Sent() const { return sent_.load(); }

private:
    void Run()
    {
        sockaddr_ll to = packetframe::LinkAddress(ifindex_, frames_[0]);
        uint64_t sent = 0;
        while (!stop_.load()) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            for (const uint64_t due = static_cast<uint64_t>(elapsed * kRate); sent < due; ++sent) {
                auto& f = frames_[sent % kStreams];
                const auto sequence = static_cast<uint16_t>(sent / kStreams);
                f[44] = uint8_t(sequence >> 8), f[45] = uint8_t(sequence);
                sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            sent_ = sent;
            timespec t;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            cpu_ = Seconds(t);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    int fd_;
    int ifindex_;
    std::vector<std::vector<uint8_t>> frames_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

void BM_CaptureCpuAt160Phones(benchmark::State& state)
{
    busy::PrivateVeth veth;
    if (!veth.Ready()) {
        state.SkipWithError(veth.Why().c_str());
        return;
    }
    double cpu = 0, peerCpu = -1, delivered = 0;
    for (auto _ : state) {
        {
            std::atomic<uint64_t> handed{0};
            QVPCapDevice device(0, [](const std::string& key) { return key == "NoChannels" ? "160" : ""; });
            device.SetPacketHandler(
                [&](const CQVIP&, bool) { handed.fetch_add(1, std::memory_order_relaxed); });
            device.SetName(busy::PrivateVeth::kCaptureSide);
            device.CQVThread::Start();
            for (int i = 0; i < 500 && device.GetStatus() != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const pid_t helper = busy::ChildNamed("zyr-capture");
            if (device.GetStatus() != 0 || helper <= 0) {
                state.SkipWithError("the capture did not start");
                return;
            }
            RtpLoad load(veth);
            std::this_thread::sleep_for(std::chrono::seconds(1)); // settled
            const double helper0 = ProcessCpu(helper), own0 = OwnCpu(), load0 = load.Cpu();
            const uint64_t sent0 = load.Sent(), handed0 = handed.load();
            std::this_thread::sleep_for(kMeasured);
            const double helper1 = ProcessCpu(helper), own1 = OwnCpu(), load1 = load.Cpu();
            const uint64_t sent1 = load.Sent(), handed1 = handed.load();
            const double seconds = std::chrono::duration<double>(kMeasured).count();
            cpu = ((helper1 - helper0) + (own1 - own0) - (load1 - load0)) / seconds;
            delivered = sent1 > sent0 ? double(handed1 - handed0) / double(sent1 - sent0) : 0;
        }
        const std::string file =
            (std::filesystem::temp_directory_path() / ("zyr-bench-rtp-" + std::to_string(getpid()) + ".pcap"))
                .string();
        {
            busy::TcpdumpCapture peer(busy::PrivateVeth::kCaptureSide, QVPCapDevice::kBaseFilter, file);
            if (peer.Ready()) {
                RtpLoad load(veth);
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const double peer0 = ProcessCpu(peer.Pid());
                std::this_thread::sleep_for(kMeasured);
                peerCpu = (ProcessCpu(peer.Pid()) - peer0) / std::chrono::duration<double>(kMeasured).count();
            }
        }
        std::error_code ec;
        std::filesystem::remove(file, ec);
        std::filesystem::remove(file + ".log", ec);
    }
    state.counters["cpu"] = cpu;
    state.counters["delivered"] = delivered;
    if (peerCpu >= 0)
        state.counters["peer_cpu"] = peerCpu;
    else
        state.SetLabel("tcpdump did not start: no peer figure");
}
BENCHMARK(BM_CaptureCpuAt160Phones)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
