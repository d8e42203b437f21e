// Skinny messages written byte by byte as phones and call managers write them, read by
// Decode_SCCP and, from the same capture, by tshark's skinny dissector: the call reference,
// party, media addresses and numbers both read must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decoders/DecoderLog.h"
#include "decoders/SCCPMessage.h"
#include "decoders/tests/DecoderLogCapture.h"
#include "decoders/tests/TsharkFields.h"
#include "tests/support/TempTree.h"

namespace {

// Bytes as hexadecimal pairs; "00*20" stands for twenty zero bytes.
std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        const size_t star = token.find('*');
        const int count = star == std::string::npos ? 1 : std::stoi(token.substr(star + 1));
        bytes.insert(bytes.end(), static_cast<size_t>(count),
                     static_cast<uint8_t>(std::stoul(token.substr(0, star), nullptr, 16)));
    }
    return bytes;
}

struct Sample
{
    const char* name;
    std::string hex;
};

// Conference 0x0100002a, party 0x01000bb9 and call reference 0x0200005d throughout; the
// phone's media at 10.20.0.32:24574.
const Sample kSamples[] = {
    {"OpenReceiveChannel of 28 data bytes",
     "20 00 00 00  00 00 00 00  05 01 00 00"                // length 32, basic version, id 261
     "  2a 00 00 01  b9 0b 00 01  14 00 00 00  04 00 00 00" // conference, party, 20 ms, G.711 u-law
     "  00 00 00 00  00 00 00 00  5d 00 00 02"},            // echo cancel, G.723 rate, call reference
    {"OpenReceiveChannel of 32 data bytes",
     "24 00 00 00  00 00 00 00  05 01 00 00"
     "  2a 00 00 01  b9 0b 00 01  14 00 00 00  04 00 00 00"
     "  00 00 00 00  00 00 00 00  5d 00 00 02  00 00 00 00"}, // then no encryption
    {"OpenReceiveChannelAck of 16 data bytes",
     "14 00 00 00  00 00 00 00  22 00 00 00"                  // length 20, id 34
     "  00 00 00 00  0a 14 00 20  fe 5f 00 00  b9 0b 00 01"}, // status ok, address, port, party
    {"OpenReceiveChannelAck of version 17 with an IPv6 address",
     "28 00 00 00  11 00 00 00  22 00 00 00" // length 40, version 17
     "  00 00 00 00  01 00 00 00"            // status ok, IPv6
     "  20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 20"
     "  fe 5f 00 00  b9 0b 00 01  5d 00 00 02"},
    {"OpenReceiveChannelAck of version 18 with an IPv4 address",
     "28 00 00 00  12 00 00 00  22 00 00 00"
     "  00 00 00 00  00 00 00 00  0a 14 00 20  00*12" // status ok, IPv4 in 16 bytes
     "  fe 5f 00 00  b9 0b 00 01  5d 00 00 02"},
    {"OpenReceiveChannelAck of version 17, 32 data bytes",
     "24 00 00 00  11 00 00 00  22 00 00 00"          // length 36: no call reference yet
     "  00 00 00 00  00 00 00 00  0a 00 00 05  00*12" // status ok, IPv4 10.0.0.5 in 16 bytes
     "  0a 60 00 00  02 50 00 00"},                   // port 24586, party 0x5002
    {"StartMediaTransmission of 40 data bytes",
     "2c 00 00 00  00 00 00 00  8a 00 00 00"                // length 44, basic version, id 138
     "  2a 00 00 01  b9 0b 00 01  0a 14 00 20  fe 5f 00 00" // conference, party, address, port
     "  14 00 00 00  04 00 00 00  00 00 00 00  00 00 00 00" // 20 ms, u-law, precedence, no VAD
     "  00 00 00 00  00 00 00 00"},                         // frames per packet, G.723 rate
    {"StartMediaTransmission of version 17, 60 data bytes",
     "40 00 00 00  11 00 00 00  8a 00 00 00"                       // length 64, version 17, id 138
     "  2a 00 00 01  b9 0b 00 01  00 00 00 00  0a 14 00 20  00*12" // IPv4 in 16 bytes
     "  fe 5f 00 00  14 00 00 00  04 00 00 00"                     // port, 20 ms, u-law
     "  00 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00"        // precedence .. codec params
     "  5d 00 00 02"},
    {"StartMediaTransmission of version 22 with an IPv6 address",
     "40 00 00 00  16 00 00 00  8a 00 00 00"
     "  2a 00 00 01  b9 0b 00 01  01 00 00 00"
     "  20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 20"
     "  fe 5f 00 00  14 00 00 00  04 00 00 00"
     "  00 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00  5d 00 00 02"},
    {"CallInfo inbound with a calling number of 24 digits",
     "90 00 00 00  00 00 00 00  8f 00 00 00"                                     // length 144, id 143
     "  41 6c 69 63 65 20 4d 61 72 74 69 6e  00*28"                              // "Alice Martin"
     "  30 30 34 39 33 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38" // no NUL
     "  52 65 63 65 70 74 69 6f 6e  00*31"                                       // "Reception"
     "  32 30 30 31  00*20"                                                      // "2001"
     "  01 00 00 00  5d 00 00 02  01 00 00 00"},                                 // line 1, call, inbound
    {"CallInfo outbound with a called number of 24 digits",
     "90 00 00 00  00 00 00 00  8f 00 00 00"
     "  52 65 63 65 70 74 69 6f 6e  00*31"
     "  32 30 30 31  00*20"
     "  41 6c 69 63 65 20 4d 61 72 74 69 6e  00*28"
     "  30 30 34 39 33 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38"
     "  01 00 00 00  5d 00 00 02  02 00 00 00"}, // outbound
    {"DialedNumber of 24 digits",
     "24 00 00 00  00 00 00 00  1d 01 00 00" // length 36, id 285
     "  30 30 34 39 33 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38"
     "  01 00 00 00  5d 00 00 02"},
    {"DialedNumber of version 18, 25 digits",
     "25 00 00 00  12 00 00 00  1d 01 00 00"
     "  30 30 34 39 33 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39"
     "  01 00 00 00  5d 00 00 02"},
    {"StopMediaTransmission",
     "14 00 00 00  00 00 00 00  8b 00 00 00"                  // length 20, id 139
     "  2a 00 00 01  b9 0b 00 01  5d 00 00 02  01 00 00 00"}, // conference, party, call, keep port
};

