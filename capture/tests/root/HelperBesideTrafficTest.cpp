// The capture helper keeps every frame wherever tcpdump does: the capture device (and the
// real helper it runs) on one end of a veth pair in a private network namespace, tcpdump on
// the same adapter with the same filter and the same kernel buffer in the same run, while
// two calls of one phone are sent at their recorded pace beside other hosts' UDP traffic
// that the filter takes in (20 000, 50 000 and 100 000 frames a second), and 160 phones'
// calls are sent with nothing else. Wherever tcpdump lost nothing, the device must have
// received every frame tcpdump captured, and the pair's calls must be whole and named.
// Needs root (a namespace, capture); skips otherwise. Each case sends a few seconds of
// traffic.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <span>

#include "capture/PluginLog.h"
#include "capture/ProcessPacket.h"
#include "capture/QVPCapDevice.h"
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

// The other hosts' traffic comes from 172.17.0.2 (busy::OtherUdpFrame), the calls' frames
// from 10.0.x.x (the generator's phones, server and far ends); anything else (a stray frame
// of the namespace's own) is neither.
bool FromAddress(const CQVIP& packet, std::initializer_list<uint8_t> prefix)
{
    const uint8_t* frame = packet.RawData();
    if (!frame || packet.Length() < 34 || frame[12] != 0x08 || frame[13] != 0)
        return false;
    return std::equal(prefix.begin(), prefix.end(), frame + 26);
}

struct Figures
{
    uint64_t calls = 0, callsArrived = 0; // the calls' frames
    uint64_t others = 0, othersArrived = 0;
    double achieved = 0;
    long long peerReceived = -1, peerDropped = -1; // tcpdump's: counted by the kernel, dropped there

    // tcpdump kept every frame sent: its socket saw them all, and its kernel buffer dropped none.
    bool PeerKeptAll() const
    {
        return peerDropped == 0 && peerReceived >= 0 && uint64_t(peerReceived) >= calls + others;
    }
};

} // namespace

class HelperBesideTraffic : public BusyAdapterTest
{
protected:
    bool Generate(const std::string& scenario, const std::string& options)
    {
        return replay::Generate(scenario, tree_.Root().string(), options);
    }
    testdevice::Settings Settings(const std::string& scenario, const std::string& channels)
    {
        boost::property_tree::ptree manifest;
        boost::property_tree::read_json((tree_ / (scenario + ".json")).string(), manifest);
        testdevice::Settings settings;
        for (const auto& [key, value] : manifest.get_child("settings"))
            settings[key] = value.data();
        settings["NoChannels"] = channels;
        return settings;
    }

