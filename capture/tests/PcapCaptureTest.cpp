#include "capture/sip/pcap_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/sip/pcap_library.h"
#include "capture/tests/support/LogCapture.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

using namespace std::chrono;
using qvn::net::pcap_capture;

namespace {

const uint8_t kA[4] = {10, 0, 0, 1}, kB[4] = {10, 0, 0, 2};

// Collects what a capture delivers, with the arrival times.
struct Sink
{
    std::mutex lock;
    std::vector<std::pair<steady_clock::time_point, uint32_t>> packets;
    std::vector<std::string> errors;
    // Before the replay's schedule is anchored (at its first packet, which a busy machine may
    // deliver late): no packet may go on before its time counted from here.
    steady_clock::time_point attached;

    void Attach(pcap_capture& c)
    {
        attached = steady_clock::now();
        c.set_packet_callback([this](const pcap_pkthdr& h, const uint8_t* b) {
            uint32_t seq = 0;
            if (h.caplen >= 46)
                std::memcpy(&seq, b + 42, 4);
            std::lock_guard<std::mutex> g(lock);
            packets.emplace_back(steady_clock::now(), seq);
        });
        c.set_error_callback([this](const std::string& t) {
            std::lock_guard<std::mutex> g(lock);
            errors.push_back(t);
        });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return packets.size();
    }
    bool WaitFor(size_t n, milliseconds limit)
    {
        const auto end = steady_clock::now() + limit;
        while (Count() < n && steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        return Count() >= n;
    }
};

testpcap::Frames CaptureFrames(std::initializer_list<uint64_t> times, uint16_t port = 5000)
{
    testpcap::Frames out;
    uint32_t seq = 0;
    for (uint64_t t : times)
        out.emplace_back(t, testpcap::UdpFrame(kA, kB, port, port, seq++));
    return out;
}

double Ms(steady_clock::duration d)
{
    return duration<double, std::milli>(d).count();
}

} // namespace

TEST(PcapLibrary, MissingEntryPointsAndOptionalFallbacks)
{
    qvn::net::PcapBinding incomplete;
    EXPECT_FALSE(incomplete.Load("libc.so.6"));
    EXPECT_FALSE(incomplete.Complete());
    EXPECT_STREQ(incomplete.Api().pcap_statustostr(0), "");
    EXPECT_EQ(incomplete.Api().pcap_inject(nullptr, nullptr, 0), -1);
    qvn::net::PcapBinding none;
    EXPECT_FALSE(none.Load("libzyr-no-such-library.so"));
    ASSERT_TRUE(qvn::net::LoadPcapLibrary());
    EXPECT_NE(qvn::net::Pcap().pcap_lib_version(), nullptr);
}

// A replay keeps the recorded gaps (a packet due 60 ms on goes within a hand-over time of
// that, not at a wake a second later), clamps long ones to 2 s and starts the next pass at
// once.
TEST(PcapCapture, ReplayKeepsRecordedGapsClampedAndRepeats)
{
    TempTree t;
    const std::string file = (t / "gaps.pcap").string();
    // Gaps: 60 ms, an earlier stamp (no wait), 2.4 s (clamped to 2 s); then the file again.
    testpcap::Write(file, CaptureFrames({1'000'000, 1'060'000, 900'000, 3'300'000}));
    pcap_capture c;
    Sink s;
    s.Attach(c);
    ASSERT_TRUE(c.open(file, true));
    ASSERT_TRUE(s.WaitFor(6, 6000ms));
    c.stop();
    std::lock_guard<std::mutex> g(s.lock);
    const auto& p = s.packets;
    // A busy machine can only make a packet late, never early (counted from before the
    // replay began, as its first packet may be late itself); the slack allowed for lateness
    // stays well below the 400 ms that the clamp removes.
    auto expectAt = [&](size_t i, double scheduled) {
        EXPECT_GE(Ms(p[i].first - s.attached), scheduled) << i;
        EXPECT_LE(Ms(p[i].first - p[0].first), scheduled + 250) << i;
    };
    expectAt(1, 60);                                // due at 60 ms
    expectAt(2, 60);                                // an earlier stamp: no wait
    expectAt(3, 2060);                              // 2.4 s clamped to 2 s
    expectAt(4, 2060);                              // the next pass starts at once
    EXPECT_GE(Ms(p[5].first - p[3].first), 60 - 5); // due 60 ms on
    EXPECT_LE(Ms(p[5].first - p[3].first), 60 + 250);
    EXPECT_EQ(p[4].second, 0u);
    EXPECT_TRUE(s.errors.empty());
}

// Replays `packets` frames `spacingUs` apart into `s` and returns the wakes of the replay's
// first pass (and the start of the next).
static uint64_t ReplayWakes(uint32_t packets, uint32_t spacingUs, Sink& s)
{
    TempTree t;
    const std::string file = (t / "dense.pcap").string();
    testpcap::Frames frames;
    for (uint32_t i = 0; i < packets; ++i)
        frames.emplace_back(1'000'000 + i * spacingUs, testpcap::UdpFrame(kA, kB, 5000, 5000, i));
    testpcap::Write(file, frames);
    pcap_capture c;
    s.Attach(c);
    EXPECT_TRUE(c.open(file, true));
    EXPECT_TRUE(s.WaitFor(packets, 8000ms));
    const uint64_t waits = c.replay_waits();
    c.stop();
    return waits;
}

// A dense capture (a packet every 10 ms) is replayed with a wake every hand-over time, not
// one per packet; no packet goes on before its time or is lost.
TEST(PcapCapture, ReplayOfDensePacketsWakesAtMostEveryHandOverTime)
{
    constexpr uint32_t kPackets = 250;
    Sink s;
    const uint64_t waits = ReplayWakes(kPackets, 10'000, s);
    // 2.5 s of packets: a wake every hand-over time, and the next pass's; one a packet would
    // be 249.
    EXPECT_LE(waits, kPackets * 10 / pcap_capture::kReplayHandOverMs + 2);
    std::lock_guard<std::mutex> g(s.lock);
    const auto& p = s.packets;
    ASSERT_GE(p.size(), kPackets);
    for (uint32_t i = 0; i < kPackets; ++i) {
        EXPECT_EQ(p[i].second, i);
        EXPECT_GE(Ms(p[i].first - s.attached), i * 10.0) << i;
    }
}

// Each wake of a replay costs a timer's expiry and the device's worker a fresh look at every
// stream it decodes, some tenths of a millisecond at 160 calls, whatever the wake brings: a
// replay of packets 2 ms apart wakes at most ten times a second. (Fifty a second made the
// plug-in's path a third dearer at 160 calls.)
TEST(PcapCapture, DenseReplayWakesAtMostTenTimesASecond)
{
    Sink s;
    EXPECT_LE(ReplayWakes(1000, 2'000, s), 2u * 10 + 2) << "wakes in a replay of 2 s"; // and the next pass's
}

// Packets due at one moment go on together: the batch callback comes once they are all
// delivered, before the replay waits for the next moment and at the end of each pass.
TEST(PcapCapture, ReplayMarksTheEndOfEveryRunOfDuePackets)
{
    TempTree t;
    const std::string file = (t / "bursts.pcap").string();
    testpcap::Write(file, CaptureFrames({1'000'000, 1'000'000, 1'000'000, 2'000'000, 2'000'000}));
    pcap_capture c;
    Sink s;
    s.Attach(c);
    std::vector<size_t> delivered; // packets delivered at each batch's end
    c.set_batch_callback([&] {
        const size_t n = s.Count();
        std::lock_guard<std::mutex> g(s.lock);
        delivered.push_back(n);
    });
    ASSERT_TRUE(c.open(file, true));
    ASSERT_TRUE(s.WaitFor(8, 5000ms));
    c.stop();
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_GE(delivered.size(), 3u);
    EXPECT_EQ(delivered[0], 3u); // the first moment's three, before the wait for the next one
    EXPECT_EQ(delivered[1], 5u); // the second moment's two, at the end of the pass
    EXPECT_EQ(delivered[2], 8u); // the next pass's first moment
}

TEST(PcapCapture, EmptyFileEndsWithAnErrorInsteadOfSpinning)
{
    TempTree t;
    const std::string file = (t / "empty.pcap").string();
    testpcap::Write(file, {});
    pcap_capture c;
    Sink s;
    s.Attach(c);
    ASSERT_TRUE(c.open(file, true));
    for (int i = 0; i < 200 && c.running(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(c.running());
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_NE(s.errors[0].find("capture file has no packets"), std::string::npos);
}

TEST(PcapCapture, StopDuringReplayReturnsWithinASecond)
{
    TempTree t;
    const std::string empty = (t / "e.pcap").string(), shortFile = (t / "s.pcap").string(),
                      longFile = (t / "l.pcap").string();
    testpcap::Write(empty, {});
    testpcap::Write(shortFile, CaptureFrames({0}));
    testpcap::Frames many;
    for (uint64_t i = 0; i < 2000; ++i)
        many.push_back(CaptureFrames({i * 1'900'000})[0]);
    testpcap::Write(longFile, many);
    pcap_capture c;
    Sink s;
    s.Attach(c);
    for (int i = 0; i < 100; ++i) {
        const std::string& file = i % 3 == 0 ? empty : i % 3 == 1 ? shortFile : longFile;
        c.open(file, true);
        std::this_thread::sleep_for(microseconds(i * 37 % 400));
        const auto start = steady_clock::now();
        c.stop();
        EXPECT_LT(Ms(steady_clock::now() - start), 1000) << "round " << i;
        EXPECT_FALSE(c.running());
    }
}

TEST(PcapCapture, FilterInUserSpaceKeepsOldProgramOnBadText)
{
    TempTree t;
    const std::string file = (t / "ports.pcap").string();
    testpcap::Frames frames = CaptureFrames({0, 0, 0, 0}, 5000);
    for (auto& f : CaptureFrames({0, 0}, 6000))
        frames.push_back(f);
    testpcap::Write(file, frames);
    pcap_capture c;
    Sink s;
    s.Attach(c);
    LogCapture log;
    EXPECT_GE(c.set_filter("udp port 5000"), 0);
    EXPECT_LT(c.set_filter("("), 0);
    EXPECT_LT(c.set_filter("udp port 99999"), 0);
    // The compiler's reason reaches the log, not only the text refused.
    EXPECT_TRUE(log.Has("The filter does not compile: illegal port number 99999 > 65535")) << log.Text();
    ASSERT_TRUE(c.open(file, true));
    ASSERT_TRUE(s.WaitFor(40, 5000ms));
    c.stop();
    EXPECT_GT(c.examined(), c.delivered());
    std::lock_guard<std::mutex> g(s.lock);
    for (const auto& [when, seq] : s.packets)
        EXPECT_LT(seq, 4u); // only the port-5000 frames
}

// A host's other threads keep allocating while its filters are compiled: no compile may wait
// on a lock one of them held when the compiling process began (a forked copy of the host
// inherits the allocator's locks as they were), which would show as a filter that is not
// slow refused as too slow to compile, after the whole bound.
TEST(PcapCapture, FiltersCompileInTimeWhileTheHostsOtherThreadsAllocate)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 6; ++t)
        busy.emplace_back([&done, t] {
            // Whole runs of one size taken and given back: the allocator's shared stores of
            // each size are locked again and again.
            std::vector<std::unique_ptr<char[]>> held(2048);
            for (size_t run = 0; !done.load(std::memory_order_relaxed); ++run) {
                const size_t size = 16 + (run * 37 + size_t(t) * 101) % 4000;
                for (auto& block : held)
                    block.reset(new char[size]);
                for (auto& block : held)
                    block.reset();
            }
        });
    pcap_capture c;
    for (int i = 0; i < 80; ++i) {
        const std::string text =
            "udp port " + std::to_string(5000 + i) + " or host 10.0.0." + std::to_string(i);
        const int r = c.set_filter(text);
        EXPECT_EQ(r, 0) << "filter " << i << " (" << text << ")"
                        << (r == pcap_capture::kFilterTooSlow ? ": said too slow to compile" : "");
        if (r != 0)
            break;
    }
    done = true;
    for (auto& t : busy)
        t.join();
}

TEST(PcapCapture, OpenFailuresAndForeignLinkTypes)
{
    TempTree t;
    pcap_capture c;
    Sink s;
    s.Attach(c);
    EXPECT_FALSE(c.open((t / "missing.pcap").string(), true));
    const std::string sll = (t / "sll.pcap").string();
    testpcap::Write(sll, CaptureFrames({0}), 113);
    EXPECT_FALSE(c.open(sll, true));
    EXPECT_FALSE(c.open("zyr-no-such-interface", false));
    c.stop(); // on a closed capture: nothing
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_EQ(s.errors.size(), 3u);
    EXPECT_NE(s.errors[1].find("only Ethernet"), std::string::npos);
}

TEST(PcapCapture, StopFromThePacketCallbackDoesNotWaitForItself)
{
    TempTree t;
    const std::string file = (t / "one.pcap").string();
    testpcap::Write(file, CaptureFrames({0, 1000}));
    pcap_capture c;
    std::atomic<int> calls{0};
    c.set_packet_callback([&](const pcap_pkthdr&, const uint8_t*) {
        ++calls;
        c.stop();
    });
    ASSERT_TRUE(c.open(file, true));
    for (int i = 0; i < 200 && c.running(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(c.running());
    EXPECT_EQ(calls.load(), 1);
}

namespace {

void PutLe(std::string& s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>(v >> (8 * i));
}

// A pcapng file of Ethernet frames (section header, interface, one enhanced packet block a
// frame; time stamps in microseconds).
void WritePcapng(const std::string& path, const testpcap::Frames& frames)
{
    std::string s;
    PutLe(s, 0x0A0D0D0A, 4), PutLe(s, 28, 4), PutLe(s, 0x1A2B3C4D, 4), PutLe(s, 1, 2), PutLe(s, 0, 2);
    PutLe(s, ~uint64_t(0), 8), PutLe(s, 28, 4);
    PutLe(s, 1, 4), PutLe(s, 20, 4), PutLe(s, 1, 2), PutLe(s, 0, 2), PutLe(s, 65535, 4), PutLe(s, 20, 4);
    for (const auto& [us, frame] : frames) {
        const size_t padded = (frame.size() + 3) / 4 * 4, total = 32 + padded;
        PutLe(s, 6, 4), PutLe(s, total, 4), PutLe(s, 0, 4), PutLe(s, us >> 32, 4),
            PutLe(s, us & 0xFFFFFFFF, 4);
        PutLe(s, frame.size(), 4), PutLe(s, frame.size(), 4);
        s.append(reinterpret_cast<const char*>(frame.data()), frame.size());
        s.append(padded - frame.size(), '\0');
        PutLe(s, total, 4);
    }
    std::ofstream(path, std::ios::binary) << s;
}

} // namespace

// Classic files are read in place and other formats through the library: both replay and
// repeat; a classic file whose last record is cut short delivers its whole records, then
// reports the cut with the library's text and ends (the device restarts it), never crashing.
TEST(PcapCapture, ClassicAndPcapngFilesReplayAndACutLastRecordIsReported)
{
    TempTree t;
    const std::string classic = (t / "cut.pcap").string(), ng = (t / "frames.pcapng").string();
    testpcap::Write(classic, CaptureFrames({0, 0, 0}));
    std::filesystem::resize_file(classic, std::filesystem::file_size(classic) - 30);
    WritePcapng(ng, CaptureFrames({0, 0, 0}));
    struct Case
    {
        std::string file;
        size_t packets;    // delivered before the capture ends, or at least this many
        std::string error; // the report that ends the capture; empty: it repeats
    };
    for (const Case& c :
         {Case{classic, 2, "truncated dump file; tried to read 74 captured bytes, only got 44"},
          Case{ng, 9, ""}}) {
        SCOPED_TRACE(c.file);
        pcap_capture capture;
        Sink s;
        s.Attach(capture);
        ASSERT_TRUE(capture.open(c.file, true));
        ASSERT_TRUE(s.WaitFor(c.packets, 5000ms));
        for (int i = 0; i < 200 && !c.error.empty() && capture.running(); ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(capture.running(), c.error.empty());
        capture.stop();
        std::lock_guard<std::mutex> g(s.lock);
        if (!c.error.empty()) {
            EXPECT_EQ(s.packets.size(), c.packets);
            ASSERT_EQ(s.errors.size(), 1u);
            EXPECT_EQ(s.errors[0], c.error);
        } else {
            EXPECT_TRUE(s.errors.empty());
            for (size_t i = 0; i < s.packets.size(); ++i)
                EXPECT_EQ(s.packets[i].second, i % 3);
        }
    }
}

// A program installed while a capture runs applies from the next packet on (here installed
// by the packet callback itself, on the capture thread, after the second packet).
TEST(PcapCapture, AFilterInstalledWhileRunningAppliesFromTheNextPacket)
{
    TempTree t;
    const std::string file = (t / "mixed.pcap").string();
    testpcap::Frames frames;
    for (uint32_t i = 0; i < 10; ++i)
        frames.emplace_back(0, testpcap::UdpFrame(kA, kB, 5000 + 1000 * (i % 2), 7, i));
    testpcap::Write(file, frames);
    pcap_capture c;
    ASSERT_GE(c.set_filter("udp"), 0);
    std::mutex lock;
    std::vector<uint32_t> seen;
    c.set_packet_callback([&](const pcap_pkthdr&, const uint8_t* b) {
        uint32_t seq;
        std::memcpy(&seq, b + 42, 4);
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(seq);
        if (seen.size() == 2) {
            EXPECT_GE(c.set_filter("udp src port 5000"), 0);
        }
    });
    ASSERT_TRUE(c.open(file, true));
    const auto end = steady_clock::now() + 5s;
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return seen.size();
    };
    while (count() < 12 && steady_clock::now() < end)
        std::this_thread::sleep_for(2ms);
    c.stop();
    std::lock_guard<std::mutex> g(lock);
    ASSERT_GE(seen.size(), 12u);
    const std::vector<uint32_t> expected = {0, 1, 2, 4, 6, 8, 0, 2, 4, 6, 8, 0};
    EXPECT_EQ(std::vector<uint32_t>(seen.begin(), seen.begin() + 12), expected);
}

// A live adapter is captured by the helper in the install folder; without it the open
// fails and the error names the helper and why it did not start.
TEST(PcapCapture, LiveAdapterWithoutTheHelperFailsSayingSo)
{
    TempTree t;
    setenv("ZYR_PREFIX", t.Root().c_str(), 1);
    pcap_capture c;
    Sink s;
    s.Attach(c);
    EXPECT_FALSE(c.open("lo", false));
    unsetenv("ZYR_PREFIX");
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0], "cannot start the capture helper " + (t / "lib/zyr/zyr-capture").string() +
                               ": No such file or directory");
}

// A helper that may not be run (not in its group: here no execute right at all) is refused
// the same way, with the system's reason.
TEST(PcapCapture, LiveAdapterWithAHelperThatMayNotRunFailsSayingSo)
{
    if (geteuid() == 0)
        GTEST_SKIP()
            << "root runs whatever the mode; the installed-tree test covers a user outside the group";
    TempTree t;
    std::filesystem::create_directories(t / "lib/zyr");
    std::filesystem::copy_file(ZYR_BINARY_DIR "/lib/zyr/zyr-capture", t / "lib/zyr/zyr-capture");
    std::filesystem::permissions(t / "lib/zyr/zyr-capture", std::filesystem::perms::owner_read);
    setenv("ZYR_PREFIX", t.Root().c_str(), 1);
    pcap_capture c;
    Sink s;
    s.Attach(c);
    EXPECT_FALSE(c.open("lo", false));
    unsetenv("ZYR_PREFIX");
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_NE(s.errors[0].find("Permission denied"), std::string::npos) << s.errors[0];
}

// The helper's own words reach the error callback when it cannot capture.
TEST(PcapCapture, HelperRefusingTheAdapterSaysWhy)
{
    pcap_capture c;
    Sink s;
    s.Attach(c);
    EXPECT_FALSE(c.open("zyr-no-such-interface", false));
    std::lock_guard<std::mutex> g(s.lock);
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_EQ(s.errors[0], "cannot capture on 'zyr-no-such-interface': no such adapter");
}
