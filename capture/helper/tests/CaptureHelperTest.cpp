// The capture helper as the plug-in (or a member at a shell) runs it, on a veth of a private
// network namespace. Opening an adapter needs CAP_NET_RAW (and the namespace CAP_SYS_ADMIN):
// without them the cases skip.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "capture/helper/FilterCompiler.h"
#include "capture/helper/tests/HelperProcess.h"
#include "capture/helper/tests/HugeFilter.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/TcpdumpCapture.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono;

// A filter whose compilation would take minutes does not keep the helper from ending when
// it is asked to (as `timeout` or a session's end asks): it ends at SIGTERM, at once.
TEST(CaptureHelper, EndsAtSigtermWhileCompilingAHugeFilter)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper({busy::PrivateVeth::kCaptureSide, testhelper::HugeFilter()});
    ASSERT_TRUE(helper.Started());
    // The adapter is open and the compilation under way; bounded only to end a run that hangs.
    ASSERT_TRUE(WaitUntil([&] { return helper.HasChild() || helper.Ended(0ms); }, 60s))
        << "no compilation began within 60 s";
    ASSERT_FALSE(helper.Ended(0ms)) << helper.Said();
    const auto asked = steady_clock::now();
    helper.Signal(SIGTERM);
    ASSERT_TRUE(helper.Ended(5s)) << "still running 5 s after SIGTERM";
    EXPECT_LT(steady_clock::now() - asked, 2s);
    EXPECT_EQ(helper.ExitCode(), 0);
    EXPECT_EQ(helper.Said(), "");
}

// A filter that the compiler takes longer than the helper's bound over (an exclusion of 700
// hosts) is said to be too slow to compile, and the capture goes on without it: every frame
// reaches the reader (the plug-in filters them itself), where ending would leave the adapter
// uncaptured and the plug-in starting the helper again and again. SIGTERM still ends it.
TEST(CaptureHelper, AFilterTooSlowToCompileIsSaidAndTheCaptureGoesOnWithoutIt)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper(
        {busy::PrivateVeth::kCaptureSide, "not (" + testhelper::SlowExclusion() + ")"});
    ASSERT_TRUE(helper.Started());
    // The stream's header comes once the filter is settled: after the bound, well before the
    // compiler would have finished.
    bool header = false;
    for (auto end = steady_clock::now() + 30s; !header && !helper.Ended(0ms) && steady_clock::now() < end;)
        header = testhelper::ReadHeader(helper.Output());
    ASSERT_TRUE(header) << helper.Said();
    const std::string said = "capture on 'zyrb1': the filter is too slow to compile: not compiled within " +
                             std::to_string(FilterCompiler::kLimitMs / 1000) +
                             " s; the capture goes on without it\n";
    EXPECT_EQ(helper.Said(), said);
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20}, excluded[4] = {198, 18, 0, 1};
    for (uint32_t i = 0; i < 5; ++i) {
        veth.Inject(testpcap::UdpFrame(a, b, 7000, 5000, i));
        veth.Inject(testpcap::UdpFrame(excluded, b, 7000, 6000, i)); // the filter would refuse it
    }
    std::this_thread::sleep_for(1500ms); // handed over within the read time-out
    const auto asked = steady_clock::now();
    helper.Signal(SIGTERM);
    ASSERT_TRUE(helper.Ended(5s)) << "still running 5 s after SIGTERM";
    EXPECT_LT(steady_clock::now() - asked, 2s);
    EXPECT_EQ(helper.ExitCode(), 0);
    EXPECT_EQ(testhelper::UdpPorts(helper.Output()), (std::map<uint16_t, int>{{5000, 5}, {6000, 5}}));
    EXPECT_EQ(helper.Said(), said);
}

TEST(CaptureHelper, RefusesAFilterThatDoesNotCompileSayingWhy)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper({busy::PrivateVeth::kCaptureSide, "udp and ("});
    ASSERT_TRUE(helper.Ended(10s));
    EXPECT_EQ(helper.ExitCode(), 1);
    EXPECT_EQ(helper.Said().rfind("cannot capture on 'zyrb1': filter: ", 0), 0u) << helper.Said();
    EXPECT_NE(helper.Said().find("syntax error"), std::string::npos) << helper.Said();
}

