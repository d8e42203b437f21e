#include "capture/QVPCapDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "capture/MultiZyR.h"
#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/TerminalManager.h"
#include "capture/sip/pcap_library.h"
#include "capture/tests/support/DeviceHarness.h"
#include "capture/tests/support/HeardCall.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/LogPrefix.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono;
using testdevice::Reader;

namespace {

const uint8_t kPhone[4] = {10, 0, 0, 9}, kServer[4] = {10, 0, 0, 1};

pcap_pkthdr Header(uint32_t caplen, uint32_t len)
{
    pcap_pkthdr h{};
    h.caplen = caplen;
    h.len = len;
    return h;
}

void Offer(QVPCapDevice& d, const std::vector<uint8_t>& frame)
{
    const auto h = Header(static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size()));
    d.OnPacket(h, frame.data());
}

// Device 0 with the settings given, logging into a temporary tree.
struct Fixture
{
    TempTree tree;
    std::unique_ptr<QVPCapDevice> device;

    explicit Fixture(testdevice::Settings settings = {}, int index = 0)
    {
        std::filesystem::create_directories(tree / "log");
        PluginLog().SetFolder((tree / "log").string());
        device = std::make_unique<QVPCapDevice>(index, Reader(std::move(settings)));
    }
    std::string Log() const { return TempTree::ReadAll(PluginLog().GetPath()); }
};

} // namespace

TEST(QVPCapDevice, SerialNumbersChannelsAndSetupPorts)
{
    struct Case
    {
        int index;
        testdevice::Settings settings;
        uint64_t serial;
        int channels;
        bool refused; // the serial leaves port numbers outside 1 ... 2^31-1: default and a warning
    } cases[] = {
        {0, {{"SetupMode", "true"}}, 1111000000, 160, false},
        {1, {{"SetupMode", "true"}, {"NoChannels1", "3"}}, 1111100000, 3, false},
        {0, {{"SetupMode", "true"}, {"SerialNo", "0"}, {"NoChannels", "0"}}, 1111000000, 160, false},
        {0, {{"SetupMode", "true"}, {"SerialNo", "abc"}, {"NoChannels", "161"}}, 1111000000, 160, false},
        {1,
         {{"SetupMode", "true"}, {"SerialNo1", "77"}, {"NoChannels1", "5"}, {"NoChannels", "2"}},
         77,
         5,
         false},
        {0, {{"SetupMode", "true"}, {"SerialNo", "4200000000"}, {"NoChannels", "x"}}, 1111000000, 160, true},
        {0, {{"SetupMode", "true"}, {"SerialNo", "4294967296"}, {"NoChannels", "2"}}, 1111000000, 2, true},
        {1, {{"SetupMode", "true"}, {"SerialNo1", "18446744073709551615"}}, 1111100000, 160, true},
        {0, {{"SetupMode", "true"}, {"SerialNo", "2147483489"}}, 1111000000, 160, true},
        {0, {{"SetupMode", "true"}, {"SerialNo", "2147483488"}}, 2147483488, 160, false},
        {0, {{"SetupMode", "true"}, {"SerialNo", "2147483647"}, {"NoChannels", "1"}}, 2147483647, 1, false},
    };
    for (const auto& c : cases) {
        Fixture f(c.settings, c.index);
        EXPECT_EQ(f.Log().find("### WARNING ### SerialNo=") != std::string::npos, c.refused) << c.serial;
        EXPECT_EQ(f.device->SerialNumber(), c.serial);
        EXPECT_EQ(f.device->ChannelCount(), c.channels);
        int registered = 0;
        for (int slot = 0; slot < CPortManager::kSlots; ++slot)
            registered += CPortManager::Instance().GetPortNumberAt(slot) != 0;
        EXPECT_EQ(registered, c.channels);
        EXPECT_EQ(f.device->Port(0).GetPortNumber(), static_cast<int64_t>(c.serial));
        EXPECT_EQ(f.device->Port(c.channels - 1).GetPortNumber(),
                  static_cast<int64_t>(c.serial + c.channels - 1));
        EXPECT_EQ(f.device->GetType(), 6);
        EXPECT_STREQ(f.device->GetName(), "Ether");
    }
    for (int slot = 0; slot < CPortManager::kSlots; ++slot)
        EXPECT_EQ(CPortManager::Instance().GetPortNumberAt(slot), 0);
}

// Outside setup mode the configured phones are the channels, each port numbered by its phone.
TEST(QVPCapDevice, NormalModeChannelsAreTheConfiguredPhones)
{
    Fixture f({{"SerialNo", "500"},
               {"NoChannels", "10"},
               {"PhoneIP_503", "10.0.0.3"},
               {"PhoneIP_501", "10.0.0.1"},
               {"PhoneIP_512", "10.0.0.12"}});
    EXPECT_EQ(f.device->ChannelCount(), 2);
    EXPECT_EQ(f.device->Port(0).GetPortNumber(), 501);
    EXPECT_EQ(f.device->Port(1).GetPortNumber(), 503);
    EXPECT_EQ(f.device->Terminals().Terminals().size(), 2u);
    const auto before = f.device->Terminals().Terminals();
    // The second phone's user dials (digits go at every on-hook and call end): a call starts.
    before[1]->dialledDigits = "12";
    // Resets the terminal map: the idle phone stands again as configured, fresh; the phone
    // whose call starts keeps its entry and the digits, the number of that call.
    EXPECT_EQ(f.device->DeviceCtrl(0, VOIP_CMD_RESET_TERM_MAP, ""), 0);
    const auto& after = f.device->Terminals().Terminals();
    ASSERT_EQ(after.size(), 2u);
    for (const auto& t : before) {
        SCOPED_TRACE(t->serial);
        const auto now =
            std::find_if(after.begin(), after.end(), [&](const auto& a) { return a->serial == t->serial; });
        ASSERT_NE(now, after.end());
        EXPECT_EQ((*now)->channel, t->channel);
        EXPECT_EQ(*now == t, t->serial == 503);
        EXPECT_EQ((*now)->dialledDigits, t->serial == 503 ? "12" : "");
    }
}

