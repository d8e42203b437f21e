// A host that stops listening in the middle of a call (it stops recording, or closes the
// plug-in) gets the call up to that moment: what the streams hold below their pump threshold
// is handed to the port at once.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "capture/G711.h"
#include "capture/MultiZyR.h"
#include "capture/PluginLog.h"
#include "capture/PortManager.h"
#include "capture/QVPCapDevice.h"
#include "capture/tests/support/DeviceHarness.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace {

// Hands a captured frame to the replay's decoders at its time, and marks `firstAudio` (the
// frame's time) at the first frame to one of the call's RTP ports; false when it is no packet.
bool Feed(replay::Replay& r, const testpcap::Record& record, double& firstAudio)
{
    r.now = record.seconds;
    CQVIP packet;
    if (!packet.Parse(record.bytes.data(), record.bytes.size()))
        return false;
    if (firstAudio < 0 && packet.UDPHeader() && (packet.DestPort() == 20000 || packet.DestPort() == 30000))
        firstAudio = record.seconds + record.micros / 1e6;
    ProcessPacket(packet, *r.terminals, r.setupMode, packet.SourceAddress() == r.server, r.serial, r.ports,
                  nullptr);
    return true;
}

} // namespace

TEST(PumpOnStop, OpenCallsHandTheirStreamsToThePortUpToTheStop)
{
    TempTree tree;
    const std::string base = tree.Root().string() + "/outgoing";
    if (!replay::Generate("outgoing", tree.Root().string(), "--seconds 8"))
        GTEST_SKIP() << "python3 cannot run the capture generator";
    replay::Replay r(base + ".json");
    std::vector<char> local(1 << 17), remote(1 << 17);
    const double stops[] = {0.5, 1.9, 3.3, 6.0}; // seconds after the first audio packet
    size_t next = 0, received = 0;
    double firstAudio = -1;
    for (const auto& record : testpcap::Read(base + ".pcap")) {
        const double at = record.seconds + record.micros / 1e6;
        if (firstAudio >= 0 && next < std::size(stops) && at - firstAudio > stops[next]) {
            SCOPED_TRACE(stops[next]);
            const size_t before = received;
            r.terminals->PumpOpenCalls(-1);
            received += static_cast<size_t>(
                r.ports[0].ReadAudio(static_cast<int>(local.size()), local.data(), remote.data(), nullptr));
            // Every sample up to the stop, within one packet (20 ms) of each side's timing.
            EXPECT_GT(received, before);
            EXPECT_NEAR(static_cast<double>(received), stops[next] * 8000, 160 + 1);
            ++next;
        }
        if (!Feed(r, record, firstAudio))
            continue;
        received += static_cast<size_t>(
            r.ports[0].ReadAudio(static_cast<int>(local.size()), local.data(), remote.data(), nullptr));
    }
    EXPECT_EQ(next, std::size(stops));
}

// A host stops listening before the far end's first audio (the phone's has begun), and
// listens again: the far end's audio comes in step with the phone's, as it came on the wire,
// not a second later (the stop's pump had taken the far end's silence so far, and its first
// block then counted as a second late).
TEST(PumpOnStop, AStopBeforeTheFarEndsFirstAudioKeepsBothSidesInStep)
{
    TempTree tree;
    const std::string base = tree.Root().string() + "/outgoing";
    constexpr double kFarEndDelay = 0.3, kSeconds = 3;
    if (!replay::Generate("outgoing", tree.Root().string(), "--seconds 3 --remote-delay 0.3"))
        GTEST_SKIP() << "python3 cannot run the capture generator";
    replay::Replay r(base + ".json");
    std::vector<char> local(1 << 17), remote(1 << 17);
    std::vector<uint8_t> remoteSide;
    auto take = [&] {
        const int n =
            r.ports[0].ReadAudio(static_cast<int>(local.size()), local.data(), remote.data(), nullptr);
        remoteSide.insert(remoteSide.end(), remote.data(), remote.data() + std::max(n, 0));
    };
    double firstAudio = -1;
    bool stopped = false;
    for (const auto& record : testpcap::Read(base + ".pcap")) {
        const double at = record.seconds + record.micros / 1e6;
        if (firstAudio >= 0 && !stopped && at - firstAudio > 0.1) {
            r.terminals->PumpOpenCalls(-1); // the host's stop
            stopped = true;
        }
        if (!Feed(r, record, firstAudio))
            continue;
        take();
    }
    take();
    ASSERT_TRUE(stopped);
    size_t firstSound = 0;
    while (firstSound < remoteSide.size() && std::abs(ALawToLinear(remoteSide[firstSound])) < 64)
        ++firstSound;
    ASSERT_LT(firstSound, remoteSide.size()) << "no far-end audio";
    EXPECT_NEAR(firstSound / 8000.0, kFarEndDelay, 0.045); // within two packets
    EXPECT_NEAR(remoteSide.size() / 8000.0, kSeconds, 0.1);
}

