#pragma once
// A busy adapter for live capture tests and benchmarks: a veth pair in a network namespace
// that the calling thread makes for itself (root only), frames injected on one end as a
// mirrored switch port hands them over, and a generator that floods that end with TCP
// segments between other hosts at a steady rate, as the rest of an office's traffic does.
// The capture runs on the other end. Threads and processes started by the calling thread
// while the namespace exists live in it; the namespace and its veth go with their last user.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/tests/support/PacketFrame.h"

namespace busy {

class PrivateVeth
{
public:
    static constexpr const char* kInjectSide = "zyrb0";
    static constexpr const char* kCaptureSide = "zyrb1";

    struct Later
    {
    };
    static constexpr Later kLater{};

    // Enters the namespace and makes the veth pair at once.
    PrivateVeth() : PrivateVeth(kLater) { Make(); }
    // Enters the namespace only; Make() brings the veth pair later, as an adapter plugged in
    // after the capture started.
    explicit PrivateVeth(Later) : original_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        if (original_ < 0 || unshare(CLONE_NEWNET) != 0)
            why_ = "needs root (CAP_SYS_ADMIN and CAP_NET_RAW) for a private network namespace";
        else
            entered_ = true;
    }
    ~PrivateVeth()
    {
        if (fd_ >= 0)
            close(fd_);
        if (entered_)
            setns(original_, CLONE_NEWNET);
        if (original_ >= 0)
            close(original_);
    }
    PrivateVeth(const PrivateVeth&) = delete;
    PrivateVeth& operator=(const PrivateVeth&) = delete;

    // Makes the veth pair in the namespace entered; true when frames can be injected.
    bool Make()
    {
        if (!entered_ || fd_ >= 0)
            return Ready();
        if (!Run(std::string("ip link add ") + kInjectSide + " type veth peer name " + kCaptureSide) ||
            !Run(std::string("ip link set ") + kInjectSide + " up && ip link set " + kCaptureSide + " up")) {
            why_ = "cannot make a veth pair (ip link)";
            return false;
        }
        ifindex_ = static_cast<int>(if_nametoindex(kInjectSide));
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        // Frames go straight to the veth, as a switch port hands them over, not through the
        // device's queueing discipline: once the link is up again after an outage, the kernel
        // leaves the one that drops everything (and says nothing) in place until its link
        // watch has run, which a loaded machine puts off, and the frames due during the
        // outage would be lost before the capture side. A frame that does not go is refused.
        int one = 1;
        if (fd_ >= 0)
            setsockopt(fd_, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
        if (fd_ < 0 || ifindex_ == 0)
            why_ = "cannot open a packet socket on the veth";
        return Ready();
    }

    // Makes the veth pair again after it was taken away (an adapter plugged in again).
    bool Remake()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        return Make();
    }

    bool Entered() const { return entered_; }
    bool Ready() const { return why_.empty() && fd_ >= 0; }
    const std::string& Why() const { return why_; }
    int InjectIndex() const { return ifindex_; }
    bool Inject(const std::vector<uint8_t>& frame) const { return packetframe::Send(fd_, ifindex_, frame); }