TEST(QVPCapDevice, ComposedFiltersCompileAndApply)
{
    const std::string base = QVPCapDevice::kBaseFilter;
    {
        Fixture ip(testdevice::Settings{{"IPFilter", "ip"}});
        EXPECT_EQ(ip.device->BaseFilter(), base);
        EXPECT_EQ(ip.device->ComposeFilter(), "(" + base + ")");
    }
    Fixture f(testdevice::Settings{{"IPFilter", "host 10.0.0.7"}, {"IPExclusionFilter", "port 22"}});
    EXPECT_EQ(f.device->BaseFilter(), "(host 10.0.0.7) or " + base);
    IPAddressHolder a;
    a.SetV4(10, 0, 0, 9);
    f.device->SetRTPFilter(2, a.raw.data(), 4000, 0xFFFF);
    f.device->SetRTPFilter(1, a.raw.data(), 5000, 5001);
    EXPECT_EQ(f.device->ComposeFilter(),
              "(((host 10.0.0.7) or " + base +
                  ") or ((host 10.0.0.9 and udp port 5000) or (host 10.0.0.9 and udp port "
                  "5001)) or (host 10.0.0.9 and udp port 4000)) and not (port 22)");
    f.device->SetRTPFilter(1, a.raw.data(), 5000, 5000);
    f.device->ClearRTPFilter(2);
    f.device->ClearRTPFilter(9);
    EXPECT_EQ(f.device->ComposeFilter(),
              "(((host 10.0.0.7) or " + base + ") or (host 10.0.0.9 and udp port 5000)) and not (port 22)");

    Fixture unbalanced(
        testdevice::Settings{{"IPFilter", "host 1.2.3.4) or (tcp"}, {"IPExclusionFilter", "(port 22"}});
    EXPECT_EQ(unbalanced.device->ComposeFilter(), "(" + base + ")");
    EXPECT_NE(unbalanced.Log().find("IPFilter has unbalanced parentheses"), std::string::npos);
}

TEST(QVPCapDevice, BaseFilterPassesUdpWithOrWithoutVlanTag)
{
    ASSERT_TRUE(qvn::net::LoadPcapLibrary());
    const auto& api = qvn::net::Pcap();
    pcap_t* dead = api.pcap_open_dead(DLT_EN10MB, 65535);
    bpf_program program{};
    ASSERT_EQ(api.pcap_compile(dead, &program, QVPCapDevice::kBaseFilter, 1, 0x00FFFFFF), 0);
    api.pcap_close(dead);
    const auto records =
        testpcap::Read(std::string(ZYR_SOURCE_DIR) + "/capture/tests/fixtures/ip_layer.pcap");
    ASSERT_EQ(records.size(), 19u);
    // Frames 7 (TCP), 10 (ICMP), 14 and 15 (ARP) carry no UDP.
    const std::set<size_t> other = {7, 10, 14, 15};
    for (size_t i = 0; i < records.size(); ++i) {
        pcap_pkthdr h{};
        h.caplen = h.len = static_cast<uint32_t>(records[i].bytes.size());
        const bool udp = !other.count(i + 1);
        EXPECT_EQ(api.pcap_offline_filter(&program, &h, records[i].bytes.data()) != 0, udp)
            << "frame " << i + 1;
    }
    api.pcap_freecode(&program);
}

namespace {

// A UDP frame for the filter cases: IPv4 (with `optionWords` of IP options) or IPv6, untagged
// or behind an 802.1Q tag, an IPv4 one possibly a later fragment of its datagram.
struct FilterCase
{
    const char* what;
    bool vlan;
    bool ipv6;
    int optionWords;
    bool laterFragment;
    uint16_t sport, dport;
    std::vector<uint8_t> payload;
    bool kept;
};

std::vector<uint8_t> CaseFrame(const FilterCase& c)
{
    std::vector<uint8_t> f = {0, 0x1b, 0x4f, 0, 0, 2, 0, 0x1b, 0x4f, 0, 0, 1};
    if (c.vlan)
        f.insert(f.end(), {0x81, 0x00, 0x00, 0x2a});
    const size_t udpLength = 8 + c.payload.size();
    if (c.ipv6) {
        f.insert(f.end(), {0x86, 0xdd, 0x60, 0, 0, 0, uint8_t(udpLength >> 8), uint8_t(udpLength), 17, 64});
        for (int i = 0; i < 32; ++i)
            f.push_back(i == 15 || i == 31 ? uint8_t(1 + i / 16) : (i == 0 || i == 16 ? 0xfd : 0));
    } else {
        const size_t header = 20 + 4 * size_t(c.optionWords), total = header + udpLength;
        // The header's bytes in their order, kept as rows of the header's drawing.
        // clang-format off
        f.insert(f.end(), {0x08, 0x00, uint8_t(0x45 + c.optionWords), 0, uint8_t(total >> 8), uint8_t(total), 0, 1,
                           uint8_t(c.laterFragment ? 0x00 : 0x40), uint8_t(c.laterFragment ? 0xb9 : 0), 64, 17, 0,
                           0, 10, 0, 0, 9, 10, 0, 0, 1});
        // clang-format on
        f.insert(f.end(), 4 * size_t(c.optionWords), 1); // no-operation options
    }
    f.insert(f.end(), {uint8_t(c.sport >> 8), uint8_t(c.sport), uint8_t(c.dport >> 8), uint8_t(c.dport),
                       uint8_t(udpLength >> 8), uint8_t(udpLength), 0, 0});
    f.insert(f.end(), c.payload.begin(), c.payload.end());
    f.resize(std::max<size_t>(f.size(), 60), 0); // an Ethernet frame's padding
    return f;
}

} // namespace

