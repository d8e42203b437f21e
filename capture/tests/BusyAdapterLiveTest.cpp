// Live capture of whole calls on a busy adapter, as a recorder on a mirrored switch port
// meets it: the capture device on one end of a veth pair in a private network namespace,
// the calls' frames (from the UNISTIM generator) sent at their recorded pace beside a
// generator of other hosts' traffic at over 100 000 frames a second, on a machine that now
// and then leaves the capture helper without a processor for a quarter of a second. Needs
// root; skips otherwise.
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>

#include "capture/PluginLog.h"
#include "capture/ProcessPacket.h"
#include "capture/QVPCapDevice.h"
#include "capture/helper/FilterCompiler.h"
#include "capture/sip/pcap_capture.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/BusyAdapterTest.h"
#include "capture/tests/support/DeviceHarness.h"
#include "capture/tests/support/HeardCall.h"
#include "capture/tests/support/TcpdumpCapture.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono;

namespace {

constexpr double kBackgroundRate = 150e3;
constexpr auto kStall = 250ms, kStallPeriod = 800ms;

bool IsCallControl(const CQVIP& packet)
{
    for (uint16_t port : {packet.SourcePort(), packet.DestPort()})
        if (port == 5000 || port == 7000)
            return true;
    return false;
}

int SignallingFrames(const std::vector<testpcap::Record>& records)
{
    int count = 0;
    for (const auto& r : records) {
        CQVIP packet;
        count += packet.Parse(r.bytes.data(), r.bytes.size()) && packet.UDPHeader() && IsCallControl(packet);
    }
    return count;
}

} // namespace

