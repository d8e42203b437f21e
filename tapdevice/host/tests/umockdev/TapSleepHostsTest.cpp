// Hosts of the real plug-in, each a program of its own, through a sleep of the machine with a
// tap on the emulated bus: the recorder, and a plain-C host that reloads the plug-in on a
// device error as the recorder does. The programs find the bus through the emulation this
// test program runs under, and the login manager on a private system bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "capture/MultiZyR.h"
#include "capture/tests/support/LogCapture.h"
#include "common/QVRecordFileHdr.h"
#include "platform/Process.h"
#include "recorder/tests/PluginRecorder.h"
#include "tapdevice/host/USBDev.h"
#include "tapdevice/host/tests/umockdev/PluginHostsOnTheBus.h"
#include "tapdevice/host/tests/umockdev/UmockdevTap.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using taptest::WaitUntil;

using taptest::kPlugin;
using taptest::PrintTo;
constexpr const char* kDialled = "99384283";

struct HostCase
{
    const char* name;
    bool recorder; // else the plain-C host
};

class HostThroughASleep : public taptest::PluginHostsOnTheBus<HostCase>
{
protected:
    void SetUp() override
    {
        PluginHostsOnTheBus::SetUp();
        if (SetUpFailedOrSkipped())
            return;
        ASSERT_EQ(
            std::system(("python3 '" ZYR_SOURCE_DIR "/tests/tools/unistim_capture.py' outgoing --number " +
                         std::string(kDialled) + " --seconds 2 --out '" + (tree / "call.pcap").string() +
                         "' >/dev/null")
                            .c_str()),
            0);
        boost::property_tree::ptree manifest;
        boost::property_tree::read_json((tree / "call.json").string(), manifest);
        std::string settings = "<profile version=\"1\"><section name=\"settings\">";
        for (const auto& [key, value] : manifest.get_child("settings"))
            settings += "<" + key + ">" + value.get_value<std::string>() + "</" + key + ">";
        TempTree::WriteAll(tree / "common/Quorvane/Configuration/voip-sip.xml",
                           settings + "</section></profile>");
        port = manifest.get<int>("settings.SerialNo");
        TempTree::WriteAll(tree / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
                           "<profile version=\"1\"><section name=\"settings\"><DiscardShort>0</DiscardShort>"
                           "<Path>" +
                               (tree / "recordings").string() + "/</Path></section></profile>");
        fs::create_directories(tree / "recordings");
        tap.model.Identity().firmwareVersion = "02.69";
        tap.model.Identity().serialNumber = std::to_string(port);
        tap.model.Identity().channelCount = 4;
    }

    void StartHost()
    {
        host = GetParam().recorder
                   ? platform::Process::Spawn(ZYR_RECORDER_EXE, {}, {"ZYR_PREFIX=" ZYR_BINARY_DIR})
                   : platform::Process::Spawn(ZYR_RELOADING_HOST, {kPlugin, (tree / "host.txt").string()});
        ASSERT_TRUE(host.Valid());
        children.Add(host.Pid());
    }
    void StopHost()
    {
        if (GetParam().recorder) {
            platform::Process stop = platform::Process::Spawn(ZYR_RECORDER_EXE, {"stop"});
            children.Add(stop.Pid());
            EXPECT_EQ(stop.Wait(30000), 0);
        } else {
            host.Signal(SIGTERM);
        }
        EXPECT_EQ(host.Wait(30000), 0);
    }

