/*
 * Checks the packet parser CQVIP and its static address helpers against a fixture capture and
 * against hand-built frames. The first test parses every fixture frame and compares the fields it
 * yields, joined by Fields into one comma-separated line, with the line tshark prints for the same
 * frame number. Frames in the refused set must fail to parse. The other tests cover lengths and
 * payload spans, refused sizes, copies, address and MAC text, inet_pton rules and host-name
 * resolution.
 */
#include "capture/QVIP.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <array>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/ClassicPcap.h"

namespace {

const std::string kFixture = std::string(ZYR_SOURCE_DIR) + "/capture/tests/fixtures/ip_layer.pcap";

// Reads whitespace-separated hex tokens and keeps the low 8 bits of each. Reading stops at the
// first token that is not hex.
std::vector<uint8_t> Frame(const std::string& hex)
{
    std::vector<uint8_t> out;
    std::istringstream in(hex);
    unsigned v;
    while (in >> std::hex >> v)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Ethernet + IPv4(total 40) + UDP 5000 -> 5100 with 12 payload bytes, padded to 60.
std::vector<uint8_t> PaddedFrame()
{
    auto f = Frame("00 11 22 33 44 55 66 77 88 99 aa bb 08 00 "
                   "45 00 00 28 00 01 00 00 40 11 00 00 0a 00 00 01 0a 00 00 02 "
                   "13 88 13 ec 00 14 00 00");
    // The IP total length is 0x28 = 40, so the frame ends at 14 + 40 = 54. The six zero bytes
    // added here are link padding that the parser must drop.
    f.resize(60, 0);
    return f;
}

// Yields the nine columns in the order of the tshark -e list: IPv4 pair, IPv6 pair, UDP ports, TCP
// ports, VLAN id. A frame with IPVersion 0 yields an empty line, and a port or VLAN id of 0 yields
// an empty column.
std::string Fields(const CQVIP& p)
{
    if (!p.IPVersion())
        return "";
    const bool v4 = p.IPVersion() == 4;
    auto port = [](uint16_t v) { return v ? std::to_string(v) : std::string(); };
    const bool udp = p.UDPHeader() != nullptr, tcp = p.TCPHeader() != nullptr;
    return (v4 ? p.SourceAddressText(false) : "") + "," + (v4 ? p.DestAddressText(false) : "") + "," +
           (v4 ? "" : p.SourceAddressText(false)) + "," + (v4 ? "" : p.DestAddressText(false)) + "," +
           (udp ? port(p.SourcePort()) : "") + "," + (udp ? port(p.DestPort()) : "") + "," +
           (tcp ? port(p.SourcePort()) : "") + "," + (tcp ? port(p.DestPort()) : "") + "," +
           (p.GetVLANId() ? std::to_string(p.GetVLANId()) : "");
}

std::map<int, std::string> TsharkFields()
{
    // ip.defragment:FALSE keeps tshark from reassembling fragments, so a later fragment shows no
    // UDP ports, matching the parser.
    const std::string cmd = "tshark -r '" + kFixture +
                            "' -o ip.defragment:FALSE -T fields -e frame.number -e ip.src -e ip.dst"
                            " -e ipv6.src -e ipv6.dst -e udp.srcport -e udp.dstport -e tcp.srcport"
                            " -e tcp.dstport -e vlan.id -E separator=, 2>/dev/null";
    std::map<int, std::string> out;
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char line[512];
    // Each output line is "number,columns". It is keyed by the frame number, with trailing CR/LF
    // stripped, and lines without a comma are skipped.
    while (fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const auto comma = text.find(',');
        if (comma != std::string::npos)
            out[std::stoi(text.substr(0, comma))] = text.substr(comma + 1);
    }
    return out;
}

} // namespace

TEST(QVIP, FixtureFramesParseAsTsharkDissectsThem)
{
    if (std::system("tshark -v >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const auto records = testpcap::Read(kFixture);
    const auto expected = TsharkFields();
    ASSERT_EQ(records.size(), 19u);
    // tshark prints a line for every frame, so its count must equal the record count.
    ASSERT_EQ(expected.size(), records.size());
    // Refused: IP total beyond the frame, cut UDP header, IHL 4, ARP, VLAN+ARP, cut IPv6
    // header, a frame over 1536 bytes, IP version 5.
    const std::set<int> refused = {11, 12, 13, 14, 15, 16, 17, 19};
    for (size_t i = 0; i < records.size(); ++i) {
        // tshark numbers frames from 1, so index 0 is frame 1.
        const int number = static_cast<int>(i + 1);
        CQVIP p;
        const bool parsed = p.Parse(records[i].bytes.data(), records[i].bytes.size());
        EXPECT_EQ(parsed, !refused.count(number)) << "frame " << number;
        if (parsed) {
            EXPECT_EQ(Fields(p), expected.at(number)) << "frame " << number;
        }
    }
}

TEST(QVIP, LengthsPaddingAndPayload)
{
    const auto padded = PaddedFrame();
    CQVIP p(padded.data(), padded.size());
    // 14 Ethernet bytes plus the 40-byte IP total give 54, so the padding is not counted.
    EXPECT_EQ(p.Length(), 54u); // padding dropped
    EXPECT_EQ(p.UDPPayload().size(), 12u);
    // The payload begins after 14 Ethernet, 20 IP and 8 UDP bytes, which is 42.
    EXPECT_EQ(p.UDPPayload().data(), p.RawData() + 42);

    auto records = testpcap::Read(kFixture);
    ASSERT_GE(records.size(), 18u);
    CQVIP fragment(records[7].bytes.data(), records[7].bytes.size()); // first fragment: UDP says 108
    // The UDP length is larger than this fragment holds, so the payload is cut to the bytes
    // actually present.
    EXPECT_EQ(fragment.UDPPayload().size(), 40u);
    CQVIP later(records[8].bytes.data(), records[8].bytes.size()); // later fragment: no UDP header
    EXPECT_EQ(later.UDPHeader(), nullptr);
    EXPECT_EQ(later.Protocol(), 17);
    CQVIP shortUdp(records[17].bytes.data(), records[17].bytes.size()); // UDP length 12 of 28
    // A UDP length of 12 leaves 12 - 8 = 4 payload bytes, however many bytes follow in the frame.
    EXPECT_EQ(shortUdp.UDPPayload().size(), 4u);
    CQVIP options(records[5].bytes.data(), records[5].bytes.size());
    // The distance equals the IPv4 header length: 28 means 20 bytes plus 8 bytes of options.
    EXPECT_EQ(options.UDPHeader() - options.IPv4Header(), 28);
}

TEST(QVIP, RefusedFramesLeaveNoHeaders)
{
    // These lengths are too short for the headers or above the 1536-byte ceiling that the
    // fixture's oversize frame hits. After each refusal the object must hold no link data and
    // version 0.
    const size_t lengths[] = {0, 15, 1537, 8193};
    std::vector<uint8_t> big(9000, 0);
    for (size_t n : lengths) {
        CQVIP p;
        EXPECT_FALSE(p.Parse(big.data(), n)) << n;
        EXPECT_EQ(p.LinkData(), nullptr);
        EXPECT_EQ(p.IPVersion(), 0);
    }
    auto frame = PaddedFrame();
    // Byte 17 is the low byte of the IP total length (Ethernet 14 + 3). 19 is shorter than a bare
    // IPv4 header.
    frame[17] = 19; // IP total length 19
    CQVIP bad(frame.data(), frame.size());
    EXPECT_EQ(bad.RawData(), nullptr);
    EXPECT_FALSE(CQVIP().Parse(nullptr, 60));
}

TEST(QVIP, CopiesReparseAndLinkFields)
{
    auto f = PaddedFrame();
    CQVIP p(f.data(), f.size());
    CQVIP copy(p);
    EXPECT_EQ(copy.Length(), 54u);
    // The UDP header follows the 14-byte Ethernet header and 20-byte IP header, so it sits at 34.
    EXPECT_EQ(copy.UDPHeader() - copy.RawData(), 34);
    // Destination MAC bytes 00 11 22 33 44 55, read with the first byte lowest, give
    // 0x554433221100.
    EXPECT_EQ(p.GetLinkAddress(), 0x554433221100u);
    IPAddressHolder source;
    source.SetV4(10, 0, 0, 1);
    EXPECT_TRUE(p.CompareSourceAddress(source));
    EXPECT_EQ(p.SourceAddressText(true), "10.0.0.1");
    EXPECT_EQ(CQVIP().SourceAddressText(false), "");
    EXPECT_EQ(CQVIP().GetLinkAddress(), 0u);
}

TEST(QVIP, AddressTexts)
{
    struct Case
    {
        const char* text;
        bool full;
        const char* expected;
    } cases[] = {
        {"0:0:0:0:0:0:0:1", false, "::1"},
        {"1:0:0:0:0:0:0:2", false, "1::2"},
        {"1:0:0:0:0:0:0:0", false, "1::"},
        {"1:0:1:0:1:0:1:0", false, "0001:0000:0001:0000:0001:0000:0001:0000"},
        {"1:0:0:2:0:0:0:3", false, "1:0:0:2::3"},
        {"1:0:0:2:0:0:3:4", false, "1::2:0:0:3:4"},
        {"2001:db8::1", true, "2001:0db8:0000:0000:0000:0000:0000:0001"},
    };
    for (const auto& c : cases) {
        IPAddressHolder a;
        ASSERT_EQ(CQVIP::inet_pton(CQVIP::kAfInet6, c.text, a.raw.data()), 1) << c.text;
        // The longest run of zero groups is compressed, and the first run wins a tie
        // (1::2:0:0:3:4). When no run of two exists, every group is printed as four digits.
        EXPECT_EQ(CQVIP::AddressToText(a, c.full, 6), c.expected) << c.text;
    }
    IPAddressHolder v4;
    v4.SetV4(192, 168, 1, 10);
    EXPECT_EQ(CQVIP::AddressToText(v4, false, 4), "192.168.1.10");
    // Each group as a decimal of its own, whatever the holder holds (an IPv6 address read as
    // IPv4 gives any 32-bit values).
    const std::array<int32_t, 4> groups[] = {{0, 0, 0, 0},
                                             {255, 9, 10, 99},
                                             {100, 1, 254, 7},
                                             {-1, 256, INT32_MIN, INT32_MAX},
                                             {-7, 1000, 65535, -100}};
    for (const auto& g : groups) {
        IPAddressHolder any;
        any.SetV4(g[0], g[1], g[2], g[3]);
        char expected[64];
        // Expected text comes from %d, so negative and over-255 values print as signed decimals.
        std::snprintf(expected, sizeof expected, "%d.%d.%d.%d", g[0], g[1], g[2], g[3]);
        EXPECT_EQ(CQVIP::AddressToText(any, false, 4), expected);
    }
    // A version of 5 is neither 4 nor 6.
    EXPECT_EQ(CQVIP::AddressToText(v4, false, 5), "<error>");
    // The port is kept to 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(CQVIP::AddressPortToText(v4, 70000, true), "192.168.1.10:4464");
    IPAddressHolder v6;
    CQVIP::inet_pton(CQVIP::kAfInet6, "::1", v6.raw.data());
    EXPECT_EQ(CQVIP::AddressPortToText(v6, 5060, false), "[::1]:5060");
}

TEST(QVIP, PtonRules)
{
    struct Case
    {
        int family;
        const char* text;
        int result;
    } cases[] = {
        {2, "192.168.001.010", 1},
        {2, "256.1.1.1", 0},
        {2, "1.2.3", 0},
        {2, "1.2.3.4.", 0},
        {2, "1..2.3", 0},
        {2, "", 0},
        {2, "1.2.3.4x", 0},
        {23, "::", 1},
        {23, ":1::2", 0},
        {23, "1::2::3", 0},
        {23, "1:2:3:4:5:6:7:8", 1},
        {23, "1:2:3:4:5:6:7", 0},
        {23, "1:2:3:4:5:6:7:8:9", 0},
        {23, "1:2:3:4:5:6:7:8:", 1},
        {23, "::ffff:1.2.3.4", 1},
        {23, "10000::1", 0},
        {23, "AbCd::eF", 1},
        {23, "1:2:3:4:5:6:7:1.2.3.4", 0},
        {23, "::g", 0},
        {7, "1.2.3.4", -1},
    };
    // Leading zeros in IPv4 octets are accepted, and so is a colon after eight full groups. A
    // dotted IPv4 tail is refused when seven groups precede it. An unknown family returns -1
    // rather than 0.
    for (const auto& c : cases) {
        uint8_t out[16] = {};
        EXPECT_EQ(CQVIP::inet_pton(c.family, c.text, out), c.result) << c.text;
    }
    uint8_t out[16];
    ASSERT_EQ(CQVIP::inet_pton(23, "::ffff:1.2.3.4", out), 1);
    // The ::ffff prefix fills bytes 10 and 11 with 0xff, and the dotted tail fills bytes 12 to 15.
    EXPECT_EQ(out[10], 0xff);
    EXPECT_EQ(out[15], 4);
}

// A name is resolved as the machine resolves it: a bare system (a container or chroot without
// /etc/hosts) may know no "localhost".
TEST(QVIP, ParseAddressResolvesAHostName)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", nullptr, &hints, &found) != 0)
        GTEST_SKIP() << "this machine resolves no \"localhost\" (no /etc/hosts)";
    freeaddrinfo(found);
    IPAddressHolder a;
    ASSERT_TRUE(CQVIP::ParseIPAddress("localhost", a, 2));
    EXPECT_EQ(CQVIP::AddressToText(a, false, 4), "127.0.0.1");
}

TEST(QVIP, ParseAddressAndMacTexts)
{
    IPAddressHolder a;
    // With family 2, an octet of 300 is stored as it stands, and IPv6 text is still accepted.
    // Empty text fails.
    EXPECT_TRUE(CQVIP::ParseIPAddress("300.1.1.1", a, 2));
    EXPECT_EQ(a.V4(0), 300);
    EXPECT_TRUE(CQVIP::ParseIPAddress("2001:db8::5", a, 2));
    EXPECT_EQ(a.raw[15], 5);
    EXPECT_FALSE(CQVIP::ParseIPAddress("", a, 2));

    // Six groups come back with the top 16 bits all ones, so the signed value is negative. Three
    // groups give -1, and eight groups fill all 64 bits with the first byte lowest.
    EXPECT_EQ(CQVIP::MACTextToValue("00:11:22:33:44:55"), static_cast<int64_t>(0xFFFF554433221100u));
    EXPECT_EQ(CQVIP::MACTextToValue("00:11:22"), -1);
    EXPECT_EQ(CQVIP::MACTextToValue("01:02:03:04:05:06:07:08"), 0x0807060504030201);
    const uint8_t mac[8] = {0, 0x1b, 0x4f, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    // false prints the first six bytes of the buffer; true prints all eight.
    EXPECT_EQ(CQVIP::MACToText(mac, false), "00:1b:4f:aa:bb:cc");
    EXPECT_EQ(CQVIP::MACToText(mac, true), "00:1b:4f:aa:bb:cc:dd:ee");
}
