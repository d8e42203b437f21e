// Live capture through libpcap, each test inside a network namespace of its own (so it sees
// no other traffic and touches no real interface). Needs root (CAP_SYS_ADMIN for the
// namespace, CAP_NET_RAW for capture); skips with the reason otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "capture/PluginLog.h"
#include "capture/QVPCapDevice.h"
#include "capture/Settings.h"
#include "capture/sip/capture_helper.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/DeviceHarness.h"
#include "capture/tests/support/PacketFrame.h"
#include "capture/tests/support/TunDevice.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono;

namespace {

// Moves the calling thread (and every thread and process it starts) into a fresh network
// namespace, and back on destruction.
class PrivateNetwork
{
public:
    PrivateNetwork() : original_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        if (original_ >= 0 && unshare(CLONE_NEWNET) == 0)
            entered_ = true;
    }
    ~PrivateNetwork()
    {
        if (entered_)
            setns(original_, CLONE_NEWNET);
        if (original_ >= 0)
            close(original_);
    }
    bool Entered() const { return entered_; }
    static bool Run(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    int original_;
    bool entered_ = false;
};

bool WaitForStatus(QVPCapDevice& device, int status)
{
    for (int i = 0; i < 300; ++i) {
        if (device.GetStatus() == status)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Starts `device` capturing the veth's zyrv1 end.
void StartOnVeth(QVPCapDevice& device)
{
    device.SetName("zyrv1");
    ASSERT_TRUE(device.CQVThread::Start());
    ASSERT_TRUE(WaitForStatus(device, 0)) << "capture on the veth did not start";
}

// A packet socket sending frames out of the veth's zyrv0 end, to the captured end.
class VethSender
{
public:
    VethSender() : fd_(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)), ifindex_(int(if_nametoindex("zyrv0")))
    {
    }
    ~VethSender()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    VethSender(const VethSender&) = delete;
    VethSender& operator=(const VethSender&) = delete;
    bool Open() const { return fd_ >= 0 && ifindex_ != 0; }
    bool Send(const std::vector<uint8_t>& frame) const { return packetframe::Send(fd_, ifindex_, frame); }

private:
    int fd_;
    int ifindex_;
};

} // namespace

class QVPCapDeviceLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(tree_ / "log");
        PluginLog().SetFolder((tree_ / "log").string());
        if (!net_.Entered())
            GTEST_SKIP() << "needs root (CAP_SYS_ADMIN and CAP_NET_RAW) for a private network namespace";
    }

    TempTree tree_;
    PrivateNetwork net_;
};

TEST_F(QVPCapDeviceLive, VethDeliversEachDatagramOnceWithTheServerFlag)
{
    ASSERT_TRUE(PrivateNetwork::Run("ip link add zyrv0 type veth peer name zyrv1"));
    ASSERT_TRUE(PrivateNetwork::Run("ip link set zyrv0 up && ip link set zyrv1 up"));
    QVPCapDevice device(0, testdevice::Reader({{"ServerIPAddr", "10.9.0.1"}, {"NoChannels", "1"}}));
    testdevice::Recorder r;
    r.Attach(device);
    device.SetName("zyrv1");
    ASSERT_TRUE(device.IsAdapter());
    ASSERT_TRUE(device.CQVThread::Start());
    ASSERT_TRUE(WaitForStatus(device, 0)) << "capture on the veth did not start";

    {
        VethSender veth;
        ASSERT_TRUE(veth.Open());
        const uint8_t server[4] = {10, 9, 0, 1}, phone[4] = {10, 9, 0, 2};
        for (uint32_t i = 0; i < 200; ++i)
            ASSERT_TRUE(veth.Send(i % 2 ? testpcap::UdpFrame(server, phone, 5000, 5000, i)
                                        : testpcap::UdpFrame(phone, server, 5000, 5000, i)));
    }
    ASSERT_TRUE(r.WaitFor(200, 5000ms)) << r.Count() << " of 200 datagrams arrived";
    std::this_thread::sleep_for(200ms); // a duplicate would arrive by now
    const auto stopping = steady_clock::now();
    device.Stop(); // the capture thread waits in the helper's stream; stopping interrupts it
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - stopping).count(), 1000);
    std::map<uint32_t, int> seen;
    for (const auto& p : r.Packets()) {
        ++seen[p.sequence];
        EXPECT_EQ(p.fromServer, p.source == "10.9.0.1") << p.sequence;
        EXPECT_EQ(p.fromServer, p.sequence % 2 == 1) << p.sequence;
    }
    EXPECT_EQ(seen.size(), 200u);
    for (const auto& [sequence, count] : seen)
        EXPECT_EQ(count, 1) << sequence;
}