// Frames the decoder drops at once (a UNISTIM port's datagrams that are no command) stay in
// the kernel, so that a flood of them costs the capture nothing; every frame the decoder uses
// still passes, with the settings' filters composed in, and a handler of one's own still
// gets all the composed filter takes in. A replay, which has no kernel to leave them in, runs
// the composed filter alone over its packets, as a handler's capture does.
TEST(QVPCapDevice, TheDecodersNoiseStaysInTheKernelAndItsTrafficPasses)
{
    const std::vector<uint8_t> command = {0, 0, 0, 1, 2, 0x16, 0x05, 0x02}, ack = {0, 0, 0, 1, 1, 0, 0, 0};
    const std::vector<uint8_t> rtp = {0x80, 0x08, 0, 1, 0, 0, 0, 0xa0, 0, 0, 0, 1, 0xd5, 0xd5};
    const std::vector<uint8_t> zeros(1272, 0), shortOne = {0, 0, 0};
    const std::vector<FilterCase> cases = {
        {"command to the phone's 5000", false, false, 0, false, 7000, 5000, command, true},
        {"command from 5100", false, false, 0, false, 5100, 32000, command, true},
        {"command behind a tag", true, false, 0, false, 5000, 5000, command, true},
        {"command behind IP options", false, false, 2, false, 7000, 5000, command, true},
        {"tagged command behind IP options", true, false, 3, false, 5100, 5000, command, true},
        {"audio on other ports", false, false, 0, false, 20000, 30000, rtp, true},
        {"tagged audio", true, false, 1, false, 30002, 20002, rtp, true},
        {"other ports' zeros", false, false, 0, false, 40000, 6000, zeros, true},
        {"a later fragment", false, false, 0, true, 5000, 5000, zeros, true},
        {"IPv6 zeros on 5000", false, true, 0, false, 40000, 5000, zeros, true},
        {"tagged IPv6 ack on 7000", true, true, 0, false, 7000, 5000, ack, true},
        {"zeros to 5000", false, false, 0, false, 40000, 5000, zeros, false},
        {"ack from 7000", false, false, 0, false, 7000, 5000, ack, false},
        {"ack to 5100", false, false, 0, false, 32000, 5100, ack, false},
        {"three bytes to 5000", false, false, 0, false, 32000, 5000, shortOne, false},
        {"tagged zeros to 5000", true, false, 0, false, 40000, 5000, zeros, false},
        {"tagged ack from 5100 behind IP options", true, false, 2, false, 5100, 40000, ack, false},
        {"ack behind IP options", false, false, 4, false, 5000, 5000, ack, false},
    };
    ASSERT_TRUE(qvn::net::LoadPcapLibrary());
    const auto& api = qvn::net::Pcap();
    const auto verdicts = [&](const std::string& text) {
        pcap_t* dead = api.pcap_open_dead(DLT_EN10MB, 65535);
        bpf_program program{};
        EXPECT_EQ(api.pcap_compile(dead, &program, text.c_str(), 1, 0x00FFFFFF), 0) << api.pcap_geterr(dead);
        api.pcap_close(dead);
        std::vector<bool> kept;
        for (const auto& c : cases) {
            const auto frame = CaseFrame(c);
            pcap_pkthdr h{};
            h.caplen = h.len = static_cast<uint32_t>(frame.size());
            kept.push_back(api.pcap_offline_filter(&program, &h, frame.data()) != 0);
        }
        api.pcap_freecode(&program);
        return kept;
    };
    Fixture plain;
    Fixture composed(testdevice::Settings{{"IPFilter", "host 10.0.0.9"}, {"IPExclusionFilter", "port 22"}});
    IPAddressHolder phone;
    phone.SetV4(10, 0, 0, 9);
    composed.device->SetRTPFilter(1, phone.raw.data(), 5000, 20000);
    for (const auto* f : {&plain, &composed}) {
        f->device->SetName("\\Device\\NPF_test");
        const std::vector<bool> kept = verdicts(f->device->AppliedFilter());
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(kept[i], cases[i].kept) << cases[i].what << " with " << f->device->AppliedFilter();
    }
    for (const auto* f : {&plain, &composed}) {
        TempTree::WriteAll(f->tree / "calls.pcap", "");
        f->device->SetName((f->tree / "calls.pcap").string());
        EXPECT_EQ(f->device->AppliedFilter(), f->device->ComposeFilter()) << "a replay";
        f->device->SetName("\\Device\\NPF_test");
    }
    plain.device->SetPacketHandler([](const CQVIP&, bool) {});
    EXPECT_EQ(plain.device->AppliedFilter(), plain.device->ComposeFilter());
    for (bool kept : verdicts(plain.device->AppliedFilter()))
        EXPECT_TRUE(kept);
}

TEST(QVPCapDevice, ControlCodes)
{
    Fixture f(testdevice::Settings{{"WritePCapFile", "true"}});
    EXPECT_TRUE(f.device->DumpFileFlag());
    EXPECT_EQ(f.device->DeviceCtrl(0, VOIP_CMD_ENABLE_PCAPFILE, "TRUE"), 0);
    EXPECT_FALSE(f.device->DumpFileFlag());
    EXPECT_EQ(f.device->DeviceCtrl(0, VOIP_CMD_ENABLE_PCAPFILE, "true"), 0);
    EXPECT_TRUE(f.device->DumpFileFlag());
    EXPECT_EQ(f.device->DeviceCtrl(0, VOIP_CMD_NOT_SERVED, ""), -1);
    EXPECT_EQ(f.device->DeviceCtrl(0, VOIP_CMD_SET_IPPROTOCOL, nullptr), 0);
    EXPECT_EQ(f.device->DeviceCtrl(0, VOIP_CMD_ENABLE_LOGGING, "false"), 0);
    EXPECT_FALSE(PluginLog().IsEnabled());
    EXPECT_EQ(f.device->DeviceCtrl(0, VOIP_CMD_ENABLE_LOGGING, "true"), 0);
    EXPECT_TRUE(PluginLog().IsEnabled());
}

