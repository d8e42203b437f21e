// A generated call replayed with each jitter extension the settings allow: the host, reading
// its port as it goes, gets the whole call's audio, whatever the extension asks the pump to
// wait for.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <cstdlib>
#include <vector>

#include "capture/tests/support/LogCapture.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/TempTree.h"

namespace {

class AudioPumpReplay : public ::testing::TestWithParam<int>
{
protected:
    TempTree tree;
    LogCapture log;
};

}  // namespace

TEST_P(AudioPumpReplay, TheHostGetsTheWholeCall)
{
    const std::string base = tree.Root().string() + "/outgoing";
    if (!replay::Generate("outgoing", tree.Root().string(), "--seconds 8"))
        GTEST_SKIP() << "python3 cannot run the capture generator";
    boost::property_tree::ptree manifest;
    boost::property_tree::read_json(base + ".json", manifest);
    manifest.put("settings.RTPTimeOutExtension", std::to_string(GetParam()));
    boost::property_tree::write_json(base + ".json", manifest);

    replay::Replay r(base + ".json");
    ASSERT_EQ(r.terminals->JitterExtension(), GetParam());
    const double seconds = r.manifest.get_child("ports").begin()->second.get<double>("audio_seconds");
    std::vector<char> local(65536), remote(65536);
    size_t received = 0;
    for (const auto& record : testpcap::Read(base + ".pcap")) {
        r.now = record.seconds;
        CQVIP packet;
        if (!packet.Parse(record.bytes.data(), record.bytes.size())) continue;
        ProcessPacket(packet, *r.terminals, r.setupMode, packet.SourceAddress() == r.server, r.serial, r.ports, nullptr);
        received += r.ports[0].ReadAudio(static_cast<int>(local.size()), local.data(), remote.data(), nullptr);
    }
    const auto expected = static_cast<size_t>(seconds * 8000);
    EXPECT_GE(received + 480, expected) << "extension " << GetParam();
    EXPECT_LE(received, expected + 480) << "extension " << GetParam();
    EXPECT_FALSE(log.Has("Assuming restart")) << "blocks within the pump's wait counted as a restart";
}

INSTANTIATE_TEST_SUITE_P(Extensions, AudioPumpReplay, ::testing::Values(0, 4000, 80000));
