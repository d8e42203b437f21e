// The helper opens only adapters that phone traffic crosses: the capture library's other
// sources are refused by name before anything is opened (no rights needed to see that),
// and an adapter of another link type as soon as it is open; "any" and the loopback adapter by
// what the system says of them, while a tun device (a VPN's raw IP) is captured (a private
// network namespace with tun devices of chosen link types; needs root, skips otherwise).
// Before the kernel's headers, which then leave its names alone.
#include <net/if.h>

#include <poll.h>

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <chrono>
#include <cstring>

#include "capture/helper/AdapterPolicy.h"
#include "capture/helper/tests/HelperProcess.h"
#include "capture/tests/support/BusyAdapter.h"
#include "capture/tests/support/TunDevice.h"

using namespace std::chrono;

namespace {

const std::string kCapturedOnly = "only Ethernet, Linux cooked capture and raw IP adapters are captured";

} // namespace

TEST(AdapterPolicy, TheLibrarysOtherSourcesAreRefusedByNameBeforeOpening)
{
    for (const char* name : {"nfqueue", "nflog", "nflog:5", "usbmon0", "usbmon", "dbus-system",
                             "bluetooth-monitor", "bluetooth0", "rpcap://10.0.0.1/eth0"}) {
        testhelper::Process helper({name});
        ASSERT_TRUE(helper.Started());
        ASSERT_TRUE(helper.Ended(10s)) << name;
        EXPECT_EQ(helper.ExitCode(), 1) << name;
        const std::string said = helper.Said();
        EXPECT_EQ(said.rfind(std::string("cannot capture on '") + name + "': not ", 0), 0u) << said;
        EXPECT_NE(said.find(kCapturedOnly), std::string::npos) << said;
    }
}

TEST(AdapterPolicy, LinkTypesThatCarryPhoneTrafficAndOthers)
{
    for (int accepted : {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW, DLT_IPV4, DLT_IPV6})
        EXPECT_EQ(AdapterPolicy::RefusedLinkType(accepted), "") << accepted;
    const std::pair<int, const char*> refused[] = {{DLT_NFLOG, "NFLOG"},
                                                   {DLT_USB_LINUX_MMAPPED, "USB_LINUX_MMAPPED"},
                                                   {DLT_DBUS, "DBUS"},
                                                   {DLT_BLUETOOTH_LINUX_MONITOR, "BLUETOOTH_LINUX_MONITOR"},
                                                   {DLT_NETLINK, "NETLINK"},
                                                   {DLT_CAN_SOCKETCAN, "CAN_SOCKETCAN"},
                                                   {DLT_IEEE802_11_RADIO, "IEEE802_11_RADIO"}};
    for (const auto& [type, name] : refused) {
        const std::string why = AdapterPolicy::RefusedLinkType(type);
        EXPECT_EQ(why.rfind(std::string("its link type ") + name + " (", 0), 0u) << why;
        EXPECT_NE(why.find(kCapturedOnly), std::string::npos) << why;
    }
    EXPECT_EQ(AdapterPolicy::FileLinkType(DLT_RAW), 101u);
    EXPECT_EQ(AdapterPolicy::FileLinkType(DLT_EN10MB), 1u);
}

// A network adapter whose link type is not one of them is closed again at once, with the
// reason.
TEST(AdapterPolicy, AnAdapterOfAnotherLinkTypeIsRefusedOnceOpen)
{
    busy::PrivateVeth net;
    if (!net.Ready())
        GTEST_SKIP() << net.Why();
    testtun::Tun can("zyrcan0", ARPHRD_CAN);
    ASSERT_TRUE(can.Ok()) << "cannot make a tun device";
    testhelper::Process refused({"zyrcan0"});
    ASSERT_TRUE(refused.Ended(10s));
    EXPECT_EQ(refused.ExitCode(), 1);
    EXPECT_EQ(refused.Said(),
              "cannot capture on 'zyrcan0': " + AdapterPolicy::RefusedLinkType(DLT_CAN_SOCKETCAN) + "\n");
}

