// A host that stops listening in the middle of a call (it stops recording, or closes the
// plug-in) gets the call up to that moment: what the streams hold below their pump threshold
// is handed to the port at once.
#include <gtest/gtest.h>

#include <vector>

#include "capture/tests/support/UnistimReplay.h"
#include "tests/support/TempTree.h"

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
        r.now = record.seconds;
        CQVIP packet;
        if (!packet.Parse(record.bytes.data(), record.bytes.size()))
            continue;
        if (firstAudio < 0 && packet.UDPHeader() &&
            (packet.DestPort() == 20000 || packet.DestPort() == 30000))
            firstAudio = at;
        ProcessPacket(packet, *r.terminals, r.setupMode, packet.SourceAddress() == r.server, r.serial,
                      r.ports, nullptr);
        received += static_cast<size_t>(
            r.ports[0].ReadAudio(static_cast<int>(local.size()), local.data(), remote.data(), nullptr));
    }
    EXPECT_EQ(next, std::size(stops));
}
