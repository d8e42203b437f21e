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

} // namespace
