// A tap's start-up, configuration, firmware update, message loop and tapped frames, against
// the tap model on an in-process link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "capture/PortManager.h"
#include "capture/tests/support/HeardCall.h"
#include "capture/tests/support/LogCapture.h"
#include "capture/tests/support/UnistimReplay.h"
#include "common/HexDump.h"
#include "tapdevice/host/TapControl.h"
#include "tapdevice/host/USBDev.h"
#include "tapdevice/host/tests/support/SimulatedTap.h"
#include "tests/support/TempTree.h"

namespace {

using taptest::DataMessage;
using taptest::UdpFrame;
using taptest::WaitUntil;

std::string HexRecord(uint16_t address, int type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), static_cast<uint8_t>(type)};
    b.insert(b.end(), data.begin(), data.end());
    int sum = 0;
    std::string line = ":";
    char hex[4];
    for (uint8_t x : b) {
        std::snprintf(hex, sizeof hex, "%02X", x);
        line += hex;
        sum += x;
    }
    std::snprintf(hex, sizeof hex, "%02X", (-sum) & 0xFF);
    return line + hex + "\n";
}

class TapLink : public ::testing::Test
{
protected:
    TapLink()
    {
        auto& t = USBDev::Timing();
        t = TapTiming{};
        t.tickMs = 2, t.replyWaitMs = 1000, t.initialiseWaitMs = 50, t.blockWaitMs = 1000,
        t.removalPauseMs = 5;
        TapControl::FirmwareFolder() = (tree.Root() / "firmware").string();
        std::filesystem::create_directories(TapControl::FirmwareFolder());
    }
    ~TapLink() override
    {
        if (dev) {
            dev->Remove();
            TapDeviceMap::Instance().Erase(dev->Name());
        }
    }

    void Start(int type = 0)
    {
        auto transport = std::make_unique<SimulatedTapTransport>("usb-1-1", type, tapLog);
        link = transport.get();
        link->model.Identity().firmwareVersion = type == 1 ? "03.00" : "02.69";
        prepare(*link);
        auto reader = [this](const std::string& key) {
            auto it = settings.find(key);
            return it == settings.end() ? std::string() : it->second;
        };
        auto host = std::make_unique<KestraMkIICommsEngineHostUSB>(std::move(transport), reader);
        dev = std::make_shared<USBDev>(type, std::move(host), tapLog);
        TapDeviceMap::Instance().Insert(dev);
        dev->StartThreads();
    }

    // A firmware image in the install folder: one data record per 16 bytes from 0x08004000.
    void WriteImage(const std::vector<uint8_t>& image, const char* file = "/Verrik.hex")
    {
        std::ofstream hex(TapControl::FirmwareFolder() + file);
        hex << HexRecord(0, 4, {0x08, 0x00});
        for (size_t at = 0; at < image.size(); at += 16)
            hex << HexRecord(
                static_cast<uint16_t>(0x4000 + at), 0,
                std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                                     image.begin() + static_cast<long>(std::min(at + 16, image.size()))));
        hex << HexRecord(0, 1, {});
    }

    // The status values port (serial number + channel) was given, in order, from the log.
    std::vector<int> Statuses(int channel = 0)
    {
        const std::string prefix = std::to_string(1000000064 + channel) + ": CPort::SetStatus ";
        std::vector<int> values;
        const std::string text = log.Text();
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
            values.push_back(std::atoi(text.c_str() + at + prefix.size()));
        return values;
    }

    // The set requests the host wrote, as (subtype, channel).
    std::vector<std::pair<int, int>> FilterSets()
    {
        std::vector<std::pair<int, int>> sets;
        for (const auto& m : link->Written())
            if ((m[0] & 0x3F) == 1 && (m[2] & 0x80) && (m[2] & 0x3F) >= 30 && (m[2] & 0x3F) != 40)
                sets.emplace_back(m[2] & 0x3F, m[3]);
        return sets;
    }

    TempTree tree;
    LogCapture log;
    LoggerTapLog tapLog{PluginLog()};
    std::map<std::string, std::string> settings;
    std::function<void(SimulatedTapTransport&)> prepare = [](SimulatedTapTransport&) {};
    SimulatedTapTransport* link = nullptr;
    std::shared_ptr<USBDev> dev;
};

TEST_F(TapLink, SetupModeStartUpRegistersPortsAndOpensEveryChannel)
{
    settings = {{"SetupMode", "true"}, {"IPProtocol", "7"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); })) << log.text;
    auto* host = dev->Host();
    EXPECT_EQ(host->SerialNumber(), 1000000064u);
    EXPECT_EQ(host->ChannelCount(), 8);
    EXPECT_EQ(host->FirmwareVersion(), "02.69");
    EXPECT_EQ(host->Port(0).GetStatus(), 0);
    EXPECT_LT(CPortManager::Instance().FindPort(1000000064 + 7), CPortManager::kSlots);
    EXPECT_EQ(host->EthernetState(0), 3);
    const auto sets = FilterSets();
    ASSERT_EQ(sets.size(), 88u);
    const int order[] = {30, 31, 32, 33, 41, 34, 35, 36, 37, 38, 39};
    for (size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i].first, order[i % 11]);
        EXPECT_EQ(sets[i].second, static_cast<int>(i / 11));
    }
    EXPECT_EQ(link->model.Configuration().ipProtocolFilters[7], 3) << "IPProtocol 7 is sent as 3";
    EXPECT_EQ(link->model.Configuration().sipIPv4Filters[0].address[0], 0xFF);
    dev->Remove();
    EXPECT_TRUE(log.Has("Skipping firmware update, Current Version='02.69', New Version='02.69'\n"));
    EXPECT_TRUE(log.Has("Verrik Ready\n"));
    EXPECT_TRUE(log.Has("Verrik Closed\n"));
    EXPECT_TRUE(log.Has("KestraMkIICommsEngineHost::GotSetRTPIPv6AddressFilter=OK\n"));
    EXPECT_EQ(CPortManager::Instance().FindPort(1000000064 + 7), CPortManager::kSlots)
        << "ports unregistered at the end";
}

