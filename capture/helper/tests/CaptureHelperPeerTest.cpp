// The capture helper's stream beside tcpdump's file, both capturing the same adapter through
// the same filter with the same snap length, for each link type the helper captures: what
// the plug-in decodes and what a member's tcpdump shows of the same traffic must be the same
// records, byte for byte. Adapters of a private network namespace (a veth pair, tun devices
// of chosen hardware types); needs root and tcpdump, skips without the namespace.
// Before the kernel's headers, which then leave its names alone.
#include <net/if.h>

#include <linux/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/helper/tests/HelperProcess.h"
#include "capture/helper/tests/HugeFilter.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/TcpdumpCapture.h"
#include "capture/tests/support/TunDevice.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

using namespace std::chrono;

namespace {

constexpr size_t kSnapLength = 1536; // the helper's
constexpr const char* kTun = "zyrtun0";

enum class Link {
    Ethernet, // the veth's capture side; frames injected on its other side
    Cooked,   // a tun device of a PPP link: Linux cooked capture
    RawIp,    // a tun device of an IP tunnel: raw IP
    VpnTun,   // a tun device as a VPN makes it (no hardware type): raw IP
};

struct Packet
{
    std::vector<uint8_t> bytes; // a frame on the veth, an IP packet on a tun device
    bool taken;                 // by the filter
    bool out = false;           // sent out of the tun device by the namespace's own stack
};

struct PeerCase
{
    const char* what;
    Link link;
    const char* filter;
    uint32_t fileLinkType;
    std::vector<Packet> packets;
};

const uint8_t kFrom[4] = {10, 0, 0, 1}, kTo[4] = {10, 0, 0, 20};

std::vector<uint8_t> UdpFrame(uint16_t port, uint32_t sequence, size_t payload = 32)
{
    return testpcap::UdpFrame(kFrom, kTo, 7000, port, sequence, payload);
}

std::vector<uint8_t> Ip4Udp(uint16_t port, uint32_t sequence, size_t payload = 32)
{
    const std::vector<uint8_t> frame = UdpFrame(port, sequence, payload);
    return {frame.begin() + 14, frame.end()};
}

std::vector<uint8_t> Ip6Udp(uint16_t port, uint32_t sequence, size_t payload = 32)
{
    std::vector<uint8_t> p(40 + 8 + payload, 0);
    const size_t length = 8 + payload;
    p[0] = 0x60, p[4] = uint8_t(length >> 8), p[5] = uint8_t(length), p[6] = 17, p[7] = 64;
    p[8] = p[24] = 0xfd, p[23] = 1, p[39] = 0x20; // fd00::1 to fd00::20
    uint8_t* udp = p.data() + 40;
    udp[0] = 7000 >> 8, udp[1] = 7000 & 0xff, udp[2] = uint8_t(port >> 8), udp[3] = uint8_t(port);
    udp[4] = uint8_t(length >> 8), udp[5] = uint8_t(length);
    std::memcpy(udp + 8, &sequence, 4);
    return p;
}

// An IPv4 packet as the stack sends it out when given its header: its own identification and
// checksum, which the stack would otherwise fill in.
std::vector<uint8_t> AsSent(std::vector<uint8_t> packet)
{
    packet[4] = 0x12, packet[5] = 0x34;
    testpcap::FillIp4Checksum(packet.data());
    return packet;
}

// "vlan 100" in a filter the helper runs itself.
const char* Vlan100InAFilterTheKernelRefuses()
{
    static const std::string text = testhelper::TooLongForTheKernel("vlan 100");
    return text.c_str();
}

std::vector<PeerCase> Cases()
{
    const uint16_t kPriority5Vlan100 = 5 << 13 | 100;
    return {
        // The kernel takes a VLAN tag off before the capture sees the frame and gives it
        // beside it: the capture puts it back where it was, of either kind.
        {"Ethernet, untagged and tagged",
         Link::Ethernet,
         "udp port 5000",
         1,
         {{UdpFrame(5000, 1), true},
          {testpcap::Tagged(UdpFrame(5000, 2, 100), 0x8100, kPriority5Vlan100), true},
          {UdpFrame(6000, 3), false},
          {testpcap::Tagged(UdpFrame(5000, 4, 7), 0x88a8, 200), true},
          {testpcap::Tagged(UdpFrame(6000, 5), 0x8100, 100), false},
          {busy::TcpFrame(1), false},
          {UdpFrame(5000, 6, 300), true},
          {testpcap::Tagged(UdpFrame(5000, 7, 0), 0x8100, 4094), true}}},
        // A filter by the tag alone: the kernel holds it apart from the frame.
        {"Ethernet, by its VLAN tag",
         Link::Ethernet,
         "vlan 100",
         1,
         {{testpcap::Tagged(UdpFrame(5000, 1), 0x8100, 100), true},
          {UdpFrame(5000, 2), false},
          {testpcap::Tagged(UdpFrame(6000, 3), 0x8100, kPriority5Vlan100), true},
          {testpcap::Tagged(UdpFrame(5000, 4), 0x8100, 200), false},
          {testpcap::Tagged(busy::TcpFrame(2), 0x8100, 100), true}}},
        // Cut at the snap length, with the length it had.
        {"Ethernet, longer than the snap length",
         Link::Ethernet,
         "udp port 5000",
         1,
         {{UdpFrame(5000, 1, kSnapLength - 42), true},
          {UdpFrame(5000, 2, kSnapLength - 41), true},
          {UdpFrame(6000, 3, 2958), false},
          {UdpFrame(5000, 4, 2958), true},
          {testpcap::Tagged(UdpFrame(5000, 5, 2958), 0x8100, 100), true}}},
        // The cooked header tells a packet that came in from one the stack sent out.
        {"Linux cooked capture (a PPP link)",
         Link::Cooked,
         "udp port 5000",
         113,
         {{Ip4Udp(5000, 1), true},
          {Ip4Udp(6000, 2), false},
          {AsSent(Ip4Udp(5000, 3, 64)), true, true},
          {Ip6Udp(5000, 4, 200), true},
          {AsSent(Ip4Udp(6000, 5)), false, true},
          {Ip6Udp(6000, 6), false},
          {Ip4Udp(5000, 7, 0), true}}},
        // A filter by the cooked header's own field, which the kernel does not see as bytes.
        {"Linux cooked capture, by its protocol field",
         Link::Cooked,
         "ether proto 0x0800",
         113,
         {{Ip4Udp(5000, 1), true},
          {Ip6Udp(5000, 2), false},
          {AsSent(Ip4Udp(6000, 3)), true, true},
          {Ip4Udp(6000, 4, 100), true}}},
        // A filter by the direction: the kernel's own field for the cooked header's first.
        {"Linux cooked capture, by the direction",
         Link::Cooked,
         "inbound and udp port 5000",
         113,
         {{Ip4Udp(5000, 1), true},
          {AsSent(Ip4Udp(5000, 2)), false, true},
          {Ip4Udp(6000, 3), false},
          {Ip6Udp(5000, 4), true}}},
        // A filter by a header field the kernel does not give (the hardware type): it runs
        // in the helper, on the frame as the file holds it.
        {"Linux cooked capture, by its hardware type",
         Link::Cooked,
         "link[2:2] = 512 and udp port 5000",
         113,
         {{Ip4Udp(5000, 1), true},
          {Ip4Udp(6000, 2), false},
          {AsSent(Ip4Udp(5000, 3, 64)), true, true},
          {Ip6Udp(6000, 4), false},
          {Ip4Udp(5000, 5, 0), true}}},
        // A filter by the tag that the helper runs itself: the tag the kernel took off counts
        // there as it does in the kernel (and in tcpdump's own filtering).
        {"Ethernet, by its VLAN tag, in a filter too long for the kernel",
         Link::Ethernet,
         Vlan100InAFilterTheKernelRefuses(),
         1,
         {{testpcap::Tagged(UdpFrame(5000, 1), 0x8100, 100), true},
          {UdpFrame(5000, 2), false},
          {testpcap::Tagged(UdpFrame(5000, 3), 0x8100, 200), false},
          {testpcap::Tagged(busy::TcpFrame(2), 0x8100, 100), true}}},
        // The length a filter run in the helper sees of a cooked frame is the one the kernel's
        // filter sees (and tcpdump's): the packet's, without the header the capture makes.
        {"Linux cooked capture, by its hardware type and its length",
         Link::Cooked,
         "link[2:2] = 512 and greater 100",
         113,
         {{Ip4Udp(5000, 1), false},
          {Ip4Udp(5000, 2, 60), false},
          {Ip4Udp(5000, 3, 72), true},
          {Ip4Udp(5000, 4, 80), true}}},
        {"raw IP (an IP tunnel)",
         Link::RawIp,
         "udp port 5000",
         101,
         {{Ip4Udp(5000, 1), true},
          {Ip4Udp(6000, 2), false},
          {AsSent(Ip4Udp(5000, 3, 64)), true, true},
          {Ip6Udp(5000, 4, 200), true},
          {Ip6Udp(6000, 5), false},
          {Ip4Udp(5000, 6, 0), true}}},
        {"raw IP (a VPN's tun device)",
         Link::VpnTun,
         "udp port 5000",
         101,
         {{Ip4Udp(5000, 1), true},
          {Ip4Udp(6000, 2), false},
          {AsSent(Ip4Udp(5000, 3, 64)), true, true},
          {Ip6Udp(5000, 4, 200), true},
          {Ip6Udp(6000, 5), false},
          {Ip4Udp(5000, 6, 0), true}}},
    };
}

// Bytes a record carries before the packet sent: the cooked header the capture makes.
size_t LinkHeader(Link link)
{
    return link == Link::Cooked ? 16 : 0;
}

// The adapter of a case, in the namespace the calling thread is in, and the ways into it: a
// tun device's packets come in from its file, or go out from the stack to its far end.
class Adapter
{
public:
    Adapter(const busy::PrivateVeth& veth, Link link) : veth_(veth)
    {
        if (link == Link::Ethernet) {
            // Room for frames longer than the snap length.
            ok_ = busy::PrivateVeth::Run(std::string("ip link set ") + busy::PrivateVeth::kInjectSide +
                                         " mtu 9000 && ip link set " + busy::PrivateVeth::kCaptureSide +
                                         " mtu 9000");
            return;
        }
        tun_.emplace(kTun, link == Link::Cooked  ? ARPHRD_PPP
                           : link == Link::RawIp ? ARPHRD_TUNNEL
                                                 : ARPHRD_NONE);
        // The sender's own header (IP_HDRINCL) goes out as it stands.
        raw_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        ok_ = tun_->Ok() && raw_ >= 0 &&
              busy::PrivateVeth::Run(std::string("ip addr add 10.0.0.1/24 dev ") + kTun);
    }
    ~Adapter()
    {
        if (raw_ >= 0)
            close(raw_);
    }
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    bool Ok() const { return ok_; }
    std::string Name() const { return tun_ ? kTun : busy::PrivateVeth::kCaptureSide; }
    bool Send(const Packet& packet) const
    {
        if (!tun_)
            return veth_.Inject(packet.bytes);
        if (!packet.out)
            return tun_->Write(packet.bytes);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, packet.bytes.data() + 16, 4);
        return sendto(raw_, packet.bytes.data(), packet.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(packet.bytes.size());
    }

private:
    const busy::PrivateVeth& veth_;
    std::optional<testtun::Tun> tun_;
    int raw_ = -1;
    bool ok_ = false;
};

// Reads the helper's stream until it holds `records` records, or nothing came for `quiet`,
// or it ended.
void ReadStream(int fd, std::vector<uint8_t>& stream, size_t records, milliseconds quiet)
{
    uint8_t buffer[65536];
    pollfd p = {fd, POLLIN, 0};
    while ((stream.size() < 24 || testpcap::Parse(stream).size() < records) &&
           poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        stream.insert(stream.end(), buffer, buffer + n);
    }
}

// Waits (bounded) until tcpdump's file holds `records` records: it writes each as it reads it.
void AwaitFile(const std::string& file, size_t records)
{
    for (auto end = steady_clock::now() + 10s;
         testpcap::Read(file).size() < records && steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
}

int64_t Micros(const testpcap::Record& r)
{
    return int64_t(r.seconds) * 1000000 + r.micros;
}

void ExpectSameRecords(const std::vector<testpcap::Record>& ours, const std::vector<testpcap::Record>& peer,
                       const std::vector<std::vector<uint8_t>>& taken, size_t linkHeader)
{
    ASSERT_EQ(ours.size(), peer.size());
    ASSERT_EQ(ours.size(), taken.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(ours[i].wireLength, peer[i].wireLength);
        EXPECT_EQ(ours[i].bytes, peer[i].bytes);
        EXPECT_LT(std::abs(Micros(ours[i]) - Micros(peer[i])), 1000000);
        // And they are what was sent, cut at the snap length.
        const std::vector<uint8_t>& sent = taken[i];
        EXPECT_EQ(ours[i].wireLength, linkHeader + sent.size());
        const size_t kept = std::min(kSnapLength, linkHeader + sent.size()) - linkHeader;
        ASSERT_EQ(ours[i].bytes.size(), linkHeader + kept);
        EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + static_cast<ptrdiff_t>(kept),
                               ours[i].bytes.begin() + static_cast<ptrdiff_t>(linkHeader)));
    }
}