const char* const kFields[] = {
    "skinny.messageId",         "skinny.callReference",     "skinny.passThroughPartyId",
    "skinny.remoteIpAddr.ipv4", "skinny.remoteIpAddr.ipv6", "skinny.remotePortNumber",
    "skinny.ipAddr.ipv4",       "skinny.ipAddr.ipv6",       "skinny.portNumber",
    "skinny.callingParty",      "skinny.calledParty",       "skinny.callType",
    "skinny.dialedNumber"};
enum Field {
    kId,
    kCall,
    kParty,
    kRemote4,
    kRemote6,
    kRemotePort,
    kLocal4,
    kLocal6,
    kLocalPort,
    kCalling,
    kCalled,
    kCallType,
    kDialled,
};

std::string Octets(const std::array<int, 4>& a)
{
    return FormatText("%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}

// A number as tshark prints it: decimal, or hexadecimal for the fields it shows so.
uint32_t Value(const std::string& text)
{
    return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

TEST(SCCPTshark, HandWrittenMessagesAgreeWithTheSkinnyDissector)
{
    if (std::system("tshark -v >/dev/null 2>&1 && text2pcap -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark/text2pcap are not installed";
    SetDecoderSettingSource([](const std::string&) { return std::string(); });
    TempTree tree;
    // One message a TCP segment from the call manager's port.
    std::ofstream dump(tree / "skinny.hex");
    for (const Sample& sample : kSamples) {
        const std::vector<uint8_t> bytes = Hex(sample.hex);
        for (size_t i = 0; i < bytes.size(); ++i)
            dump << (i % 16 == 0 ? FormatText("%s%06zx", i ? "\n" : "", i) : "")
                 << FormatText(" %02x", bytes[i]);
        dump << "\n\n";
    }
    dump.close();
    const std::string pcap = (tree / "skinny.pcap").string();
    ASSERT_EQ(std::system(("text2pcap -q -T 2000,51000 -4 10.20.0.1,10.20.0.32 '" +
                           (tree / "skinny.hex").string() + "' '" + pcap + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const auto frames = tsharkfields::Rows(pcap, kFields);
    ASSERT_EQ(frames.size(), std::size(kSamples));

    for (size_t i = 0; i < std::size(kSamples); ++i) {
        SCOPED_TRACE(kSamples[i].name);
        const std::vector<uint8_t> bytes = Hex(kSamples[i].hex);
        const std::vector<std::string>& peer = frames[i];
        DecoderLogCapture log;
        SCCPMessage m;
        m.srcIpText = "10.20.0.1", m.srcPort = 2000;
        m.dstIpText = "10.20.0.32", m.dstPort = 51000;
        ASSERT_TRUE(Decode_SCCP(m, bytes.data(), static_cast<uint32_t>(bytes.size())));
        ASSERT_FALSE(peer[kId].empty());
        EXPECT_EQ(static_cast<uint32_t>(m.messageId), Value(peer[kId]));
        // A message without a call reference concerns call 0 here.
        EXPECT_EQ(m.callId, peer[kCall].empty() ? 0u : Value(peer[kCall]));
        if (!peer[kParty].empty()) {
            // The stop message keeps its party in the trace only.
            if (m.messageId != 139) {
                EXPECT_EQ(m.partyId, Value(peer[kParty]));
            }
            EXPECT_TRUE(log.Has(FormatText("PartyID=0x%08x", Value(peer[kParty])))) << log.Text();
        }
        if (!peer[kRemote4].empty() || !peer[kRemote6].empty()) {
            EXPECT_EQ(peer[kRemote4].empty() ? "0.0.0.0" : peer[kRemote4], Octets(m.remoteIp));
            EXPECT_EQ(m.remoteIpv6, peer[kRemote6]);
            EXPECT_EQ(static_cast<uint32_t>(m.remotePort), Value(peer[kRemotePort]));
            EXPECT_TRUE(
                log.Has("Remote RTP IP=" + peer[kRemote4] + peer[kRemote6] + ":" + peer[kRemotePort]));
        }
        if (!peer[kLocal4].empty() || !peer[kLocal6].empty()) {
            EXPECT_EQ(peer[kLocal4].empty() ? "0.0.0.0" : peer[kLocal4], Octets(m.localIp));
            EXPECT_EQ(m.localIpv6, peer[kLocal6]);
            EXPECT_EQ(static_cast<uint32_t>(m.localPort), Value(peer[kLocalPort]));
            EXPECT_TRUE(log.Has("Local RTP IP=" + peer[kLocal4] + peer[kLocal6] + ":" + peer[kLocalPort]));
        }
        if (!peer[kCallType].empty()) {
            EXPECT_EQ(static_cast<uint32_t>(m.callType), Value(peer[kCallType]));
            EXPECT_EQ(m.number, m.callType == 2 ? peer[kCalled] : peer[kCalling]);
        }
        if (!peer[kDialled].empty()) {
            EXPECT_EQ(m.number, peer[kDialled]);
        }
    }
    SetDecoderSettingSource(nullptr);
}

// The trace's byte tokens ("0x5d" or "0x**"), one a byte of the message, in order.
std::vector<std::string> TracedBytes(const std::string& log)
{
    std::vector<std::string> bytes;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 7 || line[0] != '\t' || line[5] != ':')
            continue;
        std::istringstream tokens(line.substr(6));
        for (std::string token; tokens >> token;)
            bytes.push_back(token.substr(0, token.find(',')));
    }
    return bytes;
}

// Where tshark's dissector reads the SRTP master key and salt of each frame: offsets from the
// start of the Skinny payload.
std::vector<std::set<size_t>> PeerKeyBytes(const std::string& pcap)
{
    std::vector<std::set<size_t>> frames;
    std::istringstream in(tsharkfields::Output("tshark -r '" + pcap + "' -T pdml 2>/dev/null"));
    size_t payload = 0;
    auto position = [](const std::string& line) {
        const size_t at = line.find(" pos=\"");
        return at == std::string::npos ? size_t{0} : static_cast<size_t>(std::stoul(line.substr(at + 6)));
    };
    for (std::string line; std::getline(in, line);) {
        if (line.find("<packet>") != std::string::npos)
            frames.emplace_back();
        else if (line.find("name=\"skinny.messageId\"") != std::string::npos)
            payload = position(line) - 8;
        else if (!frames.empty() && (line.find("name=\"skinny.key\"") != std::string::npos ||
                                     line.find("name=\"skinny.salt\"") != std::string::npos))
            frames.back().insert(position(line) - payload);
    }
    return frames;
}

// The master key and salt that SCCP phones of version 17 on are sent, which the trace would
// write in hex: the trace hides every byte that tshark reads as key or salt, and the 16-byte
// fields that hold them, and nothing else.
TEST(SCCPTshark, TheTraceHidesTheKeyAndSaltWhereTheDissectorReadsThem)
{
    if (std::system("tshark -v >/dev/null 2>&1 && text2pcap -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark/text2pcap are not installed";
    SetDecoderSettingSource([](const std::string&) { return std::string(); });
    // Algorithm, key length 16, salt length 14, key and salt (0xa0.., 0xc0..), MKI flag, key
    // derivation rate, then the fields that follow them, up to the source address.
    const std::string encryption = "01 00 00 00  10 00 0e 00"
                                   "  a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af"
                                   "  c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf"
                                   "  00 00 00 00  00 00 00 00  00*32";
    const Sample samples[] = {
        {"OpenReceiveChannel of version 17",
         "84 00 00 00  11 00 00 00  05 01 00 00"
         "  2a 00 00 01  b9 0b 00 01  14 00 00 00  04 00 00 00  00 00 00 00  00 00 00 00  5d 00 00 02  " +
             encryption + "  00*20"},
        {"OpenReceiveChannel of version 22",
         "84 00 00 00  16 00 00 00  05 01 00 00"
         "  2a 00 00 01  b9 0b 00 01  14 00 00 00  04 00 00 00  00 00 00 00  00 00 00 00  5d 00 00 02  " +
             encryption + "  00*20"},
        {"StartMediaTransmission of version 17",
         "a4 00 00 00  11 00 00 00  8a 00 00 00"
         "  2a 00 00 01  b9 0b 00 01  00 00 00 00  0a 14 00 20  00*12  fe 5f 00 00  14 00 00 00  04 00 00 00"
         "  00 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00  5d 00 00 02  " +
             encryption + "  00*20"},
        {"StartMediaTransmission of version 22",
         "a4 00 00 00  16 00 00 00  8a 00 00 00"
         "  2a 00 00 01  b9 0b 00 01  00 00 00 00  0a 14 00 20  00*12  fe 5f 00 00  14 00 00 00  04 00 00 00"
         "  00 00 00 00  00 00 00 00  01 00 00 00  00 00 00 00  5d 00 00 02  " +
             encryption + "  00*20"},
        // The multimedia forms: their media parameters take more room before the encryption.
        {"OpenMultiMediaReceiveChannel of the basic version",
         "b8 00 00 00  00 00 00 00  31 01 00 00"
         "  2a 00 00 01  b9 0b 00 01  04 00 00 00  00*68  " +
             encryption + "  00*20"},
        {"OpenMultiMediaReceiveChannel of version 17", "b8 00 00 00  11 00 00 00  31 01 00 00"
                                                       "  2a 00 00 01  b9 0b 00 01  04 00 00 00  00*68  " +
                                                           encryption + "  00*20"},
        {"StartMultiMediaTransmission of version 16",
         "bc 00 00 00  10 00 00 00  32 01 00 00"
         "  2a 00 00 01  b9 0b 00 01  04 00 00 00  0a 14 00 20  fe 5f 00 00  00*64  " +
             encryption + "  00*20"},
        {"StartMultiMediaTransmission of version 22",
         "cc 00 00 00  16 00 00 00  32 01 00 00"
         "  2a 00 00 01  b9 0b 00 01  04 00 00 00  00 00 00 00  0a 14 00 20  00*12  fe 5f 00 00  00*64  " +
             encryption + "  00*20"},
    };
    TempTree tree;
    std::ofstream dump(tree / "keys.hex");
    for (const Sample& sample : samples) {
        const std::vector<uint8_t> bytes = Hex(sample.hex);
        ASSERT_EQ(bytes.size(), size_t{bytes[0]} + 8) << sample.name;
        for (size_t i = 0; i < bytes.size(); ++i)
            dump << (i % 16 == 0 ? FormatText("%s%06zx", i ? "\n" : "", i) : "")
                 << FormatText(" %02x", bytes[i]);
        dump << "\n\n";
    }
    dump.close();
    const std::string pcap = (tree / "keys.pcap").string();
    ASSERT_EQ(std::system(("text2pcap -q -T 2000,51000 -4 10.20.0.1,10.20.0.32 '" +
                           (tree / "keys.hex").string() + "' '" + pcap + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    const auto peer = PeerKeyBytes(pcap);
    ASSERT_EQ(peer.size(), std::size(samples));
    for (size_t i = 0; i < std::size(samples); ++i) {
        SCOPED_TRACE(samples[i].name);
        ASSERT_EQ(peer[i].size(), 30u) << "tshark read no key and salt";
        const std::vector<uint8_t> bytes = Hex(samples[i].hex);
        DecoderLogCapture log;
        SCCPMessage m;
        m.srcIpText = "10.20.0.1", m.srcPort = 2000;
        m.dstIpText = "10.20.0.32", m.dstPort = 51000;
        ASSERT_TRUE(Decode_SCCP(m, bytes.data(), static_cast<uint32_t>(bytes.size())));
        const std::vector<std::string> traced = TracedBytes(log.Text());
        ASSERT_EQ(traced.size(), bytes.size()) << log.Text();
        const size_t key = *peer[i].begin();
        for (size_t b = 0; b < bytes.size(); ++b) {
            if (peer[i].count(b)) {
                EXPECT_EQ(traced[b], "0x**") << "byte " << b << " read by tshark as key or salt";
            } else if (b < key || b >= key + 32) {
                EXPECT_EQ(traced[b], FormatText("0x%02x", bytes[b])) << "byte " << b;
            }
        }
        EXPECT_EQ(std::count(traced.begin(), traced.end(), "0x**"), 32) << log.Text();
    }
    SetDecoderSettingSource(nullptr);
}

} // namespace