// A filter line on its input replaces the filter in the kernel while it captures; a line
// that does not compile is refused with its reason and the filter before it stays.
TEST(CaptureHelper, TakesFilterChangesOnItsInput)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper({busy::PrivateVeth::kCaptureSide, "udp port 5000"});
    ASSERT_TRUE(helper.Started());
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
    auto send = [&](uint16_t port) {
        for (uint32_t i = 0; i < 5; ++i)
            veth.Inject(testpcap::UdpFrame(a, b, 7000, port, i));
    };
    ASSERT_TRUE(testhelper::ReadHeader(helper.Output())) << helper.Said();
    send(5000);
    send(6000);
    std::this_thread::sleep_for(1500ms); // handed over within the read time-out
    helper.Write("udp port 6000\n");
    std::this_thread::sleep_for(1s); // compiled and installed
    send(5000);
    send(6000);
    helper.Write("udp and (\n");
    std::this_thread::sleep_for(1s);
    send(6000);
    std::this_thread::sleep_for(1500ms);
    helper.Signal(SIGTERM);
    ASSERT_TRUE(helper.Ended(5s));
    const auto ports = testhelper::UdpPorts(helper.Output()); // all of it is in the pipe by now
    EXPECT_EQ(helper.ExitCode(), 0);
    EXPECT_EQ(ports, (std::map<uint16_t, int>{{5000, 5}, {6000, 10}}));
    EXPECT_NE(helper.Said().find("capture on 'zyrb1': filter refused, the previous one stays: "),
              std::string::npos)
        << helper.Said();
}

namespace {

// Reads exactly `size` bytes of the stream (bounded); what it got.
std::string ReadExactly(int fd, size_t size)
{
    std::string bytes;
    char buffer[65536];
    pollfd p = {fd, POLLIN, 0};
    while (bytes.size() < size && poll(&p, 1, 5000) > 0) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, size - bytes.size()));
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// The records of a classic capture stream's body.
int Records(const std::string& stream)
{
    int count = 0;
    for (size_t at = 0; at + 16 <= stream.size(); ++count) {
        uint32_t length;
        std::memcpy(&length, stream.data() + at + 8, 4);
        at += 16 + length;
    }
    return count;
}

} // namespace

// Asked (SIGUSR1), the helper writes every frame the adapter has received and says how far
// its output reaches then: a reader that has read that far has them all.
TEST(CaptureHelper, HandsOverWhatTheAdapterReceivedWhenAsked)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper({busy::PrivateVeth::kCaptureSide, "udp port 5000"});
    ASSERT_TRUE(helper.Started());
    ASSERT_TRUE(testhelper::ReadHeader(helper.Output())) << helper.Said();
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
    int frames = 0;
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < 20; ++i, ++frames)
            veth.Inject(testpcap::UdpFrame(a, b, 7000, 5000, i));
        const std::string before = helper.Said();
        helper.Signal(SIGUSR1);
        std::string said;
        for (auto end = steady_clock::now() + 5s;
             (said = helper.Said(100ms)).size() == before.size() && steady_clock::now() < end;) {
        }
        unsigned long long length = 0;
        ASSERT_EQ(std::sscanf(said.c_str() + before.size(), "handed over %llu bytes\n", &length), 1) << said;
        // The stream up to there: its header, read already, and every frame sent so far.
        const std::string body = ReadExactly(helper.Output(), length - 24 - (frames - 20) * (16 + 74));
        EXPECT_EQ(Records(body), 20) << "round " << round;
    }
    helper.Signal(SIGTERM);
    ASSERT_TRUE(helper.Ended(5s));
    EXPECT_EQ(helper.ExitCode(), 0);
}

