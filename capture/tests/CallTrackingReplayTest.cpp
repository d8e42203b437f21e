// Whole calls from the capture generator, replayed through ProcessPacket: the ports must
// report exactly what each capture's manifest says.
#include <gtest/gtest.h>

#include "capture/tests/support/LogCapture.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/TempTree.h"

namespace {

using replay::Event;

class CallTrackingReplay : public ::testing::TestWithParam<const char*>
{
protected:
    std::string Prepare(const std::string& scenario)
    {
        std::string folder = tree.Root().string();
        if (!replay::Generate(scenario, folder))
            return {};
        return folder + "/" + scenario;
    }

    TempTree tree;
    LogCapture log;
};

TEST_P(CallTrackingReplay, PortsReportTheManifestsEvents)
{
    std::string base = Prepare(GetParam());
    if (base.empty())
        GTEST_SKIP() << "python3 cannot run the capture generator";
    replay::Replay r(base + ".json");
    r.Run(base + ".pcap");
    for (const auto& [k, port] : r.manifest.get_child("ports")) {
        int number = port.get<int>("port");
        EXPECT_EQ(r.EventsOf(number, {8, 9}), replay::ExpectedEvents(port))
            << GetParam() << " port " << number;
        int channel = port.get<int>("channel");
        if (port.get<double>("audio_seconds") > 0) {
            EXPECT_GE(r.ports[channel].ReadAudio(0, nullptr, nullptr, nullptr), 8000) << GetParam();
        }
        if (port.get_child_optional("after_dead_call_scan")) {
            r.now += 700;
            r.terminals->CleanupDeadCalls();
            r.DeliverImmediate();
            auto events = replay::ExpectedEvents(port);
            auto more = replay::ExpectedEvents(port, "after_dead_call_scan");
            events.insert(events.end(), more.begin(), more.end());
            EXPECT_EQ(r.EventsOf(number, {8, 9}), events)
                << "after the dead-call scan"
                << log.text.substr(log.text.size() > 3000 ? log.text.size() - 3000 : 0);
            EXPECT_EQ(r.ports[channel].GetCallState(), 0);
            EXPECT_TRUE(r.terminals->Calls().empty());
        }
    }
    EXPECT_FALSE(log.Has("*** ERROR ***")) << log.text;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CallTrackingReplay,
                         ::testing::Values("outgoing", "incoming", "internal", "missed-close", "failed"));

TEST_F(CallTrackingReplay, SetupModeRegistersThePrivatePhonesItSees)
{
    std::string base = Prepare("setup");
    if (base.empty())
        GTEST_SKIP() << "python3 cannot run the capture generator";
    replay::Replay r(base + ".json");
    r.Run(base + ".pcap");
    std::vector<Event> expected;
    for (const auto& [k, phone] : r.manifest.get_child("phones")) {
        int number = phone.get<int>("port");
        std::vector<Event> want{{number, 20, 0, phone.get<std::string>("address")},
                                {number, 21, 0, phone.get<std::string>("uri")},
                                {number, 24, 0, phone.get<std::string>("vlan")},
                                {number, 25, 0, phone.get<std::string>("mac")}};
        EXPECT_EQ(r.EventsOf(number, {20, 21, 24, 25}), want);
        int channel = phone.get<int>("channel");
        EXPECT_EQ(r.ports[channel].GetText(22), phone.get<std::string>("codec"));
    }
    EXPECT_EQ(r.terminals->Terminals().size(), 2u); // 172.16.0.5 is not private here
    EXPECT_TRUE(r.EventsOf(static_cast<int>(r.serial), {8, 9}).empty());
}

// What a frame of a generated capture carries, as its manifest lists it: the names of its
// UNISTIM commands, "acknowledgement" or "RTP".
std::string FrameText(const boost::property_tree::ptree& manifest, size_t frame)
{
    for (const auto& [k, packet] : manifest.get_child("unistim")) {
        if (packet.get<size_t>("frame") != frame)
            continue;
        std::string names;
        for (const auto& [c, command] : packet.get_child("commands"))
            names += (names.empty() ? "" : ", ") + command.get<std::string>("name");
        return names.empty() ? "acknowledgement" : names;
    }
    return "RTP";
}

// A host that resets the port table (device control 0) while one phone has two calls back
// to back, the second ringing, showing its caller and opening its audio 15 ms after the
// first ended: both calls are reported as without the reset, each with its caller and its
// direction. The reset is made after each frame of the capture in turn, so that it falls
// between every two messages of the calls, once with every frame. (A reset after the next
// call's ringing and caller were read, and before its audio stream opened, put the phone
// back as configured: the call was reported without its caller.)
TEST_F(CallTrackingReplay, AResetOfThePortTableAfterAnyFrameKeepsBothCallsWhole)
{
    const std::string base = tree.Root().string() + "/back-to-back";
    if (!replay::Generate("back-to-back", tree.Root().string(), "--gap 0.015 --seconds 0.2"))
        GTEST_SKIP() << "python3 cannot run the capture generator";
    const boost::property_tree::ptree manifest = replay::Replay(base + ".json").manifest;
    const auto& port = manifest.get_child("ports").begin()->second;
    const std::vector<Event> expected = replay::ExpectedEvents(port);
    std::vector<std::string> failed;
    for (size_t at = 0; at < manifest.get<size_t>("frames"); ++at) {
        replay::Replay r(base + ".json");
        r.Run(base + ".pcap", [&](size_t frame) {
            if (frame == at)
                r.terminals->ResetTable();
        });
        const std::vector<Event> got = r.EventsOf(port.get<int>("port"), {8, 9});
        if (got != expected)
            failed.push_back("after frame " + std::to_string(at) + " (" + FrameText(manifest, at) +
                             "): " + testing::PrintToString(got));
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " resets lost a call's events; expected "
                                << testing::PrintToString(expected) << ", got\n"
                                << testing::PrintToString(failed);
}

} // namespace