namespace {

std::vector<uint8_t> VlanFrame(uint16_t vlan, uint32_t sequence)
{
    const uint8_t a[4] = {10, 9, 0, 1}, b[4] = {10, 9, 0, 2};
    auto f = testpcap::UdpFrame(a, b, 7000, 5000, sequence);
    const uint8_t tag[4] = {0x81, 0x00, uint8_t(vlan >> 8), uint8_t(vlan)};
    f.insert(f.begin() + 12, tag, tag + 4);
    return f;
}

} // namespace

TEST_F(QVPCapDeviceLive, VethCarriesVlanPaddedAndOversizeFramesAsTheParserRules)
{
    ASSERT_TRUE(PrivateNetwork::Run("ip link add zyrv0 type veth peer name zyrv1"));
    ASSERT_TRUE(PrivateNetwork::Run("ip link set zyrv0 mtu 9000 up && ip link set zyrv1 mtu 9000 up"));
    QVPCapDevice device(0, testdevice::Reader({{"NoChannels", "1"}}));
    testdevice::Recorder r;
    r.Attach(device);
    ASSERT_NO_FATAL_FAILURE(StartOnVeth(device));

    {
        VethSender veth;
        ASSERT_TRUE(veth.Open());
        const uint8_t a[4] = {10, 9, 0, 1}, b[4] = {10, 9, 0, 2};
        auto padded = testpcap::UdpFrame(a, b, 7000, 5000, 2, 12); // 54 bytes
        padded.resize(60, 0);
        ASSERT_TRUE(veth.Send(testpcap::UdpFrame(a, b, 7000, 5000, 0)));
        ASSERT_TRUE(veth.Send(VlanFrame(42, 1)));
        ASSERT_TRUE(veth.Send(padded));
        ASSERT_TRUE(veth.Send(testpcap::UdpFrame(a, b, 7000, 5000, 3, 2000))); // 2042 bytes
        ASSERT_TRUE(veth.Send(testpcap::UdpFrame(a, b, 7000, 5000, 4)));
    }
    ASSERT_TRUE(r.WaitFor(4, 3000ms));
    std::this_thread::sleep_for(100ms);
    device.Stop();
    std::map<uint32_t, testdevice::Received> got;
    for (const auto& p : r.Packets())
        if (p.destPort == 5000)
            got[p.sequence] = p;
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].vlan, 42);
    EXPECT_EQ(got[1].length, 18u + 20 + 8 + 32);
    EXPECT_EQ(got[2].length, 54u); // the padding is dropped
    EXPECT_EQ(got[2].payload, 12u);
    EXPECT_EQ(got.count(3), 0u); // over 1536 bytes: never parsed
    EXPECT_EQ(got[4].vlan, 0);
}

// An adapter that phone traffic does not cross (here a CAN bus) is refused by the capture
// helper before any of it is read, and the device's error line gives the helper's reason.
TEST_F(QVPCapDeviceLive, AnAdapterOfAnotherLinkTypeIsRefusedWithTheReasonInTheErrorLine)
{
    testtun::Tun can("zyrcan0", ARPHRD_CAN);
    ASSERT_TRUE(can.Ok()) << "cannot make a tun device";
    QVPCapDevice device(0, testdevice::Reader({{"NoChannels", "1"}}));
    device.SetName("zyrcan0");
    ASSERT_TRUE(device.IsAdapter());
    ASSERT_TRUE(device.CQVThread::Start());
    const std::string line = "QVPCapDevice::OnError: *** ERROR *** Pcap reports error: 'cannot capture on "
                             "'zyrcan0': its link type CAN_SOCKETCAN (";
    auto log = [] { return TempTree::ReadAll(PluginLog().GetPath()); };
    EXPECT_TRUE(WaitUntil([&] { return log().find(line) != std::string::npos; }, 10s)) << log();
    device.Stop();
    EXPECT_EQ(device.GetStatus(), -7);
}