// An adapter set down while it is captured (a bridge or VLAN taken down, a link switched off)
// captures nothing and raises no error. A flap of a moment ends nothing: the frames after it
// are captured. One that stays down ends the helper, once every frame received before is
// written, with exit status 3 and the reason, so that the plug-in can tell the outage.
TEST(CaptureHelper, EndsWhenItsAdapterStaysSetDownButNotAtAFlap)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper({busy::PrivateVeth::kCaptureSide, "udp port 5000"});
    ASSERT_TRUE(helper.Started());
    ASSERT_TRUE(testhelper::ReadHeader(helper.Output())) << helper.Said();
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
    const std::string adapter = busy::PrivateVeth::kCaptureSide;
    for (uint32_t i = 0; i < 5; ++i)
        veth.Inject(testpcap::UdpFrame(a, b, 7000, 5000, i));
    ASSERT_TRUE(busy::PrivateVeth::Run("ip link set down dev " + adapter +
                                       " && sleep 0.3 && ip link set up dev " + adapter));
    for (uint32_t i = 5; i < 10; ++i)
        veth.Inject(testpcap::UdpFrame(a, b, 7000, 5000, i));
    // Past the grace that a flap is given.
    EXPECT_FALSE(helper.Ended(1500ms)) << helper.Said();
    ASSERT_TRUE(busy::PrivateVeth::Run("ip link set down dev " + adapter));
    ASSERT_TRUE(helper.Ended(10s)) << "still running 10 s after its adapter was set down";
    EXPECT_EQ(helper.ExitCode(), 3);
    EXPECT_NE(helper.Said().find("the adapter was set down"), std::string::npos) << helper.Said();
    EXPECT_EQ(testhelper::UdpPorts(helper.Output())[5000], 10);
}

namespace {

void TakeAdapterAway(const std::string& away)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper({busy::PrivateVeth::kCaptureSide, "udp port 5000"});
    ASSERT_TRUE(helper.Started());
    ASSERT_TRUE(testhelper::ReadHeader(helper.Output())) << helper.Said();
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
    constexpr int kFrames = 400; // some 180 KiB of records, with a pipe of 64 KiB
    for (uint32_t i = 0; i < kFrames; ++i)
        veth.Inject(testpcap::UdpFrame(a, b, 7000, 5000, i, 400));
    ASSERT_TRUE(busy::PrivateVeth::Run(away));
    // The reader away meanwhile: a helper that ends with frames in hand says so at once.
    for (auto end = steady_clock::now() + 2s; helper.Said(100ms).empty() && steady_clock::now() < end;) {
    }
    std::string stream;
    char buffer[65536];
    pollfd p = {helper.Output(), POLLIN, 0};
    ssize_t n = 1;
    while (n > 0 && poll(&p, 1, 10000) > 0)
        if ((n = read(helper.Output(), buffer, sizeof buffer)) > 0)
            stream.append(buffer, static_cast<size_t>(n));
    ASSERT_TRUE(helper.Ended(5s)) << "the stream did not end";
    EXPECT_EQ(Records(stream), kFrames) << helper.Said();
    EXPECT_EQ(helper.ExitCode(), 1);
    EXPECT_NE(helper.Said().find("capture on 'zyrb1' failed: The interface disappeared"), std::string::npos)
        << helper.Said();
}

} // namespace

// An adapter taken away while it is captured (a USB adapter pulled, a VLAN deleted), at once
// or after it was set down, ends the helper with the reason, and every frame it received
// before reaches the reader: those the kernel was still gathering into a block and those
// waiting in the helper for a reader that had not taken them yet (more than its pipe holds).
TEST(CaptureHelper, AnAdapterTakenAwayHandsOverEveryFrameItReceivedFirst)
{
    const std::string adapter = busy::PrivateVeth::kCaptureSide;
    for (const std::string& away :
         {"ip link del dev " + adapter,
          "ip link set down dev " + adapter + " && sleep 0.2 && ip link del dev " + adapter}) {
        SCOPED_TRACE(away);
        TakeAdapterAway(away);
    }
}

namespace {

// Counts the frames of a classic capture stream as it is read, whatever the reads' sizes.
class FrameCounter
{
public:
    void Take(const char* bytes, size_t size)
    {
        pending_.append(bytes, size);
        size_t at = 0;
        while (at + 16 <= pending_.size()) {
            uint32_t length;
            std::memcpy(&length, pending_.data() + at + 8, 4);
            if (at + 16 + length > pending_.size())
                break;
            at += 16 + length;
            ++frames_;
        }
        pending_.erase(0, at);
    }
    uint64_t Frames() const { return frames_; }

private:
    std::string pending_;
    uint64_t frames_ = 0;
};

// The calling thread runs before the ordinary processes beside it while this lives (real-time
// scheduling, which root may ask for), so that what it sends comes without a pause; as it
// was where that is refused.
class UnpausedThread
{
public:
    UnpausedThread()
    {
        pthread_getschedparam(pthread_self(), &policy_, &before_);
        const sched_param first = {sched_get_priority_min(SCHED_FIFO)};
        set_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &first) == 0;
    }
    ~UnpausedThread()
    {
        if (set_)
            pthread_setschedparam(pthread_self(), policy_, &before_);
    }
    UnpausedThread(const UnpausedThread&) = delete;
    UnpausedThread& operator=(const UnpausedThread&) = delete;

private:
    int policy_ = SCHED_OTHER;
    sched_param before_ = {};
    bool set_ = false;
};