    // The host's own account of what happened: the recorder's log, or the C host's report.
    std::string HostText() const
    {
        return TempTree::ReadAll(GetParam().recorder
                                     ? tree / "common/Quorvane/Zy Recorder/Log/ZyrRecorder-log.txt"
                                     : tree / "host.txt");
    }
    std::string PluginText() const { return TempTree::ReadAll(tree / "common/Quorvane/Log/VOIP.txt"); }
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    int Reloads() const
    {
        return Count(HostText(), GetParam().recorder ? "reloading the capture plug-in" : "reload\n");
    }
    // The host heard its port ready this many times.
    bool HeardReady(int times) const { return Readies() == times; }
    int Readies() const
    {
        const std::string text = HostText();
        return GetParam().recorder ? Count(text, "OnSetState STATUS_GOOD")
                                   : Count(text, "status " + std::to_string(port) + " 0\n");
    }
    // The host heard a status other than ready from its port.
    bool HeardNotReady() const
    {
        const std::string text = HostText();
        return GetParam().recorder
                   ? Count(text, "OnSetState STATUS_NOTINITIALISED") + Count(text, "STATUS_SOMEERROR") > 0
                   : Count(text, "status " + std::to_string(port) + " -") > 0;
    }
    // Times the host was told this status of its port.
    int Told(int status) const
    {
        return GetParam().recorder ? Count(HostText(), "NewState=" + std::to_string(status) + ",")
                                   : Count(HostText(), "status " + std::to_string(port) + " " +
                                                           std::to_string(status) + "\n");
    }
    // What the host writes when it hears or reads "not connected" from its port.
    std::string NotConnected() const
    {
        return GetParam().recorder ? "NewState=-1" : " " + std::to_string(port) + " -1\n";
    }
    // The host is up with its tap ready, then the machine goes to sleep and the host hears
    // that the tap went.
    void ReadyThenAsleep()
    {
        tap.Plug();
        ASSERT_NO_FATAL_FAILURE(StartHost());
        ASSERT_TRUE(WaitUntil([&] { return Configured() == 1 && logind.DelayLocksHeld() == 1; }, 20000))
            << HostText();
        ASSERT_TRUE(WaitUntil([&] { return HeardReady(1); })) << HostText();
        logind.PrepareForSleep(true);
        ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }, 10000)) << HostText();
        ASSERT_TRUE(WaitUntil([&] { return HeardNotReady(); }, 10000)) << HostText();
    }

    // The caller IDs of the calls the host recorded (the recorder) or heard start (the C host).
    std::vector<std::string> Callers() const
    {
        std::vector<std::string> callers;
        if (!GetParam().recorder) {
            const std::string text = HostText(), prefix = "caller " + std::to_string(port) + " ";
            for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
                callers.push_back(text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size()));
            return callers;
        }
        for (const auto& e : fs::directory_iterator(tree / "recordings")) {
            CQVRecordFileHdr header;
            if (e.path().extension() == ".zyr" && header.Load(e.path().string(), "") > 0)
                callers.push_back(LegacyHeader::Text(header.hdr.callerId));
        }
        return callers;
    }

    // Times the tap was configured to the end: the last request before the host marks it
    // ready asks for the state of Ethernet port 1.
    int Configured()
    {
        int n = 0;
        for (const auto& m : tap.Written())
            n += m == std::vector<uint8_t>{0x01, 0x04, 0x28, 0x01};
        return n;
    }

    // The wall-clock moment (seconds since 1970) the tap was configured to the end for the
    // nth time (from 1); -1 while it has not been.
    double ConfiguredAt(int nth)
    {
        const auto written = tap.Written();
        const auto at = tap.WrittenAt();
        for (size_t i = 0; i < written.size() && i < at.size(); ++i)
            if (written[i] == std::vector<uint8_t>{0x01, 0x04, 0x28, 0x01} && --nth == 0)
                return std::chrono::duration<double>(at[i].time_since_epoch()).count();
        return -1;
    }

    void FeedCall()
    {
        for (const auto& record : testpcap::Read((tree / "call.pcap").string()))
            tap.FeedBulk(taptest::DataMessage(8, false, record.bytes));
    }

    LogCapture log;
    LoggerTapLog tapLog{PluginLog()};
    UmockdevTap tap{tapLog};
    int port = 0;
    ChildReaper children;
    platform::Process host;
};