TEST_F(TapLink, ThreeConfiguredPhonesGiveTheirFiltersInOrder)
{
    settings = {{"FilterOnIP", "true"},
                {"PhoneIP_1000000066", "10.0.0.13"},
                {"PhoneIP_1000000064", "10.0.0.11"},
                {"PhoneIP_1000000065", "10.0.0.12"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); }));
    const auto sets = FilterSets();
    ASSERT_EQ(sets.size(), 33u);
    for (int k = 0; k < 3; ++k) {
        const auto& f = link->model.Configuration().sipIPv4Filters[k];
        EXPECT_EQ(f.address[3], 11 + k);
        EXPECT_EQ(f.prefix, 24);
    }
    EXPECT_EQ(link->model.Configuration().sipIPv4Filters[3].address[0], 0xFF);
}

TEST_F(TapLink, BootLoaderModeTransfersTheImageAndRestarts)
{
    std::vector<uint8_t> image(1300);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 31 + 7);
    WriteImage(image);
    prepare = [](SimulatedTapTransport& t) { t.model.Identity().bootMode = 2; };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return link->model.restarts == 1; }));
    ASSERT_EQ(link->model.images.size(), 1u);
    EXPECT_EQ(link->model.images[0], image);
    EXPECT_EQ(link->model.LastFirmwareCheck(), CRC16X25(image.data(), static_cast<int>(image.size())));
    dev->Remove();
    EXPECT_TRUE(log.Has("Bootloader Mode (Reason=0)\n"));
    EXPECT_TRUE(log.Has("FCS: 0x"));
    EXPECT_FALSE(log.Has("Invalid Firmware checksum"));
}

TEST_F(TapLink, RefusedBlocksAbortAfterFiveTries)
{
    std::ofstream hex(TapControl::FirmwareFolder() + "/Verrik.hex");
    hex << HexRecord(0, 4, {0x08, 0x00});
    for (int at = 0; at < 600; at += 16)
        hex << HexRecord(static_cast<uint16_t>(0x4000 + at), 0, std::vector<uint8_t>(16, 1));
    hex << HexRecord(0, 1, {});
    hex.close();
    prepare = [](SimulatedTapTransport& t) {
        t.model.Identity().bootMode = 2;
        t.model.refuseBlocks = true;
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return link->model.restarts == 1; }));
    EXPECT_TRUE(link->model.images.empty());
    dev->Remove(); // the link goes with the tap's host
    EXPECT_EQ(log.Count("Firmware block transfer failed.  Retrying.\n"), 4);
    EXPECT_TRUE(log.Has("Firmware block transfer failed.  aborting after 5 tries.\n"));
}

TEST_F(TapLink, ApplicationWithOtherFirmwareIsSentToItsBootLoader)
{
    // The start-up's waits as the product has them: a loaded machine has held its answers up
    // for longer than the shortened ones.
    USBDev::Timing().replyWaitMs = TapTiming{}.replyWaitMs;
    USBDev::Timing().initialiseWaitMs = TapTiming{}.initialiseWaitMs;
    WriteImage(std::vector<uint8_t>(100, 1));
    prepare = [](SimulatedTapTransport& t) { t.model.Identity().firmwareVersion = "02.68"; };
    Start();
    // Sent to its boot loader, or given up.
    ASSERT_TRUE(WaitUntil([&] { return link->model.restarts == 1 || dev->ControlThreadEnded(); }, 120000))
        << log.Text();
    EXPECT_EQ(link->model.restarts.load(), 1) << log.Text();
    dev->Remove();
    EXPECT_TRUE(log.Has("Updating firmware, Current Version='02.68', New Version='02.69', Rebooting\n"));
}

TEST_F(TapLink, RestartedTapThatStaysOnTheBusIsResetAndGivenUp)
{
    USBDev::Timing().restartWaitMs = 50;
    WriteImage(std::vector<uint8_t>(100, 1));
    prepare = [](SimulatedTapTransport& t) { t.model.Identity().firmwareVersion = "02.68"; };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->ControlThreadEnded(); }));
    EXPECT_EQ(link->model.restarts.load(), 1);
    EXPECT_EQ(dev->ControlExitCode(), 1) << "left to the detect thread as a zombie";
    EXPECT_EQ(link->resets, 1);
    dev->Remove();
    EXPECT_TRUE(log.Has("*** ERROR *** Verrik did not restart within 50 ms.\n"));
}

TEST_F(TapLink, NoInitialiseReplyMakesAZombie)
{
    prepare = [](SimulatedTapTransport& t) { t.silent = true; };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->ControlThreadEnded(); }));
    EXPECT_EQ(dev->ControlExitCode(), 1);
    EXPECT_EQ(link->resets, 1);
    dev->Remove();
    EXPECT_TRUE(log.Has("USBClientSlow BootMode Error, (Timeout=1, Mess=0 3 0)\n"));
}