// The helper and tcpdump on the veth's capture side with the same filter and kernel buffer,
// the helper's pipe as large as the plug-in's; tcpdump writes each packet as it comes, or
// (`eachPacket` false) a buffer at a time, as a user's tcpdump does.
class HelperBesideTcpdump
{
public:
    explicit HelperBesideTcpdump(const std::string& filter, bool eachPacket = true)
        : peer(busy::PrivateVeth::kCaptureSide, filter, "/dev/null", 5s, (tree_ / "tcpdump.log").string(),
               eachPacket),
          helper({busy::PrivateVeth::kCaptureSide, filter})
    {
    }
    // Empty once both capture (the helper's stream header read), else why not.
    std::string Why()
    {
        if (!peer.Ready())
            return peer.Notes();
        if (!helper.Started())
            return "the helper did not start";
        fcntl(helper.Output(), F_SETPIPE_SZ, 1 << 20);
        return testhelper::ReadHeader(helper.Output()) ? "" : "no stream header: " + helper.Said();
    }
    // The frames of the helper's stream, read until there are `frames` or nothing more comes
    // for 20 s. A helper that kept them all hands them over as the reader takes them, but a
    // loaded machine can leave it without the processor for seconds at a time: the bound only
    // ends a run that lost some.
    uint64_t Read(uint64_t frames)
    {
        FrameCounter counter;
        char buffer[1 << 16];
        pollfd p = {helper.Output(), POLLIN, 0};
        while (counter.Frames() < frames && poll(&p, 1, 20000) > 0) {
            const ssize_t n = read(helper.Output(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            counter.Take(buffer, static_cast<size_t>(n));
        }
        return counter.Frames();
    }
    // Stops tcpdump; empty when it kept every one of the `sent` frames, else what it lost (and
    // so nothing to hold the helper to).
    std::string PeerLost(uint64_t sent)
    {
        peer.Stop();
        const long long dropped = peer.Figure("dropped by kernel"),
                        received = peer.Figure("received by filter");
        if (dropped < 0)
            return "no figures from tcpdump: " + peer.Notes();
        if (dropped == 0 && received >= static_cast<long long>(sent))
            return {};
        return "tcpdump itself lost frames (" + std::to_string(dropped) + " dropped, " +
               std::to_string(received) + " of " + std::to_string(sent) +
               " received): nothing to hold the helper to";
    }
    // The frames the kernel dropped for the helper, as it last said ("kernel dropped N
    // packets", said within a second of the count's growing); 0 when it said none.
    long long HelperDropped()
    {
        const std::string said = helper.Said(), mark = "kernel dropped ";
        const size_t at = said.rfind(mark);
        return at == std::string::npos ? 0 : std::stoll(said.substr(at + mark.size()));
    }
    // What each capture kept and the kernel dropped for it, once tcpdump has stopped.
    std::string Figures(uint64_t sent, uint64_t kept)
    {
        const long long received = peer.Figure("received by filter"),
                        dropped = peer.Figure("dropped by kernel");
        return std::to_string(sent) + " frames sent; tcpdump kept " + std::to_string(received - dropped) +
               ", the kernel dropped " + std::to_string(dropped) + " of its; the helper kept " +
               std::to_string(kept) + ", the kernel dropped " + std::to_string(HelperDropped()) + " of its";
    }
    void ExpectEndsAtSigterm()
    {
        helper.Signal(SIGTERM);
        ASSERT_TRUE(helper.Ended(5s));
        EXPECT_EQ(helper.ExitCode(), 0);
    }

private:
    TempTree tree_;

public:
    busy::TcpdumpCapture peer;
    testhelper::Process helper;
};

} // namespace

// A reader that takes nothing for a while (a plug-in that gets no processor time) costs the
// kernel's ring nothing: the helper goes on draining it, as tcpdump on the same adapter does,
// and hands over every frame once the reader reads again. Other hosts' UDP traffic at 50 000
// frames a second (a rate a loaded machine leaves both captures the processor for), the reader
// away until more has come than the ring (35 MiB) holds.
TEST(CaptureHelper, AReaderThatFallsBehindLosesNoFrameTcpdumpKeeps)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    HelperBesideTcpdump c("udp");
    if (const std::string why = c.Why(); !why.empty())
        FAIL() << why;
    // Some 48 MiB of frames of 490 bytes on average: half as much again as the ring holds.
    constexpr uint64_t kStalled = 100000;
    uint64_t sent = 0;
    {
        busy::Background traffic(veth, 50e3, true);
        for (auto end = steady_clock::now() + 30s; traffic.Sent() < kStalled && steady_clock::now() < end;)
            std::this_thread::sleep_for(5ms);
        traffic.Stop();
        sent = traffic.Sent();
        SCOPED_TRACE("the generator reached " + std::to_string(int(traffic.AchievedRate())) +
                     " frames a second");
        ASSERT_GE(sent, kStalled) << "the generator did not send enough";
    }
    const uint64_t kept = c.Read(sent);
    const std::string lost = c.PeerLost(sent);
    const std::string figures = c.Figures(sent, kept);
    std::printf("%s\n", figures.c_str());
    if (!lost.empty())
        GTEST_SKIP() << lost;
    EXPECT_GE(kept, sent) << "the helper lost frames that tcpdump kept: " << figures;
    EXPECT_EQ(c.helper.Said().find("kernel dropped"), std::string::npos) << c.helper.Said();
    c.ExpectEndsAtSigterm();
}