TEST(QVPCapDevice, PacketSizesAndTruncatedCaptures)
{
    Fixture f;
    auto frame = testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 1);
    std::vector<uint8_t> big(9000, 0);
    f.device->OnPacket(Header(31, 31), big.data());
    f.device->OnPacket(Header(8193, 8193), big.data());
    f.device->OnPacket(Header(32, 32), frame.data()); // reaches the parser, which refuses it
    f.device->OnPacket(Header(60, 74), frame.data()); // captured less than the wire carried
    EXPECT_EQ(f.device->QueuedPackets(), 0u);
    Offer(*f.device, frame);
    EXPECT_EQ(f.device->QueuedPackets(), 1u);
    EXPECT_EQ(f.device->PacketsOffered(), 5u);
}

namespace {

// 33000 packets offered while the worker is blocked leave the newest 32768 queued and 232
// lost without a warning; once one is taken, 793 more bring the 1024th loss and its warning.
// Offer (first, count) hands in the packets numbered first ... first + count - 1.
void ExpectOverflowDropsTheOldest(Fixture& f, const std::function<void(uint32_t, uint32_t)>& offer)
{
    offer(0, 33000);
    EXPECT_EQ(f.device->QueuedPackets(), QVPCapDevice::kQueueCapacity);
    EXPECT_EQ(f.device->PacketsLost(), 232u);
    EXPECT_EQ(f.Log().find("packets lost"), std::string::npos);
    auto oldestSequence = [&] {
        auto oldest = f.device->TakeQueuedPacket();
        uint32_t sequence = UINT32_MAX;
        if (!oldest)
            return sequence;
        std::memcpy(&sequence, oldest->UDPPayload().data(), 4);
        f.device->RecyclePacket(oldest);
        return sequence;
    };
    EXPECT_EQ(oldestSequence(), 232u);
    offer(33000, 793);
    EXPECT_EQ(f.device->QueuedPackets(), QVPCapDevice::kQueueCapacity);
    EXPECT_EQ(f.device->PacketsLost(), 1024u);
    EXPECT_NE(f.Log().find("QVPCapDevice::AllocatePacket: ### WARNING ### packets lost: 1024.\n"),
              std::string::npos);
    EXPECT_EQ(oldestSequence(), 1025u);
}

} // namespace

TEST(QVPCapDevice, OverflowDropsTheOldestAndWarnsEvery1024)
{
    Fixture f;
    ExpectOverflowDropsTheOldest(f, [&](uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count; ++i)
            Offer(*f.device, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, i));
    });
}

// The capture wrapper's packets (here an adapter's) are queued a batch at a time: at the
// batch's end, or as soon as a drain batch of them waits. A batch that would overfill the
// queue drops its oldest packets, counted and warned about as a single packet's would be.
TEST(QVPCapDevice, AdapterPacketsQueueABatchAtATimeAndOverflowDropsTheOldest)
{
    auto adapter = [] {
        auto f = std::make_unique<Fixture>();
        f->device->SetName("\\Device\\NPF_test");
        EXPECT_TRUE(f->device->IsAdapter());
        return f;
    };
    auto capture = [](Fixture& f, uint32_t first, uint32_t count) {
        for (uint32_t i = first; i < first + count; ++i) {
            const auto frame = testpcap::UdpFrame(kPhone, kServer, 5000, 5000, i);
            f.device->OnCapturedPacket(
                Header(static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())),
                frame.data());
        }
    };
    auto f = adapter();
    const auto tooShort = testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 0);
    f->device->OnCapturedPacket(Header(32, 32), tooShort.data()); // refused by the parser
    capture(*f, 0, QVPCapDevice::kDrainBatch - 1);
    EXPECT_EQ(f->device->QueuedPackets(), 0u);
    capture(*f, 1023, 1);
    EXPECT_EQ(f->device->QueuedPackets(), 1024u);
    capture(*f, 1024, 976);
    EXPECT_EQ(f->device->QueuedPackets(), 1024u);
    f->device->OnBatchEnd();
    f->device->OnBatchEnd();
    EXPECT_EQ(f->device->QueuedPackets(), 2000u);
    EXPECT_EQ(f->device->PacketsOffered(), 2001u);

    f = adapter();
    ExpectOverflowDropsTheOldest(*f, [&](uint32_t first, uint32_t count) {
        capture(*f, first, count);
        f->device->OnBatchEnd();
    });
}

// A replay read far faster than the worker hands packets on waits for room in the queue
// instead of dropping (the queue's drop-oldest is for live capture, tested above): every
// packet of a file bigger than the queue arrives, in order, and the replay keeps no more
// than its limit queued.
TEST(QVPCapDevice, ReplayOfAFileBiggerThanTheQueueLosesNothing)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    PluginLog().SetEnabled(false); // the packet count line comes every 2048 packets
    constexpr uint32_t kPackets = QVPCapDevice::kQueueCapacity + 8000;
    const std::string file = (f.tree / "big.pcap").string();
    testpcap::Frames frames;
    for (uint32_t i = 0; i < kPackets; ++i)
        frames.emplace_back(0, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, i));
    testpcap::Write(file, frames);
    std::mutex lock;
    std::vector<uint32_t> sequences;
    QVPCapDevice& device = *f.device;
    constexpr size_t kFull = QVPCapDevice::kReplayQueueLimit;
    size_t mostQueued = 0;
    device.SetPacketHandler([&](const CQVIP& p, bool) {
        // The worker starts only once the reader has filled the queue up to its limit, and
        // a while later: a reader not held there would go on filling it.
        if (sequences.empty()) {
            for (int i = 0; i < 2000 && device.QueuedPackets() < kFull; ++i)
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(100ms);
        }
        mostQueued = std::max(mostQueued, device.QueuedPackets());
        uint32_t sequence;
        std::memcpy(&sequence, p.UDPPayload().data(), 4);
        std::lock_guard<std::mutex> g(lock);
        sequences.push_back(sequence);
    });
    device.SetName(file);
    device.CQVThread::Start();
    const auto end = steady_clock::now() + 30s;
    auto count = [&] {
        std::lock_guard<std::mutex> g(lock);
        return sequences.size();
    };
    while (count() < kPackets && steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    const uint32_t lost = device.PacketsLost();
    f.device.reset();
    PluginLog().SetEnabled(true);
    EXPECT_EQ(lost, 0u);
    EXPECT_GE(mostQueued, kFull - QVPCapDevice::kDrainBatch);
    EXPECT_LE(mostQueued, kFull);
    ASSERT_GE(sequences.size(), kPackets);
    for (uint32_t i = 0; i < kPackets; ++i)
        ASSERT_EQ(sequences[i], i) << "packet " << i;
}

