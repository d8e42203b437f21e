// The capture helper at the edges of its capture: an adapter taken away while it is set down,
// and a filter change while frames wait in the kernel's ring. On a veth of a private network
// namespace; without root the cases skip.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capture/helper/LinkWatch.h"
#include "capture/helper/tests/HelperProcess.h"
#include "capture/helper/tests/HugeFilter.h"
#include "capture/tests/support/BusyAdapter.h"
#include "tests/support/ClassicPcap.h"

using namespace std::chrono;

namespace {

// Waits (bounded) until the helper has said `text` after the first `from` bytes of its words.
bool SaysAfter(testhelper::Process& helper, size_t from, const std::string& text)
{
    for (auto end = steady_clock::now() + 10s; steady_clock::now() < end;)
        if (helper.Said(100ms).find(text, from) != std::string::npos)
            return true;
    return false;
}

} // namespace

namespace {

// An adapter of the namespace beside the veth, and how it is made (again): the veth's capture
// side itself, a bridge over it, a VLAN on it. Frames injected on the veth's other side reach it.
struct AdapterKind
{
    const char* what;
    std::string name;
    std::string make;
    uint16_t tag; // of the frames that reach it, or 0 for none
};

std::vector<AdapterKind> AdapterKinds()
{
    const std::string veth = busy::PrivateVeth::kCaptureSide;
    return {{"a veth", veth,
             std::string("ip link add ") + busy::PrivateVeth::kInjectSide + " type veth peer name " + veth +
                 " && ip link set up dev " + busy::PrivateVeth::kInjectSide + " && ip link set up dev " +
                 veth,
             0},
            {"a bridge", "zyrbr0",
             "ip link add zyrbr0 type bridge && ip link set " + veth +
                 " master zyrbr0 && ip link set up dev zyrbr0",
             0},
            {"a VLAN", veth + ".7",
             "ip link add link " + veth + " name " + veth + ".7 type vlan id 7 && ip link set up dev " +
                 veth + ".7",
             7}};
}

// How an adapter goes away: the command (its name in it), and how the helper ends.
struct Going
{
    const char* what;
    std::string command;
    int exitCode;
    std::string said;
};

std::string SetDownSaid(const AdapterKind& kind)
{
    return "capture on '" + kind.name + "' ended: the adapter was set down";
}

std::vector<Going> WaysToGo(const AdapterKind& kind)
{
    const std::string down = "ip link set down dev " + kind.name + " && ",
                      del = "ip link del dev " + kind.name;
    const std::string failed = "capture on '" + kind.name + "' failed: The interface disappeared";
    const std::string setDown = SetDownSaid(kind);
    return {{"deleted while up", del, 1, failed},
            {"set down and deleted at once", down + del, 1, failed},
            {"set down and deleted 0.1 s later", down + "sleep 0.1 && " + del, 1, failed},
            {"set down and deleted 0.3 s later", down + "sleep 0.3 && " + del, 1, failed},
            {"set down, deleted and made again at once", down + del + " && " + kind.make, 1, failed},
            {"set down and deleted 3 s later", down + "sleep 3 && " + del, 3, setDown}};
}

// A record of the frames sent here: its header and an untagged frame of 74 bytes.
constexpr uint64_t kRecordBytes = 16 + 74;

// Asks the helper to hand over what it has received: the bytes of records its output holds
// past the stream's header, or UINT64_MAX when it did not answer.
uint64_t HandedOver(testhelper::Process& helper)
{
    const size_t from = helper.Said().size();
    helper.Signal(SIGUSR1);
    if (!SaysAfter(helper, from, "handed over"))
        return UINT64_MAX;
    const size_t at = helper.Said().find("handed over ", from) + 12;
    return std::stoull(helper.Said().substr(at)) - 24;
}

} // namespace