// A reader that takes nothing for a while beside full-size frames at the rates of a busy
// office link (40 000 and 60 000 a second, some 60 and 90 MB a second) loses no frame that
// tcpdump on the same adapter keeps in the same run: the helper drains its ring into its
// backlog as fast as tcpdump drains its own into a file. 60 000 frames, which the ring and the
// backlog hold together; the reader reads once they have all been sent. The sender runs before
// the load beside the case, as a network card's interrupt does, so that the frames come at
// their pace and both captures get what processor time the load leaves them.
TEST(CaptureHelper, AReaderThatFallsBehindBesideFullSizeFramesLosesNoFrameTcpdumpKeeps)
{
    constexpr uint64_t kFrames = 60000;
    for (const double rate : {40e3, 60e3}) {
        SCOPED_TRACE(std::to_string(int(rate)) + " frames a second");
        busy::PrivateVeth veth;
        if (!veth.Ready())
            GTEST_SKIP() << veth.Why();
        HelperBesideTcpdump c("udp", false);
        if (const std::string why = c.Why(); !why.empty())
            FAIL() << why;
        uint64_t sent = 0;
        double achieved = 0;
        {
            std::unique_ptr<busy::Background> traffic;
            {
                const UnpausedThread unpaused; // its thread is made so
                traffic = std::make_unique<busy::Background>(veth, rate, true, 1514, kFrames);
            }
            for (auto end = steady_clock::now() + 30s;
                 traffic->Sent() < kFrames && steady_clock::now() < end;)
                std::this_thread::sleep_for(5ms);
            traffic->Stop();
            sent = traffic->Sent();
            achieved = traffic->AchievedRate();
        }
        ASSERT_EQ(sent, kFrames) << "the generator did not send them all";
        // What reached tcpdump's ring, from the kernel's counts, whether or not it wrote it yet;
        // of the frames sent (tcpdump, started first, may have had another host's datagram
        // before the helper started).
        c.peer.Stop();
        const long long counted = c.peer.Figure("received by filter") - c.peer.Figure("dropped by kernel");
        ASSERT_GT(counted, 0) << "no figures from tcpdump: " << c.peer.Notes();
        const long long theirs = std::min(counted, static_cast<long long>(sent));
        const uint64_t kept = c.Read(static_cast<uint64_t>(theirs));
        const std::string figures = std::to_string(sent) + " frames sent at " +
                                    std::to_string(int(achieved)) + " a second; tcpdump kept " +
                                    std::to_string(theirs) + ", the helper " + std::to_string(kept) +
                                    (kept >= uint64_t(theirs) ? " (read no further)" : "");
        std::printf("%s\n", figures.c_str());
        EXPECT_GE(kept, static_cast<uint64_t>(theirs))
            << "the helper lost frames that tcpdump kept: " << figures << "; it said: " << c.helper.Said();
        c.ExpectEndsAtSigterm();
    }
}