    // Captures the calls (sent one after the other at their pace) beside `rate` frames a second
    // of other hosts' UDP traffic, with tcpdump beside the device; `heard` hears the first phone.
    Figures Capture(const testdevice::Settings& settings, const std::vector<std::string>& captures,
                    double rate, std::unique_ptr<HeardCall>& heard)
    {
        Figures run;
        const std::string filter = "(" + std::string(QVPCapDevice::kBaseFilter) + ")";
        busy::TcpdumpCapture peer(busy::PrivateVeth::kCaptureSide, filter, "/dev/null", 5s,
                                  (tree_ / "tcpdump.log").string());
        EXPECT_TRUE(peer.Ready()) << "tcpdump did not start: " << peer.Notes();
        QVPCapDevice device(0, [settings](const std::string& key) {
            const auto it = settings.find(key);
            return it == settings.end() ? std::string() : it->second;
        });
        std::atomic<uint64_t> calls{0}, others{0};
        device.SetPacketHandler([&](const CQVIP& packet, bool fromServer) {
            if (FromAddress(packet, {172, 17, 0, 2})) {
                others.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (!FromAddress(packet, {10, 0}))
                return;
            calls.fetch_add(1, std::memory_order_relaxed);
            ProcessPacket(packet, device.Terminals(), false, fromServer,
                          static_cast<int64_t>(device.SerialNumber()),
                          std::span<CDualChannelPort>(&device.Port(0), QVPCapDevice::kMaxPorts), nullptr);
        });
        device.Port(0).SetAudioMonitor(1);
        heard = std::make_unique<HeardCall>(device.Port(0).GetPortNumber());
        device.SetName(busy::PrivateVeth::kCaptureSide);
        EXPECT_TRUE(device.CQVThread::Start());
        EXPECT_TRUE(WaitUntil([&] { return device.GetStatus() == 0; }, 10s));
        {
            std::unique_ptr<busy::Background> background;
            if (rate > 0)
                background = std::make_unique<busy::Background>(veth_, rate, true);
            for (const auto& capture : captures) {
                const auto records = testpcap::Read((tree_ / (capture + ".pcap")).string());
                run.calls += records.size();
                SendAtRecordedPace(records);
            }
            if (background) {
                background->Stop();
                run.others = background->Sent();
                run.achieved = background->AchievedRate();
            }
        }
        // Everything sent arrives within a hand-over's time once the capture keeps up; a lost
        // frame never does.
        WaitUntil([&] { return calls.load() + others.load() >= run.calls + run.others; }, 5s);
        // The last call's end reaches the host through the poll thread.
        WaitUntil(
            [&] {
                std::lock_guard<std::mutex> g(heard->lock);
                return heard->states.size() > 1 && heard->states.back() == 0;
            },
            2s);
        heard->Unhook();
        device.Stop();
        peer.Stop();
        run.callsArrived = calls.load();
        run.othersArrived = others.load();
        run.peerReceived = peer.Figure("received by filter");
        run.peerDropped = peer.Figure("dropped by kernel");
        return run;
    }
};

// An outgoing and an incoming call of one phone beside other hosts' UDP traffic at three
// rates: both calls whole (every frame) and named (the dialled number, the caller).
TEST_F(HelperBesideTraffic, APairOfCallsBesideOtherUdpTrafficKeepsEveryFrameTcpdumpKeeps)
{
    ASSERT_TRUE(Generate("outgoing", "--number 98765432 --seconds 1") &&
                Generate("incoming", "--caller 0301234567 --seconds 1"))
        << "python3 could not run the capture generator";
    const auto settings = Settings("outgoing", "1");
    for (const double rate : {20e3, 50e3, 100e3}) {
        SCOPED_TRACE(std::to_string(int(rate)) + " other frames a second");
        std::unique_ptr<HeardCall> heard;
        const Figures run = Capture(settings, {"outgoing", "incoming"}, rate, heard);
        // A generator that falls short on a loaded machine still makes a fair comparison.
        SCOPED_TRACE("the generator reached " + std::to_string(int(run.achieved)) + " frames a second");
        ASSERT_GE(run.peerDropped, 0) << "tcpdump gave no figures";
        if (!run.PeerKeptAll())
            continue; // the machine lost frames before either could: nothing to hold the helper to
        EXPECT_EQ(run.othersArrived, run.others) << "the helper lost frames of other hosts that tcpdump kept";
        EXPECT_EQ(run.callsArrived, run.calls) << "the helper lost frames of the calls that tcpdump kept";
        std::lock_guard<std::mutex> g(heard->lock);
        EXPECT_EQ(heard->states, (std::vector<int>{0, 3, 0, 2, 0}));
        EXPECT_EQ(heard->callerIds, (std::vector<std::string>{"98765432", "", "0301234567", ""}));
    }
}

// 160 phones in calls at once, set up and ended as a busy server does, nothing else on the
// adapter.
TEST_F(HelperBesideTraffic, A160PhonesCallsKeepEveryFrameTcpdumpKeeps)
{
    ASSERT_TRUE(Generate("busy", "--phones 160 --seconds 2"))
        << "python3 could not run the capture generator";
    std::unique_ptr<HeardCall> heard;
    const Figures run = Capture(Settings("busy", "160"), {"busy"}, 0, heard);
    ASSERT_GE(run.peerDropped, 0) << "tcpdump gave no figures";
    if (!run.PeerKeptAll())
        GTEST_SKIP() << "tcpdump itself lost frames (" << run.peerDropped << " dropped, " << run.peerReceived
                     << " of " << run.calls << " received)";
    EXPECT_EQ(run.callsArrived, run.calls) << "the helper lost frames that tcpdump kept";
    std::lock_guard<std::mutex> g(heard->lock);
    EXPECT_GE(heard->states.size(), 3u);
    EXPECT_EQ(heard->states.back(), 0);
    ASSERT_FALSE(heard->callerIds.empty());
    EXPECT_FALSE(heard->callerIds.front().empty()) << "the first phone's call has no number";
}