// A replay waiting for room does not hold up closing: the worker that would make room is
// the one stopping the capture.
TEST(QVPCapDevice, ClosingWhileAReplayWaitsForRoomReturnsWithinASecond)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    PluginLog().SetEnabled(false);
    const std::string file = (f.tree / "big.pcap").string();
    testpcap::Frames frames;
    for (uint32_t i = 0; i < QVPCapDevice::kQueueCapacity + 2000; ++i)
        frames.emplace_back(0, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, i));
    testpcap::Write(file, frames);
    f.device->SetPacketHandler([](const CQVIP&, bool) { std::this_thread::sleep_for(200us); });
    f.device->SetName(file);
    f.device->CQVThread::Start();
    constexpr size_t kWaitsForRoom = QVPCapDevice::kReplayQueueLimit - QVPCapDevice::kDrainBatch;
    for (int i = 0; i < 2000 && f.device->QueuedPackets() < kWaitsForRoom; ++i)
        std::this_thread::sleep_for(5ms);
    // Timed to the stop: freeing the device's ports afterwards waits for nothing (see below).
    const auto start = steady_clock::now();
    f.device->Stop();
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 1000);
    f.device.reset();
    PluginLog().SetEnabled(true);
}

TEST(QVPCapDevice, ReplayFeedsTheDecodersRepeatedlyWithTheServerFlag)
{
    Fixture f(testdevice::Settings{{"ServerIPAddr", "10.0.0.1"}});
    const std::string file = (f.tree / "call.pcap").string();
    testpcap::Write(file, {{0, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 0)},
                           {20'000, testpcap::UdpFrame(kServer, kPhone, 5000, 5000, 1)},
                           {40'000, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 2)}});
    testdevice::Recorder r;
    r.Attach(*f.device);
    f.device->SetName(file);
    EXPECT_FALSE(f.device->IsAdapter());
    ASSERT_TRUE(f.device->CQVThread::Start());
    ASSERT_TRUE(r.WaitFor(7, 3000ms));
    EXPECT_EQ(f.device->GetStatus(), 0);
    // Stopping during the replay is prompt. Freeing the device afterwards waits for nothing,
    // but its 160 ports' buffers (20 MB) take a thread-sanitized build a good part of a
    // second on a loaded machine, so that is left out of the time.
    const auto start = steady_clock::now();
    f.device->Stop();
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 1000);
    f.device.reset();
    const auto packets = r.Packets();
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(packets[i].sequence, i % 3);
        EXPECT_EQ(packets[i].fromServer, i % 3 == 1);
    }
}

TEST(QVPCapDevice, ClosingDuringReplayReturnsWithinASecond)
{
    Fixture f;
    const std::string empty = (f.tree / "e.pcap").string(), shortFile = (f.tree / "s.pcap").string(),
                      longFile = (f.tree / "l.pcap").string();
    testpcap::Write(empty, {});
    testpcap::Write(shortFile, {{0, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 0)}});
    testpcap::Frames many;
    for (uint32_t i = 0; i < 3000; ++i)
        many.emplace_back(i * 700'000ull, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, i));
    testpcap::Write(longFile, many);
    f.device.reset();
    PluginLog().SetEnabled(false); // a hundred starts would write a lot
    for (int i = 0; i < 100; ++i) {
        QVPCapDevice device(0, Reader({{"NoChannels", "1"}}));
        device.SetName(i % 3 == 0 ? empty : i % 3 == 1 ? shortFile : longFile);
        device.CQVThread::Start();
        std::this_thread::sleep_for(microseconds(i * 53 % 3000));
        const auto start = steady_clock::now();
        device.Stop();
        EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 1000) << "round " << i;
    }
    PluginLog().SetEnabled(true);
}

TEST(QVPCapDevice, FailedFirstStartRetriesAndDrainsOnceTheFileAppears)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    const std::string file = (f.tree / "later.pcap").string();
    testdevice::Recorder r;
    r.Attach(*f.device);
    f.device->SetName(file);
    ASSERT_TRUE(f.device->CQVThread::Start());
    // The file comes only once the first start has failed and said why: on a loaded machine
    // that start may come late, and the file must not be there before it.
    const std::string failed = "Could not start the pcap driver, message: 'could not open device'";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return f.device->GetStatus() == DEVICE_STATUS_INIT_ERROR &&
                   f.Log().find(failed) != std::string::npos;
        },
        30s))
        << "status " << f.device->GetStatus() << "\n"
        << f.Log();
    testpcap::Write(file, {{0, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 42)}});
    ASSERT_TRUE(r.WaitFor(1, 30000ms));
    EXPECT_EQ(r.Packets()[0].sequence, 42u);
    EXPECT_EQ(f.device->GetStatus(), 0);
    f.device.reset();
}