TEST_F(TapLink, SilentTapGetsKeepAlivesAndChannelQueriesThenIsGivenUp)
{
    settings = {{"SetupMode", "true"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); }));
    link->silent = true;
    ASSERT_TRUE(WaitUntil([&] { return dev->ControlThreadEnded(); }, 10000));
    EXPECT_EQ(dev->ControlExitCode(), 1);
    // Counted from the last start-up message (the Ethernet port 1 query) on.
    const auto written = link->Written();
    auto from = std::find(written.rbegin(), written.rend(), std::vector<uint8_t>{0x01, 0x04, 0x28, 0x01});
    ASSERT_NE(from, written.rend());
    int keepAlives = 0, channelQueries = 0;
    for (auto it = written.begin() + (written.rend() - from); it != written.end(); ++it) {
        keepAlives += *it == std::vector<uint8_t>{0x01, 0x03, 0x2B};
        channelQueries += *it == std::vector<uint8_t>{0x01, 0x03, 0x14};
    }
    // 120 keep-alives and 7 channel queries are queued. The loop writes one queued message per
    // wake, before the tick queues the next; on a loaded machine the last keep-alive and the
    // channel queries can still wait in the queue when the tap is given up.
    EXPECT_LE(keepAlives, 120);
    EXPECT_LE(channelQueries, 7);
    EXPECT_GE(keepAlives + channelQueries, 127 - 8);
    EXPECT_GE(keepAlives, 120 - 8);
    EXPECT_EQ(link->resets, 1);
    dev->Remove();
    EXPECT_TRUE(log.Has("Verrik does not respond after 120 seconds.\n"));
}

TEST_F(TapLink, TappedFramesArePutTogetherAndForwarded)
{
    settings = {{"SetupMode", "true"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); }));
    std::mutex seen;
    std::vector<std::pair<uint32_t, bool>> frames;
    dev->Host()->SetFrameSink([&](const CQVIP& p, bool, bool d) {
        std::lock_guard<std::mutex> g(seen);
        frames.emplace_back(p.Length(), d);
    });
    const auto frame = UdpFrame();
    const std::vector<uint8_t> head(frame.begin(), frame.begin() + 20), tail(frame.begin() + 20, frame.end());
    auto transfer = DataMessage(8, true, head);
    auto second = DataMessage(8, false, tail);
    transfer.insert(transfer.end(), second.begin(), second.end());
    link->FeedBulk(transfer);
    link->FeedBulk(DataMessage(9, false, frame));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(seen);
        return frames.size() == 2;
    }));
    EXPECT_EQ(frames[0], std::make_pair(static_cast<uint32_t>(frame.size()), false));
    EXPECT_EQ(frames[1].second, true);
}

// A steady flood of tapped frames, slower to handle than to arrive, keeps the data ring
// filled; queued messages and the keep-alive must still go out meanwhile.
TEST_F(TapLink, SendsAndKeepAlivesGoOutUnderAPacketFlood)
{
    settings = {{"SetupMode", "true"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); }));
    std::atomic<int> forwarded{0};
    dev->Host()->SetFrameSink([&](const CQVIP&, bool, bool) {
        ++forwarded;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    std::vector<uint8_t> transfer;
    for (int i = 0; i < 16; ++i) {
        const auto m = DataMessage(8, false, UdpFrame());
        transfer.insert(transfer.end(), m.begin(), m.end());
    }
    // About 2000 frames stay waiting: the ring never empties and never overflows.
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int fed = 0; flooding;) {
            if (fed - forwarded < 2000) {
                link->FeedBulk(transfer);
                fed += 16;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    });
    const bool flooded = WaitUntil([&] { return forwarded > 2000; });
    const int forwardedBefore = forwarded;
    const size_t before = link->Written().size();
    for (int i = 0; i < 20; ++i)
        dev->Host()->QueueForSending(std::make_shared<CommsMessage>(1, 0, 0, 0, nullptr));
    auto count = [&](const std::vector<uint8_t>& bytes) {
        const auto written = link->Written();
        return std::count(written.begin() + static_cast<long>(before), written.end(), bytes);
    };
    const bool sent = flooded && WaitUntil([&] {
                          return count({0x01, 0x03, 0x00}) == 20 && count({0x01, 0x03, 0x2B}) >= 5;
                      });
    const int forwardedMeanwhile = forwarded - forwardedBefore;
    flooding = false;
    flood.join();
    const auto queued = count({0x01, 0x03, 0x00}), keepAlives = count({0x01, 0x03, 0x2B});
    // Up to 2000 frames still wait for the sink, which counts into this function's locals.
    dev->Remove();
    ASSERT_TRUE(flooded) << forwarded << " frames forwarded";
    EXPECT_TRUE(sent) << queued << " queued and " << keepAlives << " keep-alives sent";
    EXPECT_GT(forwardedMeanwhile, 0);
}

// Both sides of a port's audio, all of it.
std::pair<std::vector<char>, std::vector<char>> AllAudio(CDualChannelPort& port)
{
    const int n = port.ReadAudio(0, nullptr, nullptr, nullptr);
    std::vector<char> first(static_cast<size_t>(n)), second(static_cast<size_t>(n));
    port.ReadAudio(n, first.data(), second.data(), nullptr);
    return {first, second};
}