void CompareWithTcpdump(const PeerCase& c)
{
    busy::PrivateVeth veth;
    ASSERT_TRUE(veth.Ready()) << veth.Why();
    Adapter adapter(veth, c.link);
    ASSERT_TRUE(adapter.Ok()) << "cannot make the adapter";
    TempTree tree;
    const std::string file = (tree / "peer.pcap").string();
    // A bound on its start: a filter too long for the kernel takes tcpdump seconds to compile on
    // a loaded machine.
    busy::TcpdumpCapture peer(adapter.Name(), c.filter, file, 30s, {}, true, int(kSnapLength));
    ASSERT_TRUE(peer.Ready()) << peer.Notes();
    testhelper::Process helper({adapter.Name(), c.filter});
    ASSERT_TRUE(helper.Started());
    std::vector<uint8_t> stream;
    // The header comes once the adapter is open and the filter settled: the helper's answer is
    // waited for, however long a loaded machine takes to compile the filter (the bound only ends
    // a run that hangs).
    for (auto end = steady_clock::now() + 120s;
         stream.size() < 24 && !helper.Ended(0ms) && steady_clock::now() < end;)
        ReadStream(helper.Output(), stream, 0, 1s);
    ASSERT_EQ(stream.size(), 24u) << helper.Said();
    if (helper.Said().find("too slow to compile") != std::string::npos) {
        // The machine, not the helper: it compiled the filter slower than the helper's bound and
        // so captures without it, as it says (a case of its own holds it to that).
        std::printf("not compared: %s", helper.Said().c_str());
        return;
    }
    std::vector<std::vector<uint8_t>> taken;
    for (const Packet& packet : c.packets) {
        ASSERT_TRUE(adapter.Send(packet));
        if (packet.taken)
            taken.push_back(packet.bytes);
    }
    // One taken last: a packet taken wrongly is among the records waited for.
    ASSERT_TRUE(c.packets.back().taken);
    ReadStream(helper.Output(), stream, taken.size(), 5s);
    AwaitFile(file, taken.size());
    helper.Signal(SIGTERM);
    ASSERT_TRUE(helper.Ended(5s));
    ReadStream(helper.Output(), stream, SIZE_MAX, 1s); // to its end
    peer.Stop();
    const std::vector<uint8_t> peerFile = testpcap::Bytes(file);
    EXPECT_EQ(testpcap::LinkType(stream), c.fileLinkType);
    EXPECT_EQ(testpcap::LinkType(peerFile), c.fileLinkType);
    EXPECT_EQ(testpcap::SnapLength(stream), testpcap::SnapLength(peerFile));
    ExpectSameRecords(testpcap::Parse(stream), testpcap::Parse(peerFile), taken, LinkHeader(c.link));
    EXPECT_EQ(helper.ExitCode(), 0) << helper.Said();
}

} // namespace

TEST(CaptureHelper, HandsOverTheRecordsTcpdumpWritesOfEachLinkType)
{
    {
        busy::PrivateVeth probe;
        if (!probe.Ready())
            GTEST_SKIP() << probe.Why();
    }
    for (const PeerCase& c : Cases()) {
        const std::string filter = c.filter;
        SCOPED_TRACE(std::string(c.what) + ", filter \"" +
                     (filter.size() > 120 ? filter.substr(0, 120) + "…" : filter) + "\"");
        CompareWithTcpdump(c);
    }
}
