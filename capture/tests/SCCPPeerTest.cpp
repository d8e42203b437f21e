// SCCP messages written by tests/tools/sccp_capture.py, decoded by Decode_SCCP and by
// tshark's skinny dissector: the fields both read must agree. Needs python3 and tshark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/PluginLog.h"
#include "capture/QVIP.h"
#include "decoders/DecoderLog.h"
#include "decoders/SCCPMessage.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace {

// Runs tshark over the capture and returns one row per line it prints, split on '|'. If popen
// fails the pipe is null, the loop never runs and the result is empty.
std::vector<std::vector<std::string>> Tshark(const std::string& pcap)
{
    // The order of the -e options fixes each field's index in a row: 0 message id, 1 line, 2 call
    // reference, 3 call state, 4 keypad button, 5 soft key, 6 remote address, 7 remote port, 8
    // compression type, 9 packet milliseconds, 10 called party, 11 call type, 12 dialed number, 13
    // own address, 14 own port, 15 conference, 16 pass-through party.
    const std::string cmd =
        "tshark -r '" + pcap +
        "' -T fields -E separator='|' -e skinny.messageId "
        "-e skinny.lineInstance -e skinny.callReference -e skinny.callState -e skinny.kpButton "
        "-e skinny.softKeyEvent -e skinny.remoteIpAddr.ipv4 -e skinny.remotePortNumber "
        "-e skinny.compressionType -e skinny.milliSecondPacketSize -e skinny.calledParty "
        "-e skinny.callType -e skinny.dialedNumber -e skinny.ipAddr.ipv4 -e skinny.portNumber "
        "-e skinny.conferenceId -e skinny.passThroughPartyId 2>/dev/null";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::vector<std::vector<std::string>> rows;
    char line[2048];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::vector<std::string> f;
        std::istringstream in(text);
        for (std::string field; std::getline(in, field, '|');)
            f.push_back(field);
        // getline yields nothing for empty fields at the end of a line, so the row is padded back
        // to 17 entries. This keeps f[16] and the other indexes in range.
        f.resize(17);
        rows.push_back(f);
    }
    return rows;
}

// An empty field means tshark printed no value and maps to -1. Base 0 lets stol read both decimal
// and 0x-prefixed text, so "143" and "0x8f" both give 143.
long Number(const std::string& s)
{
    return s.empty() ? -1 : std::stol(s, nullptr, 0);
}

std::string Ip(const std::array<int, 4>& a)
{
    return FormatText("%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

TEST(SCCPPeerTest, ScriptedMessagesAgreeWithTshark)
{
    if (std::system("tshark -v >/dev/null 2>&1") != 0 || std::system("python3 -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark or python3 is not installed";
    PluginLog().SetEnabled(false);
    // Every setting the decoder looks up comes back as an empty string.
    SetDecoderSettingSource([](const std::string&) { return std::string(); });
    TempTree tree;
    const std::string pcap = (tree / "sccp.pcap").string();
    ASSERT_EQ(
        std::system(
            ("python3 " ZYR_SOURCE_DIR "/tests/tools/sccp_capture.py '" + pcap + "' >/dev/null").c_str()),
        0);
    const auto records = testpcap::Read(pcap);
    const auto peer = Tshark(pcap);
    // Rows and records are paired by index, which needs tshark to print exactly one line per
    // frame.
    ASSERT_EQ(records.size(), peer.size());
    ASSERT_GE(records.size(), 15u);
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<std::string>& f = peer[i];
        SCOPED_TRACE("message " + std::to_string(i + 1) + " id " + f[0]);
        CQVIP packet;
        ASSERT_TRUE(packet.Parse(records[i].bytes.data(), records[i].bytes.size()));
        const uint8_t* tcp = packet.TCPHeader();
        ASSERT_NE(tcp, nullptr);
        // The SCCP bytes start after the TCP header, whose length is the high nibble of byte 12
        // counted in 4-byte words. With the header 34 bytes into the link data and byte 12 at
        // 0x50, the offset is 34 + 5 × 4 = 54.
        const size_t offset = static_cast<size_t>(tcp - packet.LinkData()) + (tcp[12] >> 4) * 4;
        SCCPMessage m;
        m.srcPort = packet.SourcePort();
        m.dstPort = packet.DestPort();
        m.srcIpText = packet.SourceAddressText(false);
        m.dstIpText = packet.DestAddressText(false);
        ASSERT_TRUE(
            Decode_SCCP(m, packet.LinkData() + offset, static_cast<uint32_t>(packet.Length() - offset)));
        EXPECT_EQ(m.messageId, Number(f[0]));
        // Each field below is checked only when tshark printed it for this message, since a
        // message type that lacks a field leaves it empty.
        if (!f[1].empty()) {
            EXPECT_EQ(static_cast<long>(m.lineId), Number(f[1]));
        }
        if (!f[2].empty()) {
            EXPECT_EQ(static_cast<long>(m.callId), Number(f[2]));
        }
        if (!f[16].empty()) {
            EXPECT_EQ(static_cast<long>(m.partyId), Number(f[16]));
        }
        if (!f[3].empty()) {
            EXPECT_EQ(m.callState, Number(f[3]));
        }
        if (!f[4].empty()) {
            const long code = Number(f[4]);
            // Keypad codes 0 to 9 become digit characters, 14 becomes '*' and 15 '#', and any
            // other code is compared raw. Code 5, for instance, must match '5'.
            EXPECT_EQ(m.key, code <= 9 ? '0' + code : code == 14 ? '*' : code == 15 ? '#' : code);
        }
        if (!f[5].empty()) {
            EXPECT_EQ(m.softKey, Number(f[5]));
        }
        if (!f[6].empty()) {
            EXPECT_EQ(Ip(m.remoteIp), f[6]);
        }
        if (!f[7].empty()) {
            EXPECT_EQ(m.remotePort, Number(f[7]));
        }
        if (!f[8].empty()) {
            // tshark names the payload capability; the decoder maps it to an RTP payload type.
            const int capability = static_cast<int>(Number(f[8]));
            const int expected = capability == 4 ? 0 : capability == 2 ? 8 : -1;
            if (expected >= 0) {
                EXPECT_EQ(m.payload, expected);
            }
        }
        if (!f[9].empty()) {
            EXPECT_EQ(m.msPerPacket, Number(f[9]));
        }
        // Both the called party and the dialed number are compared with m.number, the called party
        // only on message 143.
        if (!f[10].empty() && m.messageId == 143) {
            EXPECT_EQ(m.number, f[10]);
        }
        if (!f[11].empty()) {
            EXPECT_EQ(m.callType, Number(f[11]));
        }
        if (!f[12].empty()) {
            EXPECT_EQ(m.number, f[12]);
        }
        if (!f[13].empty()) {
            EXPECT_EQ(Ip(m.localIp), f[13]);
        }
        if (!f[14].empty()) {
            EXPECT_EQ(m.localPort, Number(f[14]));
        }
    }
    SetDecoderSettingSource(nullptr);
}

} // namespace