namespace {

// `bursts` bursts of `size` frames of other hosts' UDP traffic, one every `period`, each due
// at its own time from the first: a sender held up meanwhile (a loaded machine) sends the
// ones it missed at once, merged into one burst, and ends no later for it.
uint64_t SendBursts(const busy::PrivateVeth& veth, int bursts, int size, milliseconds period)
{
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < size; ++i)
        frames.push_back(busy::OtherUdpFrame(uint16_t(i), i % 4 ? 214 : 1314)); // some 490 bytes
    uint64_t sent = 0;
    const auto start = steady_clock::now();
    for (int b = 0; b < bursts; ++b) {
        std::this_thread::sleep_until(start + b * period);
        for (const auto& frame : frames)
            sent += veth.Inject(frame) ? 1 : 0;
    }
    return sent;
}

} // namespace

// A capture that gets no processor time for seconds (a loaded machine) beside bursty traffic
// (a burst of calls' audio now and then, little between) keeps every frame that a capture to
// a file (tcpdump) keeps in a kernel buffer of the same size. The kernel hands each block of
// the ring over when the block time has passed since it began, however little it holds: the
// capture's short block time (a frame reaches the plug-in in a moment) must not leave a
// reader held up with a ring of nearly empty blocks that is full after as many bursts.
TEST(CaptureHelper, AHeldCaptureKeepsTheBurstsTcpdumpKeeps)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    HelperBesideTcpdump c("udp");
    if (const std::string why = c.Why(); !why.empty())
        FAIL() << why;
    // More bursts than the ring (32 MiB, 128 blocks of libpcap's 256 KiB) has blocks, some
    // 8 MiB in all: a quarter of what it holds.
    c.helper.Signal(SIGSTOP);
    kill(c.peer.Pid(), SIGSTOP);
    const uint64_t sent = SendBursts(veth, 160, 100, 60ms);
    c.helper.Signal(SIGCONT);
    kill(c.peer.Pid(), SIGCONT);
    ASSERT_EQ(sent, 16000u) << "the veth refused frames";
    const uint64_t kept = c.Read(sent);
    if (const std::string lost = c.PeerLost(sent); !lost.empty())
        GTEST_SKIP() << lost;
    EXPECT_EQ(kept, sent) << "the helper kept fewer frames than tcpdump; it said: " << c.helper.Said();
    c.ExpectEndsAtSigterm();
}