// The same UNISTIM call, once forwarded by the tap and once read from its capture file,
// gives the same events and the same audio on the same port.
TEST_F(TapLink, CallThroughTheTapMatchesTheSameCallFromItsCaptureFile)
{
    const std::string dir = tree.Root().string() + "/";
    ASSERT_TRUE(replay::Generate("outgoing", tree.Root().string(), "--seconds 2"));
    std::vector<replay::Event> fileEvents;
    std::pair<std::vector<char>, std::vector<char>> fileAudio;
    {
        replay::Replay file(dir + "outgoing.json");
        file.Run(dir + "outgoing.pcap");
        fileEvents = replay::Events();
        fileAudio = AllAudio(file.ports[0]);
    }
    ASSERT_FALSE(fileEvents.empty());
    ASSERT_GT(fileAudio.first.size(), 8000u);

    replay::Replay hooks(dir + "outgoing.json"); // the same event callbacks
    for (const auto& [key, value] : hooks.manifest.get_child("settings"))
        settings[key] = value.get_value<std::string>();
    prepare = [&](SimulatedTapTransport& t) {
        t.model.Identity().serialNumber = std::to_string(hooks.serial);
        t.model.Identity().channelCount = replay::Replay::kPorts;
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); })) << log.text;
    dev->Host()->WaitForDelivery();
    for (int i = 0; i < replay::Replay::kPorts; ++i)
        dev->Host()->Port(i).SetAudioMonitor(1); // as the file replay does
    CPortManager::Instance().PollPass(nullptr);  // the texts of the tap's start go first
    replay::Events().clear();
    const auto records = testpcap::Read(dir + "outgoing.pcap");
    int fed = 0;
    for (const auto& record : records) {
        link->FeedBulk(DataMessage(8, false, record.bytes));
        // Paced so that the receive ring never overflows.
        if (++fed % 256 == 0) {
            ASSERT_TRUE(WaitUntil([&] { return log.Count(" Channel packet: ") >= fed; }));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Count(" Channel packet: ") == fed; }));
    dev->Host()->WaitForDelivery();
    CPortManager::Instance().PollPass(nullptr); // the call states and texts, as the poll thread makes them
    EXPECT_EQ(replay::Events(), fileEvents);
    const auto tapAudio = AllAudio(dev->Host()->Port(0));
    EXPECT_TRUE(tapAudio.first == fileAudio.first)
        << tapAudio.first.size() << " against " << fileAudio.first.size();
    EXPECT_TRUE(tapAudio.second == fileAudio.second);
    EXPECT_FALSE(log.Has("OVERFLOW"));
}

// A call in progress when its tap goes (pulled out, removed as the machine goes to sleep or as
// the plug-in closes, or given up as silent): the host sees the call end (state 0) before the
// tap's status, and gets the call's audio up to that moment, taken in its callback as a
// recorder does. Only a tap put away for the sleep says no device error.
struct TapGoes
{
    const char* name;
    std::function<void(SimulatedTapTransport& link, USBDev& dev)> go;
    int status; // the tap's last status
};

void PrintTo(const TapGoes& c, std::ostream* os)
{
    *os << c.name;
}

class CallWhenTapGoes : public TapLink, public ::testing::WithParamInterface<TapGoes>
{
};

TEST_P(CallWhenTapGoes, EndsForTheHostWithItsAudio)
{
    const std::string dir = tree.Root().string() + "/";
    ASSERT_TRUE(replay::Generate("outgoing", tree.Root().string(), "--seconds 4"));
    replay::Replay manifest(dir + "outgoing.json");
    for (const auto& [key, value] : manifest.manifest.get_child("settings"))
        settings[key] = value.get_value<std::string>();
    prepare = [&](SimulatedTapTransport& t) {
        t.model.Identity().serialNumber = std::to_string(manifest.serial);
        t.model.Identity().channelCount = replay::Replay::kPorts;
    };
    const int port = static_cast<int>(manifest.serial);
    HeardCall heard(port);
    CPortManager::Instance().Start();
    struct StopPolling
    {
        ~StopPolling() { CPortManager::Instance().Stop(); }
    } stopPolling;
    // The start-up's waits as the product has them: beside stress-ng the tap's answers have
    // come later than the shortened ones, and the tap was given up before the call.
    USBDev::Timing().replyWaitMs = TapTiming{}.replyWaitMs;
    USBDev::Timing().initialiseWaitMs = TapTiming{}.initialiseWaitMs;
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); }, 120000)) << log.Text();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(heard.lock);
        return !heard.news.empty() &&
               heard.news.back() == std::pair{int{EVENT_STATUS}, int{DEVICE_STATUS_READY}};
    })) << "the host heard that the tap is ready";
    dev->Host()->Port(0).SetAudioMonitor(1);
    {
        std::lock_guard<std::mutex> g(heard.lock);
        heard.takeAudio = true;
    }
    // The call up to 1.9 s after its first audio packet, then the tap goes.
    const double goneAfter = 1.9;
    double firstAudio = -1;
    int fed = 0;
    for (const auto& record : testpcap::Read(dir + "outgoing.pcap")) {
        const double at = record.seconds + record.micros / 1e6;
        CQVIP packet;
        if (firstAudio < 0 && packet.Parse(record.bytes.data(), record.bytes.size()) && packet.UDPHeader() &&
            (packet.DestPort() == 20000 || packet.DestPort() == 30000))
            firstAudio = at;
        if (firstAudio >= 0 && at - firstAudio > goneAfter)
            break;
        link->FeedBulk(DataMessage(8, false, record.bytes));
        if (++fed % 256 == 0) {
            ASSERT_TRUE(WaitUntil([&] { return log.Count(" Channel packet: ") >= fed; }));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Count(" Channel packet: ") == fed; }));
    ASSERT_GT(firstAudio, 0);
    // The call's state reaches the host at the port manager's next pass, not with its packets.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(heard.lock);
        return !heard.states.empty() && heard.states.back() == CALL_OUTGOING;
    })) << "the call is in progress";
    size_t heardBefore = 0;
    {
        std::lock_guard<std::mutex> g(heard.lock);
        heardBefore = heard.news.size();
    }
    GetParam().go(*link, *dev);
    ASSERT_TRUE(WaitUntil([&] { return dev->ControlThreadEnded(); })) << log.Text();
    // Whatever the tap's end left to tell (a port standing in for one put away for the sleep)
    // is told now, as a later pass of the poll thread would: the host hears each news once.
    ASSERT_TRUE(CPortManager::Instance().DeliverPendingNow(std::chrono::seconds(30)));
    std::lock_guard<std::mutex> g(heard.lock);
    const std::vector<std::pair<int, int>> after(heard.news.begin() + static_cast<long>(heardBefore),
                                                 heard.news.end());
    const std::vector<std::pair<int, int>> expected = {{EVENT_CALL_STATE, CALL_IDLE},
                                                       {EVENT_STATUS, GetParam().status}};
    EXPECT_EQ(after, expected);
    // Every sample up to the end, within one packet (20 ms) of each side's timing.
    EXPECT_NEAR(static_cast<double>(heard.audio), goneAfter * 8000, 160 + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CallWhenTapGoes,
    ::testing::Values(TapGoes{"PulledOut", [](SimulatedTapTransport& link, USBDev&) { link.Unplug(); },
                              DEVICE_STATUS_NOT_CONNECTED},
                      TapGoes{"RemovedAsTheMachineSleeps",
                              [](SimulatedTapTransport&, USBDev& dev) { dev.Remove(TapRemoval::kSleep); },
                              DEVICE_STATUS_NOT_INITIALISED},
                      TapGoes{"StoppedAsThePluginCloses",
                              [](SimulatedTapTransport&, USBDev& dev) { dev.Remove(); },
                              DEVICE_STATUS_INIT_ERROR},
                      TapGoes{"GivenUpAsSilent",
                              [](SimulatedTapTransport& link, USBDev&) { link.silent = true; },
                              DEVICE_STATUS_INIT_ERROR}),
    [](const ::testing::TestParamInfo<TapGoes>& info) { return std::string(info.param.name); });