// Something that is no standard exception (here thrown by the library's probe) still ends the
// start with its own line, and the device keeps the ports at -7 instead of dying.
TEST(QVPCapDevice, AStartThatThrowsANonStandardExceptionIsLoggedAndStopped)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    const std::string file = (f.tree / "one.pcap").string();
    testpcap::Write(file, {{0, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 1)}});
    ASSERT_TRUE(qvn::net::LoadPcapLibrary());
    // The binding is one process-wide table: swap the probe for one that throws, and put it back.
    auto& api = const_cast<qvn::net::PcapApi&>(qvn::net::Pcap());
    struct Restore
    {
        qvn::net::PcapApi& api;
        decltype(api.pcap_open_dead) saved = api.pcap_open_dead;
        ~Restore() { api.pcap_open_dead = saved; }
    } restore{api};
    api.pcap_open_dead = [](int, int) -> pcap_t* { throw 42; };

    f.device->SetName(file);
    ASSERT_TRUE(f.device->CQVThread::Start());
    const std::string line = "QVPCapDevice::Start: *** ERROR *** Could not start the pcap driver!!\n\n";
    // The line comes before the ports go to -7: wait for both.
    for (int i = 0; i < 300 && (f.Log().find(line) == std::string::npos ||
                                f.device->GetStatus() != DEVICE_STATUS_INIT_ERROR);
         ++i)
        std::this_thread::sleep_for(10ms);
    const std::string log = f.Log();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("WinPCap driver loaded and running."), std::string::npos);
    EXPECT_EQ(f.device->GetStatus(), DEVICE_STATUS_INIT_ERROR);
    f.device.reset();
}

TEST(QVPCapDevice, HandlerExceptionsAreLoggedAndTheNextPacketFollows)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    const std::string file = (f.tree / "two.pcap").string();
    testpcap::Write(file, {{0, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 0)},
                           {1000, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 1)}});
    std::atomic<int> calls{0};
    f.device->SetPacketHandler([&](const CQVIP&, bool) {
        if (calls++ == 0)
            throw std::runtime_error("bad command");
    });
    f.device->SetName(file);
    f.device->CQVThread::Start();
    for (int i = 0; i < 300 && calls < 2; ++i)
        std::this_thread::sleep_for(5ms);
    f.device.reset();
    EXPECT_GE(calls.load(), 2);
    EXPECT_NE(f.Log().find(
                  "QVPCapDevice::ThreadMemberFunc: *** ERROR *** Exception bad command' in ProcessPacket."),
              std::string::npos);
}

// The lines a drained batch logs go to the file together once the batch is handed over
// (none is in the file while it is), each in order with the time it was made at, and the
// file is still moved aside right after the line that takes it past its size limit.
TEST(QVPCapDevice, ABatchsLogLinesGoOutTogetherInOrderWithTheirTimesAndRotateAtTheLimit)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    constexpr uint32_t kPackets = 41; // the first is handed over alone, the rest in one batch
    constexpr uint32_t kLimit = 2500; // the batch's 40 lines of 101 bytes pass it once
    const std::string file = (f.tree / "batch.pcap").string();
    testpcap::Frames frames;
    for (uint32_t i = 0; i < kPackets; ++i) // the first due alone, the rest 50 ms later
        frames.emplace_back(i == 0 ? 0 : 50'000, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, i));
    testpcap::Write(file, frames);
    QVPCapDevice& device = *f.device;
    const std::string path = PluginLog().GetPath(), oldPath = PluginLog().GetOldPath();
    const std::string filler(60, 'x');
    std::vector<std::pair<std::string, std::string>> bounds; // the prefixes each line may carry
    std::atomic<bool> done{false};
    bool earlierLineInFile = false;
    int passes = 0; // the replay starts the file again at its end: only the first counts
    device.SetPacketHandler([&](const CQVIP& p, bool) {
        uint32_t sequence;
        std::memcpy(&sequence, p.UDPPayload().data(), 4);
        if (sequence == 0)
            ++passes;
        if (passes > 1)
            return;
        if (sequence == 0) {
            for (int i = 0; i < 2000 && device.QueuedPackets() < kPackets - 1; ++i)
                std::this_thread::sleep_for(5ms);
            PluginLog().SetSizeLimit(kLimit);
            std::filesystem::remove(path); // the batch's lines start the file
            std::filesystem::remove(oldPath);
            return;
        }
        const std::string written = TempTree::ReadAll(path) + TempTree::ReadAll(oldPath);
        if (written.find("batch line") != std::string::npos)
            earlierLineInFile = true;
        const std::string before = LogPrefixNow();
        PluginLog().Printf("batch line %02u %s\n", sequence, filler.c_str());
        bounds.emplace_back(before, LogPrefixNow());
        std::this_thread::sleep_for(2ms); // each line in a later millisecond than the one before
        done = sequence == kPackets - 1;
    });
    device.SetName(file);
    device.CQVThread::Start();
    const std::string lastLine = FormatText("batch line %02u", kPackets - 1);
    for (int i = 0; i < 2000 && (!done || TempTree::ReadAll(path).find(lastLine) == std::string::npos); ++i)
        std::this_thread::sleep_for(5ms);
    // Read before the device is closed: closing logs a line per port.
    const std::string old = TempTree::ReadAll(oldPath), current = TempTree::ReadAll(path);
    PluginLog().SetSizeLimit(0x1400000);
    f.device.reset();
    EXPECT_FALSE(earlierLineInFile);
    std::istringstream in(old + current);
    std::string line;
    uint32_t next = 1;
    while (std::getline(in, line)) {
        if (line.find("batch line") == std::string::npos)
            continue;
        ASSERT_LT(next, kPackets) << line;
        ASSERT_EQ(line.substr(26), FormatText("batch line %02u %s", next, filler.c_str()));
        const std::string prefix = line.substr(0, 26);
        EXPECT_GE(prefix, bounds[next - 1].first) << line;
        EXPECT_LE(prefix, bounds[next - 1].second) << line;
        ++next;
    }
    EXPECT_EQ(next, kPackets);
    // Moved aside right after the line that took it past the limit: without that line it was within.
    ASSERT_GT(old.size(), kLimit);
    const size_t lastStart = old.rfind('\n', old.size() - 2) + 1;
    EXPECT_LE(lastStart, kLimit);
    EXPECT_NE(old.find("batch line", lastStart), std::string::npos);
    EXPECT_LE(current.size(), kLimit);
}