// Nothing goes to the tap and no delay lock is taken while the machine sleeps, the tap's going
// for the sleep is no device error (no reload), the wake's own scan starts the tap again,
// and the next call comes through with its whole caller ID.
TEST_P(HostThroughASleep, TapRestsWhileTheMachineSleeps)
{
    tap.Plug();
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_TRUE(WaitUntil([&] { return Configured() == 1 && logind.DelayLocksHeld() == 1; }, 20000))
        << HostText();
    ASSERT_TRUE(WaitUntil([&] { return HeardReady(1); })) << HostText();

    logind.PrepareForSleep(true);
    ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }, 10000)) << HostText();
    const size_t writes = tap.Written().size();
    // The machine sleeps for three seconds: the tap answers nothing meanwhile, as a bus that
    // sleeps; the host hears that the tap went.
    tap.RefuseFor(std::chrono::seconds(3));
    const auto sleepEnds = Clock::now() + std::chrono::seconds(3);
    ASSERT_TRUE(WaitUntil([&] { return HeardNotReady(); }, 10000)) << HostText();
    std::this_thread::sleep_until(sleepEnds);
    EXPECT_EQ(tap.Written().size(), writes) << "messages to the tap while the machine sleeps";
    EXPECT_EQ(logind.DelayLocksWhilePreparing(), 0) << "a delay lock taken while the machine sleeps";
    EXPECT_EQ(Reloads(), 0) << HostText();

    logind.PrepareForSleep(false);
    ASSERT_TRUE(WaitUntil([&] { return Configured() == 2; }, 10000)) << HostText() << PluginText();
    // Ready at once after the wake, as the plug-in's own log tells it: the wake's scan started
    // the tap (no later scan, retry or rescan waited for), and its start-up neither failed nor
    // was given up. How long that took is the machine's (a loaded one has taken 1.2 s from the
    // wake to the tap's threads): it is written down, not judged.
    //
    // The plug-in's lines from the wake on, without their times.
    std::vector<std::string> since;
    {
        const std::string plugin = PluginText();
        std::istringstream in(plugin.substr(std::min(plugin.find("PBT_APMRESUMESUSPEND"), plugin.size())));
        for (std::string line; std::getline(in, line);)
            since.push_back(line.substr(line.find(" : ") == std::string::npos ? 0 : line.find(" : ") + 3));
    }
    auto first = [&](const std::string& text, size_t from = 0) {
        for (size_t i = from; i < since.size(); ++i)
            if (since[i].find(text) != std::string::npos)
                return i;
        return since.size();
    };
    // Nothing else writes while the machine wakes: the wake's scan comes next, and adds the tap.
    ASSERT_GE(since.size(), 2u) << PluginText();
    EXPECT_EQ(since[1].rfind("ScanBusses", 0), 0u) << "no scan at the wake:\n" << PluginText();
    EXPECT_LT(first("New device adding"), first("ScanBusses", 2))
        << "the tap was not started by the wake's own scan:\n"
        << PluginText();
    for (const char* late :
         {"PBT_APMRESUMESUSPEND", "Failed to open device", "BootMode Error", "did not answer"})
        EXPECT_EQ(first(late, 1), since.size()) << PluginText();
    // Where the time went: the bus's scan, the tap's opening on the emulated bus, its start-up.
    const fs::path log = tree / "common/Quorvane/Log/VOIP.txt";
    const double woke = pluginrecorder::LogTimes(log, "PBT_APMRESUMESUSPEND").front();
    auto after = [&](const std::string& text) {
        return pluginrecorder::LogTimeAfter(log, "PBT_APMRESUMESUSPEND", 1, text) - woke;
    };
    std::printf("After the wake: tap found %.3f s, its threads started %.3f s, configured %.3f s\n",
                after("New device adding"), after("USBClientSlow Starting up"), ConfiguredAt(2) - woke);
    ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; })) << HostText();

    // The host heard the tap ready before its call comes.
    ASSERT_TRUE(WaitUntil([&] { return HeardReady(2); })) << HostText() << PluginText();
    FeedCall();
    ASSERT_TRUE(WaitUntil([&] { return !Callers().empty(); }, 30000)) << HostText();
    EXPECT_EQ(Callers(), std::vector<std::string>{kDialled});
    EXPECT_EQ(Reloads(), 0) << HostText();
    StopHost();
}

// A tap pulled out while the machine sleeps (a laptop undocked with its lid closed): while
// asleep the host reads "not initialised" from the tap's port, whether told or asking (a host
// that reloads on "not connected" does not reload at the sleep); after the wake it hears
// "not connected", as for a tap pulled out while awake, and the recorder says so without
// reloading its plug-in.
TEST_P(HostThroughASleep, TapPulledWhileAsleepIsNotConnectedAfterTheWake)
{
    tap.Plug();
    ASSERT_NO_FATAL_FAILURE(StartHost());
    ASSERT_TRUE(WaitUntil([&] { return Configured() == 1 && logind.DelayLocksHeld() == 1; }, 20000))
        << HostText();
    ASSERT_TRUE(WaitUntil([&] { return HeardReady(1); })) << HostText();

    logind.PrepareForSleep(true);
    ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }, 10000)) << HostText();
    ASSERT_TRUE(WaitUntil([&] { return HeardNotReady(); }, 10000)) << HostText();
    tap.Unplug();
    // Asleep for two seconds: a polling host asks a hundred times meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string asleep = HostText();
    const std::string notConnected =
        GetParam().recorder ? "NewState=-1" : " " + std::to_string(port) + " -1\n";
    EXPECT_EQ(asleep.find(notConnected), std::string::npos) << "not connected while asleep:\n" << asleep;
    if (!GetParam().recorder) {
        EXPECT_NE(asleep.find("polled " + std::to_string(port) + " -6\n"), std::string::npos) << asleep;
    }
    EXPECT_EQ(Reloads(), 0) << asleep;

    logind.PrepareForSleep(false);
    // The recorder says it last, after the state.
    const std::string told = GetParam().recorder ? "Interface not connected" : notConnected;
    ASSERT_TRUE(WaitUntil([&] { return HostText().find(told, asleep.size()) != std::string::npos; }, 10000))
        << "no 'not connected' after the wake:\n"
        << HostText() << PluginText();
    EXPECT_NE(HostText().find(notConnected, asleep.size()), std::string::npos) << HostText();
    if (GetParam().recorder) {
        EXPECT_EQ(Reloads(), 0) << HostText();
        EXPECT_FALSE(HeardReady(2));
    }
    StopHost();
}