namespace {

double WallNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The wall-clock time (seconds since 1970, the log's local time read as the machine's) of
// the plug-in log's last line that holds the text; -1 when there is none.
double LastLogTime(const std::string& path, const std::string& text)
{
    double found = -1;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::tm tm{};
        int ms = 0;
        if (line.find(text) == std::string::npos ||
            std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
            continue;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        found = static_cast<double>(std::mktime(&tm)) + ms / 1000.0;
    }
    return found;
}

// The first audio packet's place in the replay's schedule: seconds after the file's first packet.
double FirstAudioOffset(const std::string& capture)
{
    double first = -1;
    for (const auto& record : testpcap::Read(capture)) {
        const double at = record.seconds + record.micros / 1e6;
        if (first < 0)
            first = at;
        CQVIP packet;
        if (packet.Parse(record.bytes.data(), record.bytes.size()) && packet.UDPHeader() &&
            (packet.DestPort() == 20000 || packet.DestPort() == 30000))
            return at - first;
    }
    return -1;
}

// The host: it listens to the call's port from the call's start and takes the port's audio
// whenever it hears of some.
struct ListeningHost
{
    static inline std::atomic<int> callPort{0};
    static inline std::atomic<int> received{0};
    static void OnEvent(int port, int event, int value)
    {
        if (event == EVENT_CALL_STATE && value != CALL_IDLE && callPort == 0) {
            MP_AudioMonitor(port, 1);
            callPort = port;
        }
        if (event == EVENT_AUDIO && port == callPort) {
            std::vector<char> first(1 << 17), second(1 << 17);
            received +=
                MP_GetAudioData(port, static_cast<int>(first.size()), first.data(), second.data(), nullptr);
        }
    }
    static int OnText(int, int, int, const char*) { return 1; }
};

} // namespace

// A host that stops listening to one call's port (it stops recording that call) hears of the
// call's audio up to the stop before the port lets it go: the capture device replaying the
// call hands over what is due, the call's streams are pumped into the port and the host is
// told by the next poll. Stops before the streams' first pump (2 s) and after it.
TEST(PumpOnStop, AHostStoppingOneCallGetsItUpToTheStop)
{
    TempTree tree;
    std::filesystem::create_directories(tree / "log");
    PluginLog().SetEnabled(true);
    PluginLog().SetFolder((tree / "log").string());
    if (!replay::Generate("outgoing", tree.Root().string(), "--seconds 4"))
        GTEST_SKIP() << "python3 cannot run the capture generator";
    const std::string capture = (tree / "outgoing.pcap").string();
    const double audioStart = FirstAudioOffset(capture);
    ASSERT_GE(audioStart, 0);
    boost::property_tree::ptree manifest;
    boost::property_tree::read_json((tree / "outgoing.json").string(), manifest);
    testdevice::Settings settings;
    for (const auto& [key, value] : manifest.get_child("settings"))
        settings[key] = value.data();
    CPortManager::Instance().SetCallback(ListeningHost::OnEvent);
    CPortManager::Instance().SetTextCallback(ListeningHost::OnText);
    CPortManager::Instance().Start();      // the host hears of audio on the poll thread
    for (const double stop : {1.3, 2.7}) { // seconds of the call's audio
        SCOPED_TRACE(stop);
        ListeningHost::callPort = 0;
        ListeningHost::received = 0;
        QVPCapDevice device(0, testdevice::Reader(settings));
        device.SetName(capture);
        ASSERT_TRUE(device.CQVThread::Start());
        ASSERT_TRUE(WaitUntil([] { return ListeningHost::callPort != 0; }, std::chrono::seconds(20)));
        // The replay's clock: the moment it handed on the file's first packet (its opening,
        // logged before, may be a tenth of a second earlier on a loaded machine).
        const double opened = LastLogTime(PluginLog().GetPath(), "' begins with its first packet.");
        ASSERT_GT(opened, 0);
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::duration<double>(opened + audioStart + stop))));
        const double due = WallNow() - opened - audioStart;
        MP_AudioMonitor(ListeningHost::callPort, 0);
        // The rest comes with the poll thread's next announcement, not from inside the stop.
        EXPECT_TRUE(WaitUntil(
            [] {
                return !CPortManager::Instance().WithPort(
                    ListeningHost::callPort, false, [](CPort& p, CDevice*) { return p.HoldsKeptAudio(); });
            },
            std::chrono::seconds(5)));
        EXPECT_NEAR(ListeningHost::received / 8000.0, due, 0.1);
        device.Stop();
    }
    CPortManager::Instance().Stop();
    CPortManager::Instance().SetCallback(nullptr);
    CPortManager::Instance().SetTextCallback(nullptr);
}