// The loopback adapter (the machine's own sessions) carries no phone's traffic: the helper
// refuses it before it opens it, and the device's error line gives its reason.
TEST_F(QVPCapDeviceLive, TheLoopbackAdapterIsRefusedWithTheReasonInTheErrorLine)
{
    ASSERT_TRUE(PrivateNetwork::Run("ip link set lo up"));
    const std::pair<const char*, const char*> cases[] = {
        {"lo", "the loopback adapter carries no phone traffic"}};
    for (const auto& [name, why] : cases) {
        QVPCapDevice device(0, testdevice::Reader({{"NoChannels", "1"}}));
        device.SetName(name);
        ASSERT_TRUE(device.IsAdapter());
        ASSERT_TRUE(device.CQVThread::Start());
        const std::string line = std::string("QVPCapDevice::OnError: *** ERROR *** Pcap reports error: "
                                             "'cannot capture on '") +
                                 name + "': " + why;
        auto log = [] { return TempTree::ReadAll(PluginLog().GetPath()); };
        EXPECT_TRUE(WaitUntil([&] { return log().find(line) != std::string::npos; }, 10s)) << log();
        device.Stop();
        EXPECT_EQ(device.GetStatus(), -7) << name;
    }
}

namespace {

// An address of `length` characters (7 to 15): octets of one, two or three digits.
std::string AddressOfLength(size_t length)
{
    size_t digits = length - 3;
    std::string address;
    for (size_t octet = 0; octet < 4; ++octet) {
        const size_t d = std::min<size_t>(3, digits - (3 - octet));
        digits -= d;
        address += (octet ? "." : "") + std::string(d == 1 ? "1" : d == 2 ? "10" : "100");
    }
    return address;
}

// An exclusion list of 2054 characters whose last entry, cut at 2048 characters, would read
// "net 192.168.10": a net of its own that the filter language takes, and the phones' net.
// (The settings file reads runs of blanks as one, so the list is made to length without them.)
std::string LongExclusionList()
{
    std::string list = "net 10.20.0.0/16 or ";
    const std::string last = "net 192.168.100.0/24";
    const size_t fill = 2048 - list.size() - std::string("net 192.168.10").size();
    const size_t entries = (fill + 23) / 24; // "host A.B.C.D or " has 16 to 24 characters
    for (size_t i = 0; i < entries; ++i)
        list += "host " + AddressOfLength(fill / entries + (i < fill % entries ? 1 : 0) - 9) + " or ";
    return list + last;
}

} // namespace

// A filter setting longer than 2048 characters is used whole: the phones beside the excluded
// nets are captured, the excluded nets are not.
TEST_F(QVPCapDeviceLive, ALongExclusionListFromTheSettingsFileIsUsedWhole)
{
    const std::string list = LongExclusionList();
    ASSERT_EQ(list.size(), 2054u);
    ASSERT_TRUE(list.substr(0, 2048).ends_with(" net 192.168.10"));
    const std::string path = (tree_ / "voip-sip.xml").string();
    TempTree::WriteAll(path, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<profile version=\"1\">"
                             "<section name=\"settings\"><NoChannels>1</NoChannels><IPExclusionFilter>" +
                                 list + "</IPExclusionFilter></section></profile>\n");
    capture::CSettings settings(path);
    settings.Open();
    ASSERT_TRUE(PrivateNetwork::Run("ip link add zyrv0 type veth peer name zyrv1"));
    ASSERT_TRUE(PrivateNetwork::Run("ip link set zyrv0 up && ip link set zyrv1 up"));
    QVPCapDevice device(0, [&](const std::string& key) { return settings.Get(key); });
    testdevice::Recorder r;
    r.Attach(device);
    ASSERT_NO_FATAL_FAILURE(StartOnVeth(device));

    {
        VethSender veth;
        ASSERT_TRUE(veth.Open());
        const uint8_t server[4] = {192, 168, 1, 1}, phone[4] = {192, 168, 10, 20},
                      excluded[4] = {10, 20, 7, 9}, lastExcluded[4] = {192, 168, 100, 5};
        for (uint32_t i = 0; i < 30; ++i) {
            const uint8_t* source = i % 3 == 0 ? phone : i % 3 == 1 ? excluded : lastExcluded;
            ASSERT_TRUE(veth.Send(testpcap::UdpFrame(source, server, 5000, 5000, i)));
        }
    }
    auto from = [&](const std::string& address) {
        int count = 0;
        for (const auto& p : r.Packets())
            count += p.source == address;
        return count;
    };
    EXPECT_TRUE(WaitUntil([&] { return from("192.168.10.20") == 10; }, 5s))
        << from("192.168.10.20") << " of the phone's 10 datagrams arrived";
    std::this_thread::sleep_for(200ms); // an excluded one would arrive by now
    device.Stop();
    EXPECT_EQ(from("10.20.7.9"), 0);
    EXPECT_EQ(from("192.168.100.5"), 0);
}