// A host that resets the tap's table of phones (device control 0) while one phone has two
// calls back to back, the second ringing, showing its caller and opening its audio 15 ms
// after the first ended: a reset after each frame from the first call's Close Audio Stream
// to the second call's Open Audio Stream, each once the tap has handled the frame, so that
// one falls between every two messages there. Both calls are heard begin and end, each
// with its caller. (The reset emptied the tap's table: the tap heard no call any more.)
TEST_F(TapLink, ResettingThePortTableBetweenTwoCallsKeepsTheNextCallWhole)
{
    const std::string dir = tree.Root().string() + "/";
    ASSERT_TRUE(replay::Generate("back-to-back", tree.Root().string(), "--gap 0.015 --seconds 0.5"));
    replay::Replay manifest(dir + "back-to-back.json");
    for (const auto& [key, value] : manifest.manifest.get_child("settings"))
        settings[key] = value.get_value<std::string>();
    prepare = [&](SimulatedTapTransport& t) {
        t.model.Identity().serialNumber = std::to_string(manifest.serial);
        t.model.Identity().channelCount = replay::Replay::kPorts;
    };
    size_t firstReset = 0, lastReset = 0;
    int opens = 0;
    for (const auto& [k, packet] : manifest.manifest.get_child("unistim")) {
        for (const auto& [c, command] : packet.get_child("commands")) {
            const std::string name = command.get<std::string>("name");
            if (name == "Close Audio Stream" && firstReset == 0)
                firstReset = packet.get<size_t>("frame");
            if (name == "Open Audio Stream" && ++opens == 2)
                lastReset = packet.get<size_t>("frame");
        }
    }
    ASSERT_LT(firstReset, lastReset);
    const int port = static_cast<int>(manifest.serial);
    HeardCall heard(port);
    struct StopPolling
    {
        ~StopPolling() { CPortManager::Instance().Stop(); }
    } stopPolling;
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); })) << log.Text();
    int fed = 0;
    for (const auto& record : testpcap::Read(dir + "back-to-back.pcap")) {
        const size_t frame = static_cast<size_t>(fed);
        link->FeedBulk(DataMessage(8, false, record.bytes));
        ++fed;
        if (frame >= firstReset && frame < lastReset) {
            ASSERT_TRUE(WaitUntil([&] { return log.Count(" Channel packet: ") == fed; }));
            EXPECT_EQ(MP_DeviceCtrl(0, VOIP_CMD_RESET_TERM_MAP, ""), 0);
        } else if (fed % 256 == 0) {
            ASSERT_TRUE(WaitUntil([&] { return log.Count(" Channel packet: ") >= fed; }));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return log.Count(" Channel packet: ") == fed; }));
    dev->Host()->WaitForDelivery();
    WaitUntil([&] {
        std::lock_guard<std::mutex> g(heard.lock);
        return heard.states.size() >= 5 && heard.callerIds.size() >= 4;
    });
    std::lock_guard<std::mutex> g(heard.lock);
    EXPECT_EQ(heard.states,
              (std::vector<int>{CALL_IDLE, CALL_OUTGOING, CALL_IDLE, CALL_INCOMING, CALL_IDLE}));
    EXPECT_EQ(heard.callerIds, (std::vector<std::string>{"4711", "", "5551234", ""}));
    EXPECT_GE(log.Count("VOIP_CMD_RESET_TERM_MAP"), static_cast<int>(lastReset - firstReset));
}

using LinkBytes = std::vector<uint8_t>;