// A tap that answers a moment after the wake, as a tap does that is still waking up or
// settling after it comes back on the bus, is no false alarm: through a run of sleeps, the
// host never hears "not connected" (the recorder shows no red balloon, the C host does not
// reload), and the tap is ready again after each wake.
TEST_P(HostThroughASleep, TapAnsweringLateAfterTheWakeIsNotTakenForPulledOut)
{
    struct Late
    {
        const char* how;
        bool offTheBus; // else on the bus, refusing every request
        std::chrono::milliseconds after;
    };
    const Late cases[] = {{"refusing", false, std::chrono::milliseconds(100)},
                          {"refusing", false, std::chrono::milliseconds(500)},
                          {"off the bus", true, std::chrono::milliseconds(100)},
                          {"off the bus", true, std::chrono::milliseconds(500)}};
    ASSERT_NO_FATAL_FAILURE(ReadyThenAsleep());
    int wakes = 0;
    for (const Late& c : cases) {
        SCOPED_TRACE(std::string(c.how) + ", answers " + std::to_string(c.after.count()) +
                     " ms after the wake");
        if (wakes > 0) {
            logind.PrepareForSleep(true);
            ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 0; }, 10000)) << HostText();
        }
        if (c.offTheBus)
            tap.Unplug();
        const std::string asleep = HostText();
        if (!c.offTheBus)
            tap.RefuseFor(c.after);
        logind.PrepareForSleep(false);
        if (c.offTheBus) {
            std::this_thread::sleep_for(c.after);
            tap.Plug();
        }
        ++wakes;
        ASSERT_TRUE(WaitUntil([&] { return Configured() >= 1 + wakes && Readies() >= 1 + wakes; }, 20000))
            << HostText() << PluginText();
        ASSERT_TRUE(WaitUntil([&] { return logind.DelayLocksHeld() == 1; })) << HostText();
        EXPECT_TRUE(HostText().find(NotConnected(), asleep.size()) == std::string::npos)
            << "'not connected' after the wake:\n"
            << HostText().substr(asleep.size());
        EXPECT_EQ(Reloads(), 0) << HostText();
    }
    FeedCall();
    ASSERT_TRUE(WaitUntil([&] { return !Callers().empty(); }, 30000)) << HostText();
    EXPECT_EQ(Callers(), std::vector<std::string>{kDialled});
    StopHost();
}

// A tap pulled out while the machine sleeps is not connected once the time a tap gets after
// its arrival has passed without it: not at the wake, and not never.
TEST_P(HostThroughASleep, TapPulledWhileAsleepIsNotConnectedOnceItsTimeIsUp)
{
    ASSERT_NO_FATAL_FAILURE(ReadyThenAsleep());
    tap.Unplug();
    const std::string asleep = HostText();
    const auto woke = Clock::now();
    logind.PrepareForSleep(false);
    ASSERT_TRUE(
        WaitUntil([&] { return HostText().find(NotConnected(), asleep.size()) != std::string::npos; }, 10000))
        << "no 'not connected' after the wake:\n"
        << HostText() << PluginText();
    EXPECT_GE(Clock::now() - woke, std::chrono::milliseconds(TapTiming{}.retryFirstMs))
        << "'not connected' before the tap's time was up";
    // One sleep: the host was told of it once (the removal, the C host may read first).
    EXPECT_EQ(Told(DEVICE_STATUS_NOT_INITIALISED), 1) << HostText();
    StopHost();
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostThroughASleep,
                         ::testing::Values(HostCase{"Recorder", true}, HostCase{"ReloadingCHost", false}),
                         taptest::CaseName());

} // namespace