// A helper that does not end when asked (here stopped, as one stuck in a driver waits) is
// ended by force once its time is up: stopping the device returns, and the log says why.
TEST_F(QVPCapDeviceLive, AHelperThatDoesNotEndIsEndedByForceAndTheStopReturns)
{
    ASSERT_TRUE(PrivateNetwork::Run("ip link add zyrv0 type veth peer name zyrv1"));
    ASSERT_TRUE(PrivateNetwork::Run("ip link set zyrv0 up && ip link set zyrv1 up"));
    QVPCapDevice device(0, testdevice::Reader({{"NoChannels", "1"}}));
    ASSERT_NO_FATAL_FAILURE(StartOnVeth(device));
    const pid_t helper = busy::ChildNamed("zyr-capture");
    ASSERT_GT(helper, 0);
    ASSERT_EQ(kill(helper, SIGSTOP), 0);
    const auto stopping = steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { device.Stop(); });
    const bool returned =
        stopped.wait_for(qvn::net::capture_helper::kEndBound + 5s) == std::future_status::ready;
    if (!returned)
        kill(helper, SIGCONT); // lets the stop end, so that the test can
    stopped.get();
    ASSERT_TRUE(returned) << "stopping waited for the stopped helper";
    EXPECT_GE(steady_clock::now() - stopping, qvn::net::capture_helper::kEndBound);
    const std::string log = TempTree::ReadAll(PluginLog().GetPath());
    EXPECT_NE(log.find("capture_helper: *** ERROR *** The capture helper on 'zyrv1' (pid " +
                       std::to_string(helper) +
                       ") did not end within 2000 ms of being asked to; ended by force (SIGKILL)."),
              std::string::npos)
        << log;
    EXPECT_EQ(busy::ChildNamed("zyr-capture"), -1) << "the helper was not collected";
}

namespace {

size_t LiveOccurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

} // namespace

// An adapter set down (a bridge or VLAN taken down, a link switched off) is not connected for
// as long as it is down, whether it was down at the start or went down while it was captured:
// the device says so once and opens nothing meanwhile (no initialisation error, which would
// have the host reload the plug-in), and captures it again once it is brought up.
TEST_F(QVPCapDeviceLive, AnAdapterSetDownIsNotConnectedUntilItIsBroughtUp)
{
    ASSERT_TRUE(PrivateNetwork::Run("ip link add zyrv0 type veth peer name zyrv1"));
    ASSERT_TRUE(PrivateNetwork::Run("ip link set zyrv0 up"));
    QVPCapDevice device(0, testdevice::Reader({{"NoChannels", "1"}}));
    testdevice::Recorder r;
    r.Attach(device);
    device.SetName("zyrv1");
    ASSERT_TRUE(device.IsAdapter());
    ASSERT_TRUE(device.CQVThread::Start());
    const auto statusIs = [&](int status) {
        return WaitUntil([&] { return device.GetStatus() == status; }, 15s);
    };
    const uint8_t a[4] = {10, 9, 0, 1}, b[4] = {10, 9, 0, 2};
    uint32_t sent = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "set down while captured" : "down at the start");
        ASSERT_TRUE(statusIs(DEVICE_STATUS_NOT_CONNECTED)) << "status " << device.GetStatus();
        ASSERT_TRUE(PrivateNetwork::Run("ip link set zyrv1 up"));
        ASSERT_TRUE(statusIs(DEVICE_STATUS_READY)) << "status " << device.GetStatus();
        VethSender veth;
        ASSERT_TRUE(veth.Open());
        for (int i = 0; i < 10; ++i, ++sent)
            ASSERT_TRUE(veth.Send(testpcap::UdpFrame(a, b, 7000, 5000, sent)));
        ASSERT_TRUE(r.WaitFor(sent, 5000ms)) << r.Count() << " of " << sent << " datagrams arrived";
        if (round == 0) {
            ASSERT_TRUE(PrivateNetwork::Run("ip link set zyrv1 down"));
        }
    }
    const std::string log = TempTree::ReadAll(PluginLog().GetPath());
    device.Stop();
    EXPECT_EQ(LiveOccurrences(log, "CPort::SetStatus " + std::to_string(DEVICE_STATUS_INIT_ERROR) + "\n"), 0u)
        << log;
    EXPECT_EQ(LiveOccurrences(log, "Attempting opening device"), 2u) << log;
    EXPECT_EQ(LiveOccurrences(log, "is set down: waiting for it to be brought up"), 2u) << log;
}