LinkBytes Filled(LinkBytes head, size_t n, uint8_t value)
{
    head.insert(head.end(), n, value);
    return head;
}

// Everything the host writes from the initialise request to the tap's readiness, for one
// channel in setup mode, byte for byte as the layouts give it: header byte 0 = class and
// length bits 9-8, byte 1 = length bits 7-0, byte 2 = subtype | set flag << 7.
TEST_F(TapLink, StartUpBytesAreThoseOfTheLayouts)
{
    settings = {{"SetupMode", "true"}, {"USBDiagLevel", "2"}};
    prepare = [](SimulatedTapTransport& t) { t.model.Identity().channelCount = 1; };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); })) << log.Text();
    const std::vector<LinkBytes> expected = {
        {0x00, 0x03, 0x00},                                     // initialise
        {0x01, 0x03, 0x04},                                     // serial number query
        {0x01, 0x03, 0x00},                                     // firmware version query
        {0x01, 0x03, 0x14},                                     // channel count query
        {0x01, 0x03, 0x14},                                     // and once more before the filters
        Filled({0x01, 0x0C, 0x9E, 0x00}, 8, 0xFF),              // MAC filter: none
        {0x01, 0x06, 0x9F, 0x00, 0xFF, 0xFF},                   // SIP port: none
        {0x01, 0x09, 0xA0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x18}, // SIP IPv4: none, prefix 24
        Filled({0x01, 0x15, 0xA1, 0x00}, 17, 0xFF),             // SIP IPv6: none, prefix 255
        {0x01, 0x05, 0xA9, 0x00, 0x03},                         // IP protocol 3
        {0x01, 0x06, 0xA2, 0x00, 0xFF, 0xFF},                   // VLAN: none
        {0x01, 0x04, 0xA3, 0x00},                               // SIP URI: empty
        {0x01, 0x06, 0xA4, 0x00, 0x00, 0x00},                   // RTP port 0
        {0x01, 0x06, 0xA5, 0x00, 0x00, 0x00},                   // RTCP port 0
        {0x01, 0x09, 0xA6, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, // RTP IPv4: none
        Filled({0x01, 0x15, 0xA7, 0x00}, 17, 0xFF),             // RTP IPv6: none
        {0x01, 0x04, 0x90, 0x02},                               // diagnostic level 2
        {0x04, 0x04, 0x00, 0x05},                               // D channel 0 status 5, flag 0
        {0x04, 0x04, 0x80, 0x05},                               // and flag 1
        {0x06, 0x04, 0x00, 0x07},                               // B channel 0 status 7, flag 0
        {0x06, 0x04, 0x80, 0x07},                               // and flag 1
        {0x01, 0x04, 0x28, 0x00},                               // Ethernet port 0 query
        {0x01, 0x04, 0x28, 0x01},                               // Ethernet port 1 query
    };
    auto written = link->Written();
    ASSERT_GE(written.size(), expected.size());
    written.resize(expected.size());
    EXPECT_EQ(written, expected);
}

// A phone's MAC address goes out in frame order, then two 0xFF bytes.
TEST_F(TapLink, MACFilterIsSentInFrameOrder)
{
    settings = {{"FilterOnMAC", "true"},
                {"PhoneIP_1000000064", "10.0.0.11"},
                {"PhoneMAC_1000000064", "00:11:22:33:44:55"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); })) << log.Text();
    std::vector<LinkBytes> macFilters;
    for (const auto& m : link->Written())
        if (m.size() > 2 && m[0] == 0x01 && m[2] == 0x9E)
            macFilters.push_back(m);
    const std::vector<LinkBytes> expected = {
        {0x01, 0x0C, 0x9E, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0xFF}};
    EXPECT_EQ(macFilters, expected);
}

// After the eleven filter messages of each channel, the six closing messages carry the
// progress on by one each: 95 to 100 for eight channels, then 0 when the tap is ready.
TEST_F(TapLink, ClosingMessagesCarryTheProgressOn)
{
    settings = {{"SetupMode", "true"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); }));
    auto statuses = Statuses();
    ASSERT_GE(statuses.size(), 7u);
    statuses.erase(statuses.begin(), statuses.end() - 7);
    EXPECT_EQ(statuses, (std::vector<int>{95, 96, 97, 98, 99, 100, 0}));
}

// A debug text in front of every reply, in the same interrupt transfer: each wait finds its
// reply in the transfer, so no query is asked twice.
TEST_F(TapLink, RepliesBehindADebugTextInOneTransferAreFound)
{
    settings = {{"SetupMode", "true"}};
    prepare = [](SimulatedTapTransport& t) {
        t.shapeReply = [](LinkBytes& transfer) {
            LinkBytes both = {0x0B, 0x07, 0x00, 0x01, 'b', 'u', 's'};
            both.insert(both.end(), transfer.begin(), transfer.end());
            transfer = both;
            return true;
        };
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); })) << log.Text();
    EXPECT_EQ(dev->Host()->SerialNumber(), 1000000064u);
    EXPECT_EQ(dev->Host()->ChannelCount(), 8);
    const auto written = link->Written();
    for (const LinkBytes& query : {LinkBytes{0x01, 0x03, 0x04}, LinkBytes{0x01, 0x03, 0x00}})
        EXPECT_EQ(std::count(written.begin(), written.end(), query), 1) << "answered at the first ask";
    EXPECT_FALSE(log.Has("asking again"));
    EXPECT_GE(log.Count(">>> VERRIK >>> \\x01bus\n"), 100) << "every reply's text was decoded";
}