// A capture held up (a loaded machine gives neither the helper nor tcpdump the processor for
// a while) beside steady traffic holds as many frames as tcpdump's kernel buffer of the same
// size, whatever the frames' size: the kernel packs frames into each block of a ring and leaves
// the end of a block unused where the next frame does not fit, and the helper's small blocks
// leave such an end far more often than tcpdump's large ones (up to a frame in 16 KiB, against
// one in 256 KiB). Both held while more comes than either holds, the helper keeps at least as
// many as tcpdump.
TEST(CaptureHelper, AHeldCaptureKeepsAsManyFramesOfAnySizeAsTcpdump)
{
    {
        busy::PrivateVeth probe;
        if (!probe.Ready())
            GTEST_SKIP() << probe.Why();
    }
    // 1406 bytes: ten to a small block and most of an eleventh unused (a ring of 32 MiB in
    // small blocks holds 20 480, tcpdump's 22 400); 1314, a large datagram or a call's video,
    // eleven (22 528, tcpdump 23 936); 214, a call's audio, where the ends cost least (112 640,
    // tcpdump 110 336).
    const struct
    {
        size_t size; // of the frame, Ethernet header included
        int frames;
    } rows[] = {{1406, 30000}, {1314, 30000}, {214, 130000}};
    for (const auto& row : rows) {
        SCOPED_TRACE("frames of " + std::to_string(row.size) + " bytes");
        busy::PrivateVeth veth;
        ASSERT_TRUE(veth.Ready()) << veth.Why();
        HelperBesideTcpdump c("udp");
        if (const std::string why = c.Why(); !why.empty())
            FAIL() << why;
        c.helper.Signal(SIGSTOP);
        kill(c.peer.Pid(), SIGSTOP);
        const std::vector<uint8_t> frame = busy::OtherUdpFrame(7, row.size);
        uint64_t sent = 0;
        {
            // Sent without a pause, as steady traffic comes: a sender held up meanwhile (the
            // load beside the case) would let each ring hand a block over partly full at its
            // block time, which is another case (the bursts above).
            const UnpausedThread unpaused;
            for (int i = 0; i < row.frames; ++i)
                sent += veth.Inject(frame) ? 1 : 0;
        }
        c.helper.Signal(SIGCONT);
        kill(c.peer.Pid(), SIGCONT);
        ASSERT_EQ(sent, uint64_t(row.frames)) << "the veth refused frames";
        // What reached tcpdump's ring, from the kernel's counts, whether or not it wrote it yet.
        c.peer.Stop();
        const long long theirs = c.peer.Figure("received by filter") - c.peer.Figure("dropped by kernel");
        ASSERT_GT(theirs, 0) << "no figures from tcpdump: " << c.peer.Notes();
        const uint64_t kept = c.Read(static_cast<uint64_t>(theirs)); // read that far, or all it has
        const std::string figures = std::to_string(sent) + " frames sent; tcpdump kept " +
                                    std::to_string(theirs) + "; the helper handed over " +
                                    std::to_string(kept) +
                                    (kept >= uint64_t(theirs) ? " (read no further)" : " (all it had)");
        std::printf("%zu-byte frames held: %s\n", row.size, figures.c_str());
        EXPECT_LT(theirs, static_cast<long long>(sent)) << "tcpdump's ring held them all: hold more";
        EXPECT_GE(kept, static_cast<uint64_t>(theirs))
            << "the helper kept fewer frames than tcpdump: " << figures;
        c.ExpectEndsAtSigterm();
    }
}

namespace {

// A figure of the helper's memory (VmRSS, VmHWM) in MiB, as the system counts it; -1 unknown.
double MemoryMiB(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024;
    return -1;
}

} // namespace

// A reader that takes nothing while far more comes than the helper keeps (the kernel's ring of
// 35 MiB and its own backlog of 64 MiB both full) costs no more memory than those hold, and
// once the reader has caught up the helper gives back what its backlog held: what stays is the
// ring, mapped for good, and a few batches' buffers.
TEST(CaptureHelper, GivesBackTheBacklogsMemoryOnceTheReaderCaughtUp)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper({busy::PrivateVeth::kCaptureSide, "udp"});
    ASSERT_TRUE(helper.Started());
    ASSERT_TRUE(testhelper::ReadHeader(helper.Output())) << helper.Said();
    const double idle = MemoryMiB(helper.Pid(), "VmRSS");
    // Some 150 MiB of records of 490-byte frames (505 bytes with their headers): the ring and
    // the backlog full, the rest dropped.
    {
        busy::Background traffic(veth, 50e3, true);
        for (auto end = steady_clock::now() + 60s; traffic.Sent() < 300000 && steady_clock::now() < end;)
            std::this_thread::sleep_for(5ms);
    }
    FrameCounter counter;
    char buffer[1 << 16];
    pollfd p = {helper.Output(), POLLIN, 0};
    for (ssize_t n = 1; n > 0 && poll(&p, 1, 2000) > 0;)
        if ((n = read(helper.Output(), buffer, sizeof buffer)) > 0)
            counter.Take(buffer, static_cast<size_t>(n));
    const double peak = MemoryMiB(helper.Pid(), "VmHWM"), after = MemoryMiB(helper.Pid(), "VmRSS");
    std::printf("helper memory: %.1f MiB idle, %.1f MiB at most, %.1f MiB once caught up (%llu frames)\n",
                idle, peak, after, static_cast<unsigned long long>(counter.Frames()));
    EXPECT_GT(counter.Frames(), 140000u) << "less came than the backlog holds";
    EXPECT_LT(peak, idle + 32 + 64 + 8);
    EXPECT_LT(after, idle + 32 + 8);
    helper.Signal(SIGTERM);
    ASSERT_TRUE(helper.Ended(5s));
    EXPECT_EQ(helper.ExitCode(), 0);
}