// However an adapter goes away (deleted while up; set down and then deleted, as ifdown and
// NetworkManager take a bridge or VLAN away, at once or a moment later; deleted and made again
// under its name), the helper ends as the plug-in expects: exit status 1 and the reason once it
// is deleted, 3 once it has stayed set down past the link watch's grace; never a helper that
// waits for ever on an adapter that is no more. Every frame it received before reaches the
// reader, those the kernel was still gathering into a block at the set-down among them.
TEST(CaptureHelperEdge, EndsWhenItsAdapterIsDeletedWhileSetDown)
{
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
    for (const AdapterKind& kind : AdapterKinds())
        for (const Going& going : WaysToGo(kind)) {
            SCOPED_TRACE(std::string(kind.what) + ", " + going.what);
            busy::PrivateVeth veth;
            if (!veth.Ready()) {
                GTEST_SKIP() << veth.Why();
            }
            if (kind.name != busy::PrivateVeth::kCaptureSide && !busy::PrivateVeth::Run(kind.make)) {
                // A kernel without VLANs (no 8021q module) has none to take away.
                ASSERT_TRUE(kind.tag) << "cannot make " << kind.what;
                std::printf("skipped %s: the kernel makes none\n", kind.what);
                break;
            }
            auto send = [&](uint32_t from, uint32_t to) {
                for (uint32_t i = from; i < to; ++i) {
                    auto frame = testpcap::UdpFrame(a, b, 7000, 5000, i);
                    testpcap::FillIp4Checksum(frame.data() + 14); // a bridge's firewall hook drops it else
                    EXPECT_TRUE(veth.Inject(kind.tag ? testpcap::Tagged(frame, 0x8100, kind.tag) : frame));
                }
            };
            testhelper::Process helper({kind.name, "udp"});
            ASSERT_TRUE(helper.Started());
            ASSERT_TRUE(testhelper::ReadHeader(helper.Output())) << helper.Said();
            // Frames cross the adapter into the capture (a bridge forwards once it is up)...
            uint32_t probes = 0;
            uint64_t handed = 0;
            for (auto end = steady_clock::now() + 10s; (handed = HandedOver(helper)) == 0; ++probes) {
                ASSERT_LT(steady_clock::now(), end) << "no frame reaches the capture";
                send(probes, probes + 1);
            }
            ASSERT_NE(handed, UINT64_MAX) << helper.Said();
            const uint64_t before = handed / kRecordBytes;
            // ... and then some are still being gathered into the kernel's block as it goes.
            send(probes, probes + 30);
            const auto goes = steady_clock::now();
            ASSERT_TRUE(busy::PrivateVeth::Run(going.command));
            const auto took = steady_clock::now() - goes;
            if (!helper.Ended(10s)) {
                ADD_FAILURE() << "still running 10 s after its adapter went";
                continue;
            }
            std::map<uint16_t, int> ports = testhelper::UdpPorts(helper.Output());
            // A loaded machine may take the grace or more between the set-down and the
            // deletion: the adapter then did stay set down, and either ending is right.
            const bool stayedDown =
                going.exitCode == 1 && took >= milliseconds(LinkWatch::kGraceMs) && helper.ExitCode() == 3;
            const std::string said = stayedDown ? SetDownSaid(kind) : going.said;
            EXPECT_EQ(helper.ExitCode(), stayedDown ? 3 : going.exitCode)
                << "the way took " << duration_cast<milliseconds>(took).count() << " ms";
            EXPECT_NE(helper.Said().find(said), std::string::npos) << helper.Said();
            EXPECT_EQ(ports[5000], before + 30);
        }
}

// A filter change lets through no frame that neither the filter before nor the one after it
// takes, whichever of the kernel and the helper runs each: here a filter the helper runs
// itself (the kernel refuses its length) gives way to one the kernel runs, while frames the
// first refuses wait in the ring (the helper held up, SIGSTOP, as a loaded machine holds it).
TEST(CaptureHelperEdge, AFilterChangeLetsThroughNoFrameThatNeitherFilterTakes)
{
    busy::PrivateVeth veth;
    if (!veth.Ready())
        GTEST_SKIP() << veth.Why();
    testhelper::Process helper(
        {busy::PrivateVeth::kCaptureSide, testhelper::TooLongForTheKernel("udp port 5000")});
    ASSERT_TRUE(helper.Started());
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 20};
    auto send = [&](uint16_t port) {
        for (uint32_t i = 0; i < 20; ++i)
            veth.Inject(testpcap::UdpFrame(a, b, 7000, port, i));
    };
    ASSERT_TRUE(testhelper::ReadHeader(helper.Output())) << helper.Said();
    send(5000);
    size_t from = helper.Said().size();
    helper.Signal(SIGUSR1);
    ASSERT_TRUE(SaysAfter(helper, from, "handed over")) << helper.Said();
    helper.Signal(SIGSTOP);
    send(6000); // taken by neither filter
    helper.Write("udp port 7000\n");
    std::this_thread::sleep_for(200ms); // in the ring (the kernel takes them as they come)
    helper.Signal(SIGCONT);
    std::this_thread::sleep_for(500ms); // the new filter in place
    send(7000);
    from = helper.Said().size();
    helper.Signal(SIGUSR1);
    ASSERT_TRUE(SaysAfter(helper, from, "handed over")) << helper.Said();
    helper.Signal(SIGTERM);
    ASSERT_TRUE(helper.Ended(5s));
    EXPECT_EQ(helper.ExitCode(), 0);
    EXPECT_EQ(testhelper::UdpPorts(helper.Output()), (std::map<uint16_t, int>{{5000, 20}, {7000, 20}}));
}