TEST_F(TapLink, BlockRepliesBehindADebugTextAreTakenOnce)
{
    WriteImage(std::vector<uint8_t>(1300, 0x5A));
    prepare = [](SimulatedTapTransport& t) {
        t.model.Identity().bootMode = 2;
        t.shapeReply = [](LinkBytes& transfer) {
            if ((transfer[0] & 0x3F) != 2)
                return true;
            LinkBytes both = {0x0B, 0x07, 0x00, 0x01, 'b', 'u', 's'};
            both.insert(both.end(), transfer.begin(), transfer.end());
            transfer = both;
            return true;
        };
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return link->model.restarts == 1; }));
    int blocks = 0;
    for (const auto& m : link->Written())
        blocks += (m[0] & 0x3F) == 2 && (m[2] & 0x3F) == 1;
    EXPECT_EQ(blocks, 3) << "512, 512 and 276 bytes, each sent once";
    ASSERT_EQ(link->model.images.size(), 1u);
    EXPECT_EQ(link->model.images[0], std::vector<uint8_t>(1300, 0x5A));
}

// The firmware transfer of the nine bytes "123456789", whose CRC-16/X-25 is 0x906E, byte for
// byte; the reserved byte of a block is left out of the comparison.
TEST_F(TapLink, FirmwareTransferBytesAreThoseOfTheLayouts)
{
    WriteImage({'1', '2', '3', '4', '5', '6', '7', '8', '9'});
    prepare = [](SimulatedTapTransport& t) { t.model.Identity().bootMode = 2; };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return link->model.restarts == 1; }));
    std::vector<LinkBytes> firmware;
    for (auto m : link->Written())
        if ((m[0] & 0x3F) == 2) {
            if ((m[2] & 0x3F) == 1)
                m[3] = 0;
            firmware.push_back(m);
        }
    const std::vector<LinkBytes> expected = {
        {0x02, 0x13, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x08, // length 9, load 0x08004000
         0xED, 0x40, 0x00, 0x08, 0x6E, 0x90, 0x00, 0x00},                  // start 0x080040ED, check
        {0x02, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, '1', '2', '3', '4', '5', '6', '7', '8', '9'},
        {0x02, 0x03, 0x03}, // check value request
        {0x02, 0x03, 0x08}, // restart
    };
    EXPECT_EQ(firmware, expected);
    dev->Remove();
    EXPECT_FALSE(log.Has("Invalid Firmware checksum"));
}

// One reply lost on the way: the query is asked again within its wait, and the tap starts
// with its serial number and ports.
TEST_F(TapLink, LostReplyIsAskedForAgain)
{
    prepare = [](SimulatedTapTransport& t) {
        t.shapeReply = [lost = false](LinkBytes& transfer) mutable {
            if (!lost && transfer[0] == 0x01 && transfer[2] == 0x04)
                return lost = true, false;
            return true;
        };
    };
    settings = {{"SetupMode", "true"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); })) << log.Text();
    EXPECT_EQ(dev->Host()->SerialNumber(), 1000000064u);
    EXPECT_LT(CPortManager::Instance().FindPort(1000000064), CPortManager::kSlots);
    const auto written = link->Written();
    EXPECT_EQ(std::count(written.begin(), written.end(), LinkBytes{0x01, 0x03, 0x04}), 2);
    EXPECT_TRUE(log.Has("Verrik did not answer query 1/4, asking again.\n"));
}

// A tap that never answers a start-up query is reported failed, not ready.
TEST_F(TapLink, UnansweredQueryIsADeviceErrorNotReady)
{
    prepare = [](SimulatedTapTransport& t) {
        t.shapeReply = [](LinkBytes& transfer) { return !(transfer[0] == 0x01 && transfer[2] == 0x04); };
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->ControlThreadEnded(); }));
    EXPECT_EQ(dev->ControlExitCode(), 1);
    EXPECT_FALSE(dev->Host()->Ready());
    EXPECT_EQ(link->resets, 1);
    const auto written = link->Written();
    EXPECT_EQ(std::count(written.begin(), written.end(), LinkBytes{0x01, 0x03, 0x04}), USBDev::Timing().asks);
    dev->Remove();
    EXPECT_TRUE(log.Has("*** ERROR *** Verrik did not answer the SerialNumber query.\n"));
    EXPECT_FALSE(log.Has("Verrik Ready\n"));
}

// The standard install carries no firmware image: a tap of another version runs with the
// firmware it has instead of being restarted for ever.
TEST_F(TapLink, WithoutAnImageAnApplicationTapIsConfiguredAsItIs)
{
    prepare = [](SimulatedTapTransport& t) { t.model.Identity().firmwareVersion = "02.68"; };
    settings = {{"SetupMode", "true"}};
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->Host()->Ready(); })) << log.Text();
    EXPECT_EQ(link->model.restarts, 0);
    dev->Remove();
    EXPECT_TRUE(log.Has("No firmware image for this Verrik, keeping Current Version='02.68'\n"));
    EXPECT_FALSE(log.Has("Updating firmware"));
}

TEST_F(TapLink, WithoutAnImageABootLoaderTapIsRestartedIntoItsApplication)
{
    prepare = [](SimulatedTapTransport& t) { t.model.Identity().bootMode = 2; };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return link->model.restarts == 1; }));
    // The test tap goes with the device: what it was sent is read before that.
    EXPECT_TRUE(link->model.images.empty());
    dev->Remove();
    EXPECT_TRUE(log.Has("No firmware image for this Verrik, restarting to application mode.\n"));
    EXPECT_FALSE(log.Has("Updating firmware"));
    EXPECT_FALSE(log.Has("Firmware data:"));
}