class BusyAdapterLive : public BusyAdapterTest
{
protected:
    void SetUp() override
    {
        BusyAdapterTest::SetUp();
        if (IsSkipped())
            return;
        if (!replay::Generate("outgoing", tree_.Root().string(), "--number 98765432 --seconds 1") ||
            !replay::Generate("incoming", tree_.Root().string(), "--caller 0301234567 --seconds 1"))
            GTEST_SKIP() << "python3 could not run the capture generator";
        boost::property_tree::read_json((tree_ / "outgoing.json").string(), manifest_);
    }
    std::string Log() const
    {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(tree_ / "log")) {
            std::ifstream in(e.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    boost::property_tree::ptree manifest_;
};

// Every signalling frame of an outgoing and an incoming call reaches the decoders, so the
// dialled number and the caller come out whole. Judged against what was sent and against
// tcpdump on the same adapter in the same run: on a loaded machine the generator of other
// traffic falls short of its rate, which says nothing of our capture.
TEST_F(BusyAdapterLive, EverySignallingPacketOfTwoCallsArrivesBesideHeavyTraffic)
{
    testdevice::Settings settings;
    for (const auto& [key, value] : manifest_.get_child("settings"))
        settings[key] = value.data();
    settings["NoChannels"] = "1";
    QVPCapDevice device(0, testdevice::Reader(settings));
    std::atomic<int> signalling{0};
    std::mutex arrivalsLock;
    std::vector<double> arrivals; // when each signalling frame reached the decoders, in seconds
    const auto begun = steady_clock::now();
    const auto begunOnTheLogsClock = system_clock::now();
    device.SetPacketHandler([&](const CQVIP& packet, bool fromServer) {
        if (IsCallControl(packet)) {
            std::lock_guard<std::mutex> g(arrivalsLock);
            arrivals.push_back(duration<double>(steady_clock::now() - begun).count());
            ++signalling;
        }
        ProcessPacket(packet, device.Terminals(), false, fromServer,
                      static_cast<int64_t>(device.SerialNumber()),
                      std::span<CDualChannelPort>(&device.Port(0), QVPCapDevice::kMaxPorts), nullptr);
    });
    CDualChannelPort& port = device.Port(0);
    port.SetAudioMonitor(1);
    HeardCall heard(port.GetPortNumber());
    device.SetName(busy::PrivateVeth::kCaptureSide);
    ASSERT_TRUE(device.CQVThread::Start());
    ASSERT_TRUE(WaitUntil([&] { return device.GetStatus() == 0; }, 10s)) << Log();

    const auto outgoing = testpcap::Read((tree_ / "outgoing.pcap").string());
    const auto incoming = testpcap::Read((tree_ / "incoming.pcap").string());
    const int sent = SignallingFrames(outgoing) + SignallingFrames(incoming);
    const pid_t helper = busy::ChildNamed("zyr-capture");
    ASSERT_GT(helper, 0);
    double achieved = 0;
    int stalls = 0;
    std::vector<double> sending; // when each call's sending began, and when the last ended
    const std::string peerFile = (tree_ / "tcpdump.pcap").string();
    busy::TcpdumpCapture peer(busy::PrivateVeth::kCaptureSide, "udp port 5000 or udp port 7000", peerFile);
    ASSERT_TRUE(peer.Ready()) << "tcpdump did not start: " << peer.Notes();
    {
        busy::Background background(veth_, kBackgroundRate);
        busy::Stalls stalled(helper, kStall, kStallPeriod);
        // The calls start in the stalls' beat, and the traffic goes on until the helper has
        // been stopped five times: on a loaded machine the stalls come later than their beat.
        ASSERT_TRUE(WaitUntil([&] { return stalled.Count() >= 1; }, 30s));
        sending.push_back(duration<double>(steady_clock::now() - begun).count());
        SendAtRecordedPace(outgoing);
        sending.push_back(duration<double>(steady_clock::now() - begun).count());
        SendAtRecordedPace(incoming);
        sending.push_back(duration<double>(steady_clock::now() - begun).count());
        WaitUntil([&] { return stalled.Count() >= 5; }, 30s);
        background.Stop();
        achieved = background.AchievedRate();
        stalls = stalled.Count();
    }
    auto ended = [&] {
        std::lock_guard<std::mutex> g(heard.lock);
        return signalling.load() >= sent && heard.states.size() >= 5 && heard.states.back() == 0;
    };
    WaitUntil(ended, 10s);
    heard.Unhook();
    device.Stop();
    peer.Stop();
    const int peerKept = SignallingFrames(testpcap::Read(peerFile));
    std::printf("beside %.0f other frames a second: %d of %d signalling frames reached the decoders, "
                "tcpdump kept %d\n",
                achieved, signalling.load(), sent, peerKept);
    EXPECT_GE(stalls, 5);
    // A capture that stopped delivering says why in the plug-in's log: a capture helper that
    // ended or failed is logged there with what it said.
    const bool lost = signalling.load() != sent || signalling.load() < peerKept;
    EXPECT_EQ(signalling.load(), sent) << "signalling packets lost beside the background";
    EXPECT_GE(signalling.load(), peerKept)
        << "tcpdump kept signalling packets that did not reach the decoders";
    if (lost) {
        char clock[32] = "";
        std::tm local{};
        const std::time_t second = system_clock::to_time_t(begunOnTheLogsClock);
        std::strftime(clock, sizeof clock, "%H:%M:%S", localtime_r(&second, &local));
        const auto ms = duration_cast<milliseconds>(begunOnTheLogsClock.time_since_epoch()).count() % 1000;
        std::printf(
            "from %s.%03d on the log's clock: calls sent from %.3f s, %.3f s, until %.3f s; signalling "
            "frames decoded at (s):",
            clock, static_cast<int>(ms), sending.at(0), sending.at(1), sending.at(2));
        std::lock_guard<std::mutex> g(arrivalsLock);
        for (double at : arrivals)
            std::printf(" %.3f", at);
        std::printf("\nthe plug-in's log:\n%s\n", Log().c_str());
    }
    std::lock_guard<std::mutex> g(heard.lock);
    EXPECT_EQ(heard.states, (std::vector<int>{0, 3, 0, 2, 0}));
    EXPECT_EQ(heard.callerIds, (std::vector<std::string>{"98765432", "", "0301234567", ""}));
}

namespace {

struct Arrivals
{
    std::mutex lock;
    std::vector<uint16_t> ports; // UDP destination ports, 0 for anything else

    void Attach(qvn::net::pcap_capture& capture)
    {
        capture.set_packet_callback([this](const pcap_pkthdr& h, const uint8_t* b) {
            std::lock_guard<std::mutex> g(lock);
            ports.push_back(h.caplen >= 42 && b[23] == 17 ? uint16_t(b[36] << 8 | b[37]) : 0);
        });
    }
    size_t Count(uint16_t port)
    {
        std::lock_guard<std::mutex> g(lock);
        return static_cast<size_t>(std::count(ports.begin(), ports.end(), port));
    }
};

} // namespace

// The capture's filter runs in the kernel from the first packet, and a change while it runs
// reaches the kernel too: the other traffic is never handed up to be filtered here.
TEST(BusyAdapterFilter, TheFilterAndItsChangesRunInTheKernel)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    qvn::net::pcap_capture capture;
    Arrivals arrived;
    arrived.Attach(capture);
    ASSERT_GE(capture.set_filter("udp port 5000"), 0);
    ASSERT_TRUE(capture.open(busy::PrivateVeth::kCaptureSide, false));
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
    auto send = [&](int tcp, int udp5000, int udp6000) {
        for (int i = 0; i < tcp; ++i)
            veth.Inject(busy::TcpFrame(static_cast<uint16_t>(i)));
        for (int i = 0; i < udp5000; ++i)
            veth.Inject(testpcap::UdpFrame(a, b, 7000, 5000, i));
        for (int i = 0; i < udp6000; ++i)
            veth.Inject(testpcap::UdpFrame(a, b, 7000, 6000, i));
    };
    send(1000, 10, 10);
    ASSERT_TRUE(WaitUntil([&] { return arrived.Count(5000) == 10; }, 5s));
    ASSERT_GE(capture.set_filter("udp port 5000 or udp port 6000"), 0);
    std::this_thread::sleep_for(1s); // the helper compiles and installs it
    send(1000, 10, 10);
    ASSERT_TRUE(WaitUntil([&] { return arrived.Count(5000) == 20 && arrived.Count(6000) == 10; }, 5s));
    std::this_thread::sleep_for(200ms);
    capture.stop();
    EXPECT_EQ(capture.examined(), 30u) << "packets the filter should have kept in the kernel came up";
    EXPECT_EQ(arrived.Count(0), 0u);
}

// A reader that falls behind for longer than the kernel's buffer lasts loses packets there;
// the plug-in's log says how many, as the count grows.
TEST(BusyAdapterFilter, KernelDropsAreLogged)
{
    TempTree tree;
    std::filesystem::create_directories(tree / "log");
    PluginLog().SetFolder((tree / "log").string());
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    QVPCapDevice device(0, testdevice::Reader({{"NoChannels", "1"}, {"IPFilter", "tcp"}}));
    device.SetPacketHandler([](const CQVIP&, bool) {});
    device.SetName(busy::PrivateVeth::kCaptureSide);
    ASSERT_TRUE(device.CQVThread::Start());
    ASSERT_TRUE(WaitUntil([&] { return device.GetStatus() == 0; }, 10s));
    const pid_t helper = busy::ChildNamed("zyr-capture");
    ASSERT_GT(helper, 0);
    auto log = [&] {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(tree / "log")) {
            std::ifstream in(e.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    };
    const std::string line =
        "QVPCapDevice::OnKernelDrops: ### WARNING ### the kernel dropped packets of 'zyrb1' "
        "(its capture buffer was full): ";
    {
        busy::Background background(veth, 150e3); // the filter takes it all in
        std::this_thread::sleep_for(300ms);
        kill(helper, SIGSTOP);
        std::this_thread::sleep_for(1500ms); // far more than 32 MiB of it
        kill(helper, SIGCONT);
        EXPECT_TRUE(WaitUntil([&] { return log().find(line) != std::string::npos; }, 10s)) << log();
    }
    device.Stop();
    const std::string all = log();
    const size_t at = all.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoull(all.substr(at + line.size())), 0u);
}

// A filter setting with a typing error is not used, and the log's error line names it: the
// rest of the device's filter still runs in the kernel, so the adapter's other traffic never
// comes up, and the phones' traffic still does.
TEST(BusyAdapterFilter, AFilterSettingThatDoesNotCompileLeavesTheBaseFilterInTheKernel)
{
    for (const char* key : {"IPFilter", "IPExclusionFilter"}) {
        SCOPED_TRACE(key);
        TempTree tree;
        std::filesystem::create_directories(tree / "log");
        PluginLog().SetFolder((tree / "log").string());
        busy::PrivateVeth veth;
        if (!veth.Ready())
            GTEST_SKIP() << veth.Why();
        QVPCapDevice device(0, testdevice::Reader({{"NoChannels", "1"}, {key, "udp port zzz"}}));
        testdevice::Recorder r;
        r.Attach(device);
        device.SetName(busy::PrivateVeth::kCaptureSide);
        ASSERT_TRUE(device.CQVThread::Start());
        ASSERT_TRUE(WaitUntil([&] { return device.GetStatus() == 0; }, 10s));
        const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
        for (int i = 0; i < 2000; ++i)
            veth.Inject(busy::TcpFrame(static_cast<uint16_t>(i)));
        for (uint32_t i = 0; i < 10; ++i)
            veth.Inject(testpcap::UdpFrame(a, b, 7000, 5000, i));
        EXPECT_TRUE(r.WaitFor(10, 5000ms)) << r.Count() << " of the 10 phone datagrams arrived";
        std::this_thread::sleep_for(200ms);
        device.Stop();
        EXPECT_LT(device.PacketsOffered(), 100u) << "the other traffic came up to be filtered here";
        const std::string line = std::string("QVPCapDevice: *** ERROR *** ") + key + " does not compile (";
        EXPECT_NE(TempTree::ReadAll(PluginLog().GetPath()).find(line), std::string::npos);
    }
}

namespace {

// An exclusion of `hosts` hosts from 198.18.0.0/15, where no other test frame comes from.
std::string Exclusion(int hosts)
{
    std::string text;
    for (int i = 0; i < hosts; ++i)
        text += (i ? " or host 198.18." : "host 198.18.") + std::to_string(i / 250) + "." +
                std::to_string(1 + i % 250);
    return text;
}

} // namespace

// An exclusion of 250 hosts compiles on its own in a second or two, but the calls' streams
// joined to it (160 calls) take the compiler some 20 s, more than its bound: the exclusion is
// left out and said so, and the capture starts with the rest of the filter; the excluded
// host's datagrams come up as every other host's do, and the next call's stream joins the
// filter at once. No restart loop, no filter refused at each change.
TEST(BusyAdapterFilter, AnExclusionThatMakesTheCallsFilterTooSlowToCompileIsLeftOut)
{
    TempTree tree;
    std::filesystem::create_directories(tree / "log");
    PluginLog().SetFolder((tree / "log").string());
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    QVPCapDevice device(0, testdevice::Reader({{"NoChannels", "1"}, {"IPExclusionFilter", Exclusion(250)}}));
    testdevice::Recorder r;
    r.Attach(device);
    for (int i = 0; i < 160; ++i) {
        IPAddressHolder phone;
        phone.SetV4(10, 1, static_cast<uint8_t>(i / 200), static_cast<uint8_t>(1 + i % 200));
        device.SetRTPFilter(i, phone.raw.data(), 20000 + 2 * i, 20001 + 2 * i);
    }
    device.SetName(busy::PrivateVeth::kCaptureSide);
    ASSERT_TRUE(device.CQVThread::Start());
    // The compiler's bound, then the composed filter without the exclusion.
    ASSERT_TRUE(
        WaitUntil([&] { return device.GetStatus() == 0; }, milliseconds(FilterCompiler::kLimitMs) + 20s))
        << TempTree::ReadAll(PluginLog().GetPath());
    const uint8_t excluded[4] = {198, 18, 0, 1}, b[4] = {10, 0, 0, 20};
    for (uint32_t i = 0; i < 10; ++i)
        veth.Inject(testpcap::UdpFrame(excluded, b, 7000, 5000, i));
    EXPECT_TRUE(r.WaitFor(10, 5000ms)) << r.Count() << " of the excluded host's 10 datagrams arrived";
    // The next call's stream joins the filter, which takes it.
    IPAddressHolder next;
    next.SetV4(10, 2, 0, 1);
    device.SetRTPFilter(160, next.raw.data(), 30000, 30001);
    device.Stop();
    const std::string log = TempTree::ReadAll(PluginLog().GetPath());
    // Left out where the compiler's bound is first reached: with the calls' streams, or, on a
    // machine so loaded that the exclusion alone takes longer, at the settings' look.
    EXPECT_TRUE(log.find("QVPCapDevice: *** ERROR *** IPExclusionFilter makes the capture's filter too slow "
                         "to compile; it is not used from now on") != std::string::npos ||
                log.find("QVPCapDevice: *** ERROR *** IPExclusionFilter is too slow to compile") !=
                    std::string::npos)
        << log;
    EXPECT_EQ(log.find("Pcap reports error"), std::string::npos) << log;
    const size_t last = log.rfind("QVPCapDevice::DoSetFilter:");
    ASSERT_NE(last, std::string::npos);
    const std::string taken = "QVPCapDevice::DoSetFilter: Setting filter to: ";
    EXPECT_EQ(log.compare(last, taken.size(), taken), 0) << log.substr(last, 300);
    EXPECT_NE(log.find("udp port 30001", last), std::string::npos);
}

namespace {

// Datagrams to `port` that a packet socket on the capture side has seen.
size_t ArrivedAt(int fd, uint16_t port)
{
    size_t count = 0;
    uint8_t frame[2048];
    // Until nothing is waiting (or an error, which ends the look as well).
    for (ssize_t n; (n = recv(fd, frame, sizeof frame, MSG_DONTWAIT)) > 0;)
        count += n >= 42 && frame[23] == 17 && frame[36] == uint8_t(port >> 8) && frame[37] == uint8_t(port);
    return count;
}

} // namespace

// The inject side hands its frames to the link as a mirrored switch port does, whatever the
// inject side's queueing discipline does with them: the kernel leaves one that drops every
// frame in place for a moment after a link's carrier comes back (until its link watch runs,
// later on a loaded machine), and frames sent then must still reach the capture side. A
// queue that drops every frame stands in for it here.
TEST(BusyAdapterFilter, InjectedFramesReachTheCaptureSidePastTheInjectSidesQueue)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    const int seen = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    ASSERT_GE(seen, 0);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = static_cast<int>(if_nametoindex(busy::PrivateVeth::kCaptureSide));
    ASSERT_EQ(bind(seen, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_TRUE(busy::PrivateVeth::Run(std::string("tc qdisc replace dev ") + busy::PrivateVeth::kInjectSide +
                                       " root pfifo limit 0"))
        << "tc could not set the inject side's queue";
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_TRUE(veth.Inject(testpcap::UdpFrame(a, b, 7000, 5000, i))) << "frame " << i;
    size_t arrived = 0;
    EXPECT_TRUE(WaitUntil([&] { return (arrived += ArrivedAt(seen, 5000)) == 20; }, 5s))
        << arrived << " of the 20 frames reached the capture side";
    close(seen);
}
