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

// An adapter set down and then taken away (a USB adapter unplugged after its link went, a
// VLAN deleted after it was set down), or taken away and made again under its name, ends the
// capture as one taken away while up does: exit status 1 and the reason, not a helper that
// waits for ever on an adapter that is no more.
TEST(CaptureHelperEdge, EndsWhenItsAdapterIsDeletedWhileSetDown)
{
    const std::string side = busy::PrivateVeth::kCaptureSide;
    const std::string remake = std::string(" && ip link add ") + busy::PrivateVeth::kInjectSide +
                               " type veth peer name " + side + " && ip link set up dev " + side;
    const struct
    {
        const char* name;
        std::string command;
    } cases[] = {
        {"deleted while down", "ip link set down dev " + side + " && ip link del " + side},
        {"deleted while down, made again",
         "ip link set down dev " + side + " && ip link del " + side + remake},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        busy::PrivateVeth veth;
        if (!veth.Ready())
            GTEST_SKIP() << veth.Why();
        testhelper::Process helper({side, "udp"});
        ASSERT_TRUE(helper.Started());
        ASSERT_TRUE(testhelper::ReadHeader(helper.Output())) << helper.Said();
        ASSERT_TRUE(busy::PrivateVeth::Run(c.command));
        if (!helper.Ended(10s)) {
            ADD_FAILURE() << "still running 10 s after its adapter was deleted";
            continue;
        }
        EXPECT_EQ(helper.ExitCode(), 1);
        EXPECT_NE(helper.Said().find("capture on '" + side + "' failed: The interface disappeared"),
                  std::string::npos)
            << helper.Said();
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