// "any" and the loopback adapter carry no phone's traffic: refused with the reason before they
// are opened, while an Ethernet adapter beside them is captured, and a tun device as a VPN
// makes it (no hardware type) as raw IP, as a tun device of an IP tunnel's type is.
TEST(AdapterPolicy, AnyAndLoopbackAreRefusedTunDevicesCaptured)
{
    busy::PrivateVeth net;
    if (!net.Ready())
        GTEST_SKIP() << net.Why();
    ASSERT_TRUE(busy::PrivateVeth::Run("ip link set lo up"));
    testtun::Tun tun("zyrtun0", ARPHRD_NONE);
    ASSERT_TRUE(tun.Ok()) << "cannot make a tun device";
    const std::pair<const char*, const char*> refused[] = {
        {"any", "'any' captures every adapter at once"},
        {"lo", "the loopback adapter carries no phone traffic"}};
    for (const auto& [name, why] : refused) {
        testhelper::Process helper({name});
        ASSERT_TRUE(helper.Ended(10s)) << name;
        EXPECT_EQ(helper.ExitCode(), 1) << name;
        EXPECT_EQ(helper.Said().rfind(std::string("cannot capture on '") + name + "': " + why, 0), 0u)
            << helper.Said();
    }
    for (const auto& [name, linkType] :
         {std::pair<std::string, uint32_t>{busy::PrivateVeth::kCaptureSide, 1u}, {"zyrtun0", 101u}}) {
        testhelper::Process captured({name});
        uint8_t header[24] = {};
        size_t got = 0;
        pollfd p = {captured.Output(), POLLIN, 0};
        while (got < sizeof header && poll(&p, 1, 10000) > 0) {
            const ssize_t n = read(captured.Output(), header + got, sizeof header - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ASSERT_EQ(got, sizeof header) << name << ": " << captured.Said();
        uint32_t fileLinkType;
        std::memcpy(&fileLinkType, header + 20, 4);
        EXPECT_EQ(fileLinkType, linkType) << name;
        captured.Signal(SIGTERM);
        ASSERT_TRUE(captured.Ended(5s));
        EXPECT_EQ(captured.ExitCode(), 0) << name;
    }
}

// The kinds told apart by what the system says of them: the loopback adapter by its flag, not
// its name; tun and tap devices and the other raw IP tunnels are adapters like any other.
TEST(AdapterPolicy, KindsOfNetworkAdapter)
{
    using Facts = AdapterPolicy::Facts;
    EXPECT_EQ(AdapterPolicy::RefusedKind("eth0", Facts{IFF_UP | IFF_BROADCAST, ARPHRD_ETHER, "e1000e"}), "");
    EXPECT_EQ(AdapterPolicy::RefusedKind("tap0", Facts{IFF_UP, ARPHRD_ETHER, "tun"}), "");
    EXPECT_EQ(AdapterPolicy::RefusedKind("ipip0", Facts{IFF_UP | IFF_POINTOPOINT, ARPHRD_TUNNEL, "ipip"}),
              "");
    EXPECT_EQ(AdapterPolicy::RefusedKind("tun0", Facts{IFF_UP | IFF_POINTOPOINT, ARPHRD_NONE, "tun"}), "");
    EXPECT_EQ(AdapterPolicy::RefusedKind("wg0", Facts{IFF_UP | IFF_POINTOPOINT, ARPHRD_NONE, "wireguard"}),
              "");
    EXPECT_NE(AdapterPolicy::RefusedKind("lo0", Facts{IFF_UP | IFF_LOOPBACK, ARPHRD_LOOPBACK, ""}), "");
    EXPECT_NE(AdapterPolicy::RefusedKind("lo", Facts{IFF_UP | IFF_LOOPBACK, ARPHRD_LOOPBACK, ""}), "");
    EXPECT_NE(AdapterPolicy::RefusedKind("any", Facts{}), "");
}