TEST(QVPCapDevice, NoCaptureNameEndsTheWorkerWithStatusMinus7)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    f.device->SetName("");
    f.device->CQVThread::Start();
    for (int i = 0; i < 200 && f.device->IsRunning(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(f.device->IsRunning());
    EXPECT_EQ(f.device->GetStatus(), DEVICE_STATUS_INIT_ERROR);
    f.device->SetName("\\\\Device\\NPF_{0000}");
    EXPECT_TRUE(f.device->IsAdapter());
    EXPECT_EQ(f.device->CaptureName(), "\\Device\\NPF_{0000}");
    f.device->SetName("lo");
    EXPECT_TRUE(f.device->IsAdapter());
}

namespace {

size_t DeviceOccurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The part of each line from `part` on, for the lines that hold it.
std::vector<std::string> LinesFrom(const std::string& text, const std::string& part)
{
    std::vector<std::string> lines;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        lines.push_back(text.substr(at, text.find('\n', at) - at));
    return lines;
}

} // namespace

// A helper that keeps refusing is tried again every half second; the log tells each change of
// the reason once, not each attempt (which logged a line per port and the adapters each time).
// The device's end during an attempt adds nothing either: the attempt's own reason is no longer
// heard then, which made it look like a new one.
TEST(QVPCapDevice, AFailingStartIsLoggedOncePerReason)
{
    Fixture f(testdevice::Settings{{"SetupMode", "true"}}); // 160 ports, as the recorder's wizard has
    setenv("ZYR_PREFIX", f.tree.Root().c_str(), 1);
    f.device->SetName("lo");
    ASSERT_TRUE(f.device->CQVThread::Start());
    const std::string missing = "Pcap reports error: 'cannot start the capture helper " +
                                (f.tree / "lib/zyr/zyr-capture").string() + ": No such file or directory'";
    const std::string refused = "Pcap reports error: 'cannot capture on 'lo': refused for the test'";
    EXPECT_TRUE(WaitUntil([&] { return f.Log().find(missing) != std::string::npos; }, 30s));
    std::this_thread::sleep_for(1s); // attempts go on meanwhile; how many changes nothing
    // Another reason: a helper that refuses the adapter, counts its runs, and holds the run
    // that finds the file "hold" until the file is gone (written where no spawned child
    // inherits it open, and put in place whole).
    const std::string runs = (f.tree / "runs").string(), hold = (f.tree / "hold").string(),
                      held = (f.tree / "held").string();
    std::filesystem::create_directories(f.tree / "lib/zyr");
    const std::string script = "#!/bin/sh\necho run >> '" + runs + "'\nif [ -e '" + hold +
                               "' ]; then touch '" + held + "'; while [ -e '" + hold +
                               "' ]; do sleep 0.05; done; fi\n"
                               "echo \"cannot capture on '$1': refused for the test\" >&2\nexit 1\n";
    const std::string fresh = (f.tree / "lib/zyr/zyr-capture.new").string();
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0700);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    std::filesystem::rename(fresh, f.tree / "lib/zyr/zyr-capture");
    EXPECT_TRUE(WaitUntil([&] { return f.Log().find(refused) != std::string::npos; }, 30s));
    // Refused twice more, then an attempt held while the device ends.
    EXPECT_TRUE(WaitUntil([&] { return DeviceOccurrences(TempTree::ReadAll(runs), "run") >= 3; }, 30s));
    TempTree::WriteAll(hold, "");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(held); }, 30s));
    std::thread end([&] { f.device.reset(); });
    EXPECT_TRUE(WaitUntil(
        [&] { return f.Log().find("is waiting for thread 'QVPCapDevice0'") != std::string::npos; }, 30s));
    std::filesystem::remove(hold);
    end.join();
    unsetenv("ZYR_PREFIX");
    const std::string log = f.Log();
    EXPECT_EQ(LinesFrom(log, "Pcap reports error"), (std::vector<std::string>{missing, refused})) << log;
    EXPECT_EQ(DeviceOccurrences(log, "Starting pcap driver"), 2u) << log;
    EXPECT_EQ(DeviceOccurrences(log, "Could not start the pcap driver"), 2u);
}

// A whole generated call replayed from a capture file reaches the UNISTIM path: the phone's
// port goes outgoing with the dialled number, gets audio, and returns to idle.
TEST(QVPCapDevice, ReplayedCallReachesThePortThroughProcessPacket)
{
    Fixture f;
    f.device.reset();
    const std::string capture = (f.tree / "outgoing.pcap").string(),
                      manifest = (f.tree / "outgoing.json").string();
    const std::string generate = "python3 '" ZYR_SOURCE_DIR
                                 "/tests/tools/unistim_capture.py' outgoing --seconds 0.3 --out '" +
                                 capture + "' >/dev/null 2>&1";
    if (std::system(generate.c_str()) != 0) {
        GTEST_SKIP() << "python3 could not run the capture generator";
    }
    boost::property_tree::ptree m;
    boost::property_tree::read_json(manifest, m);
    testdevice::Settings settings;
    for (const auto& [key, value] : m.get_child("settings"))
        settings[key] = value.data();
    QVPCapDevice device(0, Reader(settings));
    CDualChannelPort& port = device.Port(0);
    ASSERT_EQ(port.GetPortNumber(), std::stoi(settings["SerialNo"]));
    port.SetAudioMonitor(1);
    HeardCall heard(port.GetPortNumber());
    device.SetName(capture);
    ASSERT_TRUE(device.CQVThread::Start());
    auto ended = [&] {
        std::lock_guard<std::mutex> g(heard.lock);
        return heard.states.size() >= 3 && heard.states.back() == 0;
    };
    int audio = 0;
    // The capture spans 1.8 s and a replay hands its packets over every 100 ms (a
    // live adapter's frames may take as long); the bound only stops a hang on a loaded machine.
    const auto end = steady_clock::now() + 30s;
    while (steady_clock::now() < end && !ended()) {
        audio = std::max(audio, port.ReadAudio(0, nullptr, nullptr, nullptr));
        std::this_thread::sleep_for(2ms);
    }
    audio = std::max(audio, port.ReadAudio(0, nullptr, nullptr, nullptr));
    heard.Unhook();
    device.Stop();
    EXPECT_EQ(heard.states, (std::vector<int>{0, 3, 0}));
    ASSERT_FALSE(heard.callerIds.empty());
    EXPECT_EQ(heard.callerIds[0], "4711");
    EXPECT_GT(audio, 0);
}

