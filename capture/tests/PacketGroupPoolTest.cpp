#include "capture/PacketGroupPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "capture/PluginLog.h"
#include "capture/QVPCapDevice.h"
#include "capture/tests/support/DeviceHarness.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

using namespace std::chrono;

namespace {

// What a device does with a group: one pointer per object, each sharing the group's life.
std::vector<std::shared_ptr<CQVIP>> Objects(const std::shared_ptr<CQVIP>& group)
{
    std::vector<std::shared_ptr<CQVIP>> out;
    for (size_t i = 0; i < PacketGroupPool::kObjectsPerGroup; ++i)
        out.emplace_back(group, group.get() + i);
    return out;
}

} // namespace

// A group comes back to the pool when its last object is gone, and the next taker gets it
// again, its objects still usable; a new group is made only while none waits.
TEST(PacketGroupPool, GroupsGivenBackAreHandedOutAgainBeforeNewOnesAreMade)
{
    auto pool = std::make_shared<PacketGroupPool>();
    std::vector<std::shared_ptr<CQVIP>> first = Objects(pool->Take());
    CQVIP* const memory = first[0].get();
    const uint8_t a[4] = {10, 0, 0, 1}, b[4] = {10, 0, 0, 2};
    const auto frame = testpcap::UdpFrame(a, b, 5000, 6000, 7);
    ASSERT_TRUE(first.back()->Parse(frame.data(), frame.size()));
    first.resize(1);
    EXPECT_EQ(pool->SpareCount(), 0u); // one object still in use holds the group
    first.clear();
    EXPECT_EQ(pool->SpareCount(), 1u);

    std::vector<std::shared_ptr<CQVIP>> again = Objects(pool->Take());
    EXPECT_EQ(again[0].get(), memory);
    EXPECT_EQ(pool->Made(), 1u);
    EXPECT_EQ(again.back()->DestPort(), 6000); // left as its last packet left it
    const auto next = testpcap::UdpFrame(b, a, 7000, 5000, 8, 160);
    ASSERT_TRUE(again.back()->Parse(next.data(), next.size()));
    EXPECT_EQ(again.back()->DestPort(), 5000);
    EXPECT_EQ(again.back()->UDPPayload().size(), 160u);

    std::vector<std::shared_ptr<CQVIP>> second = Objects(pool->Take());
    EXPECT_NE(second[0].get(), memory);
    EXPECT_EQ(pool->Made(), 2u);
    again.clear();
    second.clear();
    EXPECT_EQ(pool->SpareCount(), 2u);
}

// A device replays into the groups that closed devices gave back: with more spare groups in
// the pool than a replay ever holds at once (its queue, the reader's and the worker's
// batches, the reader's spares), the process makes no new group, and the device's end gives
// them all back.
TEST(PacketGroupPool, ADeviceTakesItsPacketMemoryFromGroupsGivenBack)
{
    TempTree tree;
    std::filesystem::create_directories(tree / "log");
    PluginLog().SetFolder((tree / "log").string());
    const uint8_t phone[4] = {10, 0, 0, 9}, server[4] = {10, 0, 0, 1};
    constexpr uint32_t kPackets = 3 * PacketGroupPool::kObjectsPerGroup;
    testpcap::Frames frames;
    for (uint32_t i = 0; i < kPackets; ++i)
        frames.emplace_back(0, testpcap::UdpFrame(phone, server, 5000, 5000, i));
    const std::string file = (tree / "replay.pcap").string();
    testpcap::Write(file, frames);
    constexpr size_t kSpare = 10; // 13100 objects; a replay holds fewer than 7500
    const auto pool = PacketGroupPool::Shared();
    {
        std::vector<std::shared_ptr<CQVIP>> groups;
        while (groups.size() < kSpare)
            groups.push_back(pool->Take());
    }
    const size_t made = pool->Made();
    PluginLog().SetEnabled(false);
    auto device = std::make_unique<QVPCapDevice>(0, testdevice::Reader({{"NoChannels", "1"}}));
    std::atomic<uint32_t> handled{0};
    device->SetPacketHandler([&](const CQVIP&, bool) { ++handled; });
    device->SetName(file);
    device->CQVThread::Start();
    const auto end = steady_clock::now() + 30s;
    while (handled < kPackets && steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(handled.load(), kPackets);
    device.reset();
    PluginLog().SetEnabled(true);
    EXPECT_EQ(pool->Made(), made);
    EXPECT_GE(pool->SpareCount(), kSpare);
}
