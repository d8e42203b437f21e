// A generated call replayed with each jitter extension the settings allow: the host, reading
// its port as it goes, gets the whole call's audio, whatever the extension asks the pump to
// wait for. With the largest extension a long call ends with up to 12 s still held in the
// streams, all handed to the port at once when the call closes.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <cstdlib>
#include <vector>

#include "capture/tests/support/LogCapture.h"
#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/TempTree.h"

namespace {

struct Case
{
    int extension;
    int seconds;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << "extension " << c.extension << ", " << c.seconds << " s";
}

class AudioPumpReplay : public ::testing::TestWithParam<Case>
{
protected:
    TempTree tree;
    LogCapture log;
};

} // namespace

TEST_P(AudioPumpReplay, TheHostGetsTheWholeCall)
{
    const std::string base = tree.Root().string() + "/outgoing";
    const Case c = GetParam();
    if (!replay::Generate("outgoing", tree.Root().string(), "--seconds " + std::to_string(c.seconds)))
        GTEST_SKIP() << "python3 cannot run the capture generator";
    boost::property_tree::ptree manifest;
    boost::property_tree::read_json(base + ".json", manifest);
    manifest.put("settings.RTPTimeOutExtension", std::to_string(c.extension));
    boost::property_tree::write_json(base + ".json", manifest);

    replay::Replay r(base + ".json");
    ASSERT_EQ(r.terminals->JitterExtension(), c.extension);
    const double seconds = r.manifest.get_child("ports").begin()->second.get<double>("audio_seconds");
    std::vector<char> local(65536), remote(65536);
    size_t received = 0;
    for (const auto& record : testpcap::Read(base + ".pcap")) {
        r.now = record.seconds;
        CQVIP packet;
        if (!packet.Parse(record.bytes.data(), record.bytes.size()))
            continue;
        ProcessPacket(packet, *r.terminals, r.setupMode, packet.SourceAddress() == r.server, r.serial,
                      r.ports, nullptr);
        received +=
            r.ports[0].ReadAudio(static_cast<int>(local.size()), local.data(), remote.data(), nullptr);
    }
    const auto expected = static_cast<size_t>(seconds * 8000);
    EXPECT_GE(received + 480, expected);
    EXPECT_LE(received, expected + 480);
    EXPECT_FALSE(r.ports[0].IsEventPending(EVENT_AUDIO_OVERFLOW)) << "audio was dropped from the port";
    EXPECT_EQ(r.ports[0].BufferCapacity(), CDualChannelPort::kBufferBytes) << "the port keeps a grown buffer";
    EXPECT_FALSE(log.Has("Assuming restart")) << "blocks within the pump's wait counted as a restart";
}

INSTANTIATE_TEST_SUITE_P(Extensions, AudioPumpReplay,
                         ::testing::Values(Case{0, 8}, Case{4000, 8}, Case{80000, 8}, Case{80000, 20},
                                           Case{0, 20}),
                         [](const auto& info) {
                             return std::to_string(info.param.extension) + "_" +
                                    std::to_string(info.param.seconds) + "s";
                         });