// The plug-in holds no capability: a live adapter needs the capture helper, and a device
// whose helper is missing fails with a log line that names it.
TEST(QVPCapDevice, LiveAdapterWithoutTheCaptureHelperFailsWithALogLine)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    setenv("ZYR_PREFIX", f.tree.Root().c_str(), 1);
    f.device->SetName("lo");
    ASSERT_TRUE(f.device->IsAdapter());
    ASSERT_TRUE(f.device->CQVThread::Start());
    const std::string expected = "Pcap reports error: 'cannot start the capture helper " +
                                 (f.tree / "lib/zyr/zyr-capture").string() + ": No such file or directory'";
    // The bound only stops a hang: a loaded machine may take seconds over the first attempt,
    // and the device's end drops the lines of an attempt it overtakes.
    const bool said = WaitUntil([&] { return f.Log().find(expected) != std::string::npos; }, 60s);
    f.device.reset();
    unsetenv("ZYR_PREFIX");
    EXPECT_TRUE(said) << f.Log();
}

// Each change of the device's status is logged once for each port the host has (and once for
// the first port, which holds the device's status, where no phone is configured), not once
// for each of the ports a device could have.
TEST(QVPCapDevice, AStatusChangeIsLoggedOncePerPort)
{
    struct Case
    {
        testdevice::Settings settings;
        std::vector<std::string> ports; // the port numbers the lines name
    } cases[] = {
        {{{"NoChannels", "1"}}, {"0"}},
        {{{"NoChannels", "160"}}, {"0"}},
        {{{"SetupMode", "true"}, {"SerialNo", "700"}, {"NoChannels", "3"}}, {"700", "701", "702"}},
        {{{"SerialNo", "500"},
          {"NoChannels", "10"},
          {"PhoneIP_503", "10.0.0.3"},
          {"PhoneIP_501", "10.0.0.1"}},
         {"501", "503"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ports));
        Fixture f(c.settings);
        // No capture name: the device goes to 1, then fails at once.
        f.device->SetName("");
        ASSERT_TRUE(f.device->CQVThread::Start());
        ASSERT_TRUE(WaitUntil(
            [&] { return f.Log().find("Exiting thread: QVPCapDevice0") != std::string::npos; }, 60s));
        f.device.reset();
        const std::string log = f.Log();
        for (const int status : {1, static_cast<int>(DEVICE_STATUS_INIT_ERROR)}) {
            // "<time> : <port>: CPort::SetStatus <status>"
            const std::string tail = ": CPort::SetStatus " + std::to_string(status);
            std::vector<std::string> named;
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);) {
                const size_t start = line.find(" : "), end = line.rfind(tail);
                if (start != std::string::npos && end != std::string::npos &&
                    end + tail.size() == line.size())
                    named.push_back(line.substr(start + 3, end - start - 3));
            }
            EXPECT_EQ(named, c.ports) << "status " << status;
        }
    }
}

// The interface text shows the capture library's name and whole version number, as the
// library gives them, never its text cut inside the word "version".
TEST(QVPCapDevice, VersionTextsAreTheLibrarysNameAndNumber)
{
    Fixture f(testdevice::Settings{{"NoChannels", "1"}});
    const std::string file = (f.tree / "one.pcap").string();
    testpcap::Write(file, {{0, testpcap::UdpFrame(kPhone, kServer, 5000, 5000, 1)}});
    QVPCapDevice& device = *f.device;
    device.SetPacketHandler([](const CQVIP&, bool) {});
    device.SetName(file);
    ASSERT_TRUE(device.CQVThread::Start());
    for (int i = 0; i < 500 && std::string(device.GetVersion2()).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // The real library's text, read apart: "libpcap version 1.10.4 (with TPACKET_V3)".
    const std::string library = qvn::net::Pcap().pcap_lib_version();
    std::smatch parts;
    ASSERT_TRUE(std::regex_search(library, parts, std::regex(R"(^(\S+) .*?(\d+(\.\d+)+))"))) << library;
    EXPECT_EQ(device.GetVersion(), parts[1].str());
    EXPECT_EQ(device.GetVersion2(), parts[2].str());
    f.device.reset();

    struct Case
    {
        const char* library;
        const char* version;
        const char* version2;
    } cases[] = {
        {"libpcap version 1.10.4 (with TPACKET_V3)", "libpcap", "1.10.4"},
        {"libpcap version 1.9.1", "libpcap", "1.9.1"},
        {"no number in this text", "no number in", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        QVPCapDevice spare(1, Reader({}));
        spare.SetLibraryVersion(c.library);
        EXPECT_STREQ(spare.GetVersion(), c.version) << c.library;
        EXPECT_STREQ(spare.GetVersion2(), c.version2) << c.library;
    }
}