    static bool Run(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    int original_;
    bool entered_ = false;
    int ifindex_ = 0;
    int fd_ = -1;
    std::string why_;
};

// An Ethernet frame carrying a TCP segment of `size` bytes in all between two hosts of
// another subnet; `flow` varies the ports.
inline std::vector<uint8_t> TcpFrame(uint16_t flow, size_t size = 128)
{
    std::vector<uint8_t> f(size < 54 ? 54 : size, 0);
    const uint8_t head[14] = {0x02, 0x42, 0xac, 0x11, 0, 2, 0x02, 0x42, 0xac, 0x11, 0, 3, 0x08, 0x00};
    std::memcpy(f.data(), head, 14);
    uint8_t* ip = f.data() + 14;
    const size_t total = f.size() - 14;
    ip[0] = 0x45, ip[2] = uint8_t(total >> 8), ip[3] = uint8_t(total), ip[8] = 64, ip[9] = 6;
    const uint8_t src[4] = {172, 17, 0, 2}, dst[4] = {172, 17, 0, 3};
    std::memcpy(ip + 12, src, 4);
    std::memcpy(ip + 16, dst, 4);
    uint8_t* tcp = ip + 20;
    const uint16_t sport = uint16_t(40000 + flow), dport = 445;
    tcp[0] = uint8_t(sport >> 8), tcp[1] = uint8_t(sport), tcp[2] = uint8_t(dport >> 8),
    tcp[3] = uint8_t(dport);
    tcp[12] = 0x50, tcp[13] = 0x10; // header of 5 words, ACK
    return f;
}

// An Ethernet frame carrying a UDP datagram of `size` bytes in all between two hosts of
// another subnet (other phones' audio, video, name look-ups): traffic a capture filter for
// UDP takes in. `flow` varies the ports.
inline std::vector<uint8_t> OtherUdpFrame(uint16_t flow, size_t size)
{
    std::vector<uint8_t> f = TcpFrame(flow, size < 42 ? 42 : size);
    uint8_t* ip = f.data() + 14;
    ip[9] = 17;
    uint8_t* udp = ip + 20;
    const size_t length = f.size() - 34;
    udp[2] = 0x4e, udp[3] = 0x20; // port 20000
    udp[4] = uint8_t(length >> 8), udp[5] = uint8_t(length);
    std::memset(udp + 6, 0, f.size() - 40);
    return f;
}

// Floods the inject side with frames at `rate` frames a second from its own thread, keeping
// to the schedule in batches (one system call per batch) until destroyed: TCP frames (half of
// them full 1514-byte frames, half 60-byte acknowledgements, some 800 bytes on average), or
// with `udp` UDP datagrams (three of four the size of a call's audio frame, 214 bytes, one
// of four 1314 bytes, some 490 bytes on average), or UDP datagrams all of `udpSize` bytes
// (frame included) where it is given; `limit` frames at most.
class Background
{
public:
    Background(const PrivateVeth& veth, double rate, bool udp = false, size_t udpSize = 0,
               uint64_t limit = UINT64_MAX)
        : fd_(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)), ifindex_(veth.InjectIndex()), rate_(rate),
          limit_(limit)
    {
        int one = 1;
        setsockopt(fd_, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
        // Bulk transfers: full segments one way, bare acknowledgements the other.
        for (uint16_t i = 0; i < kBatch; ++i)
            frames_.push_back(udpSize > 0 ? OtherUdpFrame(i, udpSize)
                              : udp       ? OtherUdpFrame(i, i % 4 ? 214 : 1314)
                                          : TcpFrame(i, i % 2 ? 1514 : 60));
        start_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { Run(); });
    }
    ~Background() { Stop(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void Stop()
    {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            stopped_ = std::chrono::steady_clock::now();
        }
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    uint64_t Sent() const { return sent_.load(); }
    // Frames a second actually sent, over the run so far (or the whole run once stopped).
    double AchievedRate() const
    {
        const auto end = thread_.joinable() ? std::chrono::steady_clock::now() : stopped_;
        const double seconds = std::chrono::duration<double>(end - start_).count();
        return seconds > 0 ? double(sent_.load()) / seconds : 0;
    }

private:
    static constexpr uint16_t kBatch = 64;

    void Run()
    {
        sockaddr_ll to = packetframe::LinkAddress(ifindex_, frames_[0]);
        std::vector<iovec> iov(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        for (size_t i = 0; i < kBatch; ++i) {
            iov[i] = {frames_[i].data(), frames_[i].size()};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        while (!stop_.load()) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            const uint64_t due = std::min(limit_, static_cast<uint64_t>(elapsed * rate_));
            const uint64_t sent = sent_.load(std::memory_order_relaxed);
            if (sent >= due) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(due - sent, kBatch));
            const int done = sendmmsg(fd_, messages.data(), n, 0);
            if (done > 0)
                sent_.fetch_add(static_cast<uint64_t>(done), std::memory_order_relaxed);
            else
                std::this_thread::yield(); // the device's queue is full for a moment
        }
    }

    int fd_;
    int ifindex_;
    double rate_;
    uint64_t limit_;
    std::vector<std::vector<uint8_t>> frames_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::chrono::steady_clock::time_point start_{}, stopped_{};
    std::thread thread_;
};

// The process's child of that name (as /proc/PID/comm shows it), or -1.
inline pid_t ChildNamed(const std::string& name)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        if (stat >> pid >> comm >> state >> parent && parent == getpid() && comm == "(" + name + ")")
            return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

// Takes the processor from a process for `pause` every `period` while it lives, as a loaded
// machine does now and then to a capture's reader: what arrives meanwhile waits in the
// kernel's capture buffer, or is lost when that buffer is full.
class Stalls
{
public:
    Stalls(pid_t pid, std::chrono::milliseconds pause, std::chrono::milliseconds period)
        : thread_([=, this] {
              while (!stop_.load()) {
                  std::this_thread::sleep_for(period - pause);
                  if (stop_.load())
                      break;
                  kill(pid, SIGSTOP);
                  std::this_thread::sleep_for(pause);
                  kill(pid, SIGCONT);
                  ++count_;
              }
          })
    {
    }
    ~Stalls()
    {
        stop_ = true;
        thread_.join();
    }
    int Count() const { return count_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

} // namespace busy