// A tap that answers the initialise request with something else: the error line names the
// last wait's result and the header of what came.
TEST_F(TapLink, BootModeErrorNamesTheLastWaitAndMessage)
{
    prepare = [](SimulatedTapTransport& t) {
        t.shapeReply = [](LinkBytes& transfer) {
            if ((transfer[0] & 0x3F) == 0)
                transfer = {0x0B, 0x05, 0x00, 0x01, 'x'};
            return true;
        };
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->ControlThreadEnded(); }));
    EXPECT_EQ(dev->ControlExitCode(), 1);
    dev->Remove();
    EXPECT_TRUE(log.Has("USBClientSlow BootMode Error, (Timeout=1, Mess=11 5 0)\n")) << log.Text();
}

// A tap pulled out while it is being configured: nothing more is written to it once it is
// found gone, and it is reported gone (status -7, its ports unregistered), never ready.
struct PullOutPoint
{
    const char* name;
    std::function<bool(const LinkBytes& reply)> at; // the tap leaves instead of sending this reply
    bool writeFindsIt = false;                      // the readers do not see it go
};

void PrintTo(const PullOutPoint& p, std::ostream* os)
{
    *os << p.name;
}

class TapPulledOut : public TapLink, public ::testing::WithParamInterface<PullOutPoint>
{
};

TEST_P(TapPulledOut, DuringConfigurationIsReportedGoneNotReady)
{
    settings = {{"SetupMode", "true"}};
    const PullOutPoint& point = GetParam();
    prepare = [&point](SimulatedTapTransport& t) {
        t.shapeReply = [&t, &point](LinkBytes& reply) {
            if (!point.at(reply))
                return true;
            if (point.writeFindsIt)
                t.writesGone = true;
            else
                t.Unplug();
            return false;
        };
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return dev->ControlThreadEnded(); })) << log.Text();
    EXPECT_EQ(dev->ControlExitCode(), 0) << "a tap that left is no zombie to be reset";
    EXPECT_FALSE(dev->Host()->Ready());
    EXPECT_EQ(log.Count("SendMessage: Error writing bulk pipe"), point.writeFindsIt ? 1 : 0) << log.Text();
    EXPECT_FALSE(log.Has("Verrik Ready\n"));
    EXPECT_TRUE(log.Has("Verrik unplugged during start-up\n"));
    const auto statuses = Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), DEVICE_STATUS_INIT_ERROR);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 0);
    EXPECT_EQ(CPortManager::Instance().FindPort(1000000064), CPortManager::kSlots) << "ports unregistered";
    EXPECT_EQ(link->resets, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Points, TapPulledOut,
    ::testing::Values(
        PullOutPoint{"AtTheFiltersOfChannel2",
                     [](const LinkBytes& r) {
                         return (r[0] & 0x3F) == 1 && (r[2] & 0x3F) == 33 && r.size() > 3 && r[3] == 2;
                     }},
        PullOutPoint{"AtTheClosingMessages", [](const LinkBytes& r) { return (r[0] & 0x3F) == 6; }},
        PullOutPoint{
            "FoundByAWrite",
            [](const LinkBytes& r) { return (r[0] & 0x3F) == 1 && (r[2] & 0x3F) == 31 && r[3] == 1; }, true},
        PullOutPoint{"AtTheFirstConfigurationQuery",
                     [seen = std::make_shared<int>(0)](const LinkBytes& r) {
                         return (r[0] & 0x3F) == 1 && (r[2] & 0x3F) == 20 && ++*seen == 2;
                     }}),
    [](const ::testing::TestParamInfo<PullOutPoint>& info) { return std::string(info.param.name); });

} // namespace

// What the tap sends is checked before it is used: control characters in its texts are
// escaped in the log, and an Ethernet port or channel count out of range changes nothing.
TEST(TapHost, PeerTextsAndIndexesAreCheckedBeforeUse)
{
    LogCapture log;
    LoggerTapLog tapLog{PluginLog()};
    KestraMkIICommsEngineHostUSB host(std::make_unique<SimulatedTapTransport>("usb-1-2", 0, tapLog), {});
    auto decode = [&](int cls, int sub, const std::string& payload) {
        std::vector<uint8_t> m(3);
        Tq4MkII::EncodeHeader(m.data(), cls, sub, 0, static_cast<int>(payload.size()) + 3);
        m.insert(m.end(), payload.begin(), payload.end());
        host.Decode(m.data(), static_cast<int>(m.size()));
    };
    decode(11, 0, std::string("\x01") + "ok\x1b[2J\nXnext");
    EXPECT_TRUE(log.Has(">>> VERRIK >>> \\x01ok\\x1b[2J\n")) << log.text;
    EXPECT_TRUE(log.Has(">>> VERRIK >>> next\n"));
    EXPECT_FALSE(log.Has("\x1b"));
    decode(11, 0, std::string("\x02") + "caf\xe9 \xff");
    EXPECT_TRUE(log.Has(">>> VERRIK >>> \\x02caf\\xe9 \\xff\n")) << log.text;
    decode(1, 0, "0\x80.69");
    EXPECT_TRUE(log.Has("szFirmwareVersion='0\\x80.69'\n"));
    decode(1, 40, std::string("\x01\x03", 2));
    decode(1, 40, std::string("\x05\x07", 2));
    EXPECT_EQ(host.EthernetState(1), 3);
    EXPECT_FALSE(log.Has("Verrik Ethernet 5"));
    decode(1, 20, std::string("\x09", 1));
    EXPECT_EQ(host.ChannelCount(), KestraMkIICommsEngineHost::kChannels);
}
