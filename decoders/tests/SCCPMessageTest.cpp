/*
 * Tests for Decode_SCCP that build Skinny messages in memory, decode them into an SCCPMessage
 * pre-filled with a station's addresses, and check the fields, call keys and trace lines the
 * decoder yields. Builder lays out the 12-byte little-endian header and the data after it, and
 * Decode hands the whole buffer over. The fixture gives the decoder an empty setting source and
 * clears SCCPCallMap, the map kept across decodes, so no test sees another's calls.
 */
#include "decoders/SCCPMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoders/DecoderLog.h"
#include "decoders/tests/DecoderLogCapture.h"

namespace {

// A message of the given id and header version whose data is `dataLength` bytes of zero,
// with fields written at their offsets from the start of the payload.
struct Builder
{
    std::vector<uint8_t> bytes;
    // The buffer is the 12 header bytes plus the data, and the length word holds dataLength + 4,
    // so a message is always 8 bytes longer than its length word says; Builder(7, 8), for example,
    // gives 20 bytes with 12 at offset 0. Offset 12 is the first data byte.
    Builder(uint32_t id, uint32_t dataLength, uint32_t version = 0) : bytes(12 + dataLength, 0)
    {
        U32(0, dataLength + 4);
        U32(4, version);
        U32(8, id);
    }
    Builder& U32(size_t at, uint32_t v)
    {
        // Little-endian: 0x55 is written as 55 00 00 00. bytes.at throws std::out_of_range, so a
        // field placed past the buffer fails the test instead of writing outside it.
        for (int i = 0; i < 4; ++i)
            bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    Builder& Text(size_t at, const std::string& s)
    {
        for (size_t i = 0; i < s.size(); ++i)
            bytes.at(at + i) = static_cast<uint8_t>(s[i]);
        return *this;
    }
    Builder& Bytes(size_t at, std::initializer_list<uint8_t> b)
    {
        for (uint8_t x : b)
            bytes.at(at++) = x;
        return *this;
    }
};

SCCPMessage Station()
{
    SCCPMessage m;
    m.stationAddress = {10, 0, 0, 5};
    m.srcIpText = "10.0.0.5";
    m.srcPort = 51000;
    m.dstIpText = "10.0.0.1";
    m.dstPort = 2000;
    return m;
}

bool Decode(SCCPMessage& m, const Builder& b)
{
    return Decode_SCCP(m, b.bytes.data(), static_cast<uint32_t>(b.bytes.size()));
}

class SCCPMessageTest : public ::testing::Test
{
protected:
    SCCPMessageTest()
    {
        // Every setting the decoder asks for reads as empty, and the destructor removes this
        // source again so it does not outlive the test.
        SetDecoderSettingSource([](const std::string&) { return std::string(); });
        // The call map is global and survives decodes, so it is cleared before each test.
        SCCPCallMap().clear();
    }
    ~SCCPMessageTest() override { SetDecoderSettingSource(nullptr); }
};

TEST_F(SCCPMessageTest, KeyPadCodes)
{
    // Codes 0 to 9 become their digits, 14 and 15 become '*' and '#', and any other code, such as
    // 11, is kept as its raw value.
    const std::pair<uint32_t, int> cases[] = {{0, '0'}, {9, '9'}, {14, '*'}, {15, '#'}, {11, 11}};
    SCCPMessage m = Station();
    std::string keys;
    for (const auto& [code, key] : cases) {
        // Keypad data: key code at 12, line at 16, call id at 20. The same message object is
        // reused, so m.keys gathers every key in order.
        ASSERT_TRUE(Decode(m, Builder(3, 12).U32(12, code).U32(16, 1).U32(20, 0x55)));
        EXPECT_EQ(m.key, key);
        EXPECT_EQ(m.callId, 0x55u);
        keys += static_cast<char>(key);
    }
    EXPECT_EQ(m.keys, keys);
}

TEST_F(SCCPMessageTest, HookAndCallStateMessages)
{
    const struct
    {
        Builder message;
        int state, hook, softKey;
        uint32_t call, line;
    } cases[] = {
        {Builder(6, 8).U32(12, 2).U32(16, 0x10), 1, 2, -1, 0x10, 2},
        {Builder(7, 8).U32(12, 2).U32(16, 0x11), 2, 1, -1, 0x11, 2},
        {Builder(38, 12).U32(12, 9).U32(16, 1).U32(20, 0x12), 2, 1, 9, 0x12, 1},
        {Builder(38, 12).U32(12, 11).U32(16, 1).U32(20, 0x13), 1, 2, 11, 0x13, 1},
        {Builder(38, 12).U32(12, 24).U32(16, 1).U32(20, 0x14), 0, 0, 0, 0x14, 1}, // above 23: 0
        {Builder(38, 12).U32(12, 0xFFFFFFFF).U32(16, 1).U32(20, 0x14), 0, 0, 0, 0x14, 1},
        {Builder(130, 24).U32(12, 33).U32(20, 3).U32(24, 0x15), 1, 2, -1, 0x15, 3},
        {Builder(130, 20).U32(12, 33).U32(20, 3), 1, 2, -1, 0, 3},
        {Builder(130, 16).U32(12, 33).U32(20, 3).U32(24, 0x15), 1, 2, -1, 0x15, 3},
        {Builder(130, 12).U32(12, 33).U32(20, 3), 1, 2, -1, 0, 3},
        {Builder(130, 8).U32(12, 33), 1, 2, -1, 0, 0}, // too short for line and call
        {Builder(273, 12).U32(12, 4).U32(16, 1).U32(20, 0x16), 4, 2, -1, 0x16, 1},
        {Builder(273, 12).U32(12, 15).U32(16, 1).U32(20, 0x16), 0, 0, -1, 0x16, 1},
        {Builder(273, 12).U32(12, 0xFFFFFFFE).U32(16, 1).U32(20, 0x16), 0, 0, -1, 0x16, 1},
        {Builder(35, 32).U32(12, 4).U32(36, 0x17), 2, 1, -1, 0x17, 4},
        {Builder(35, 196).U32(12, 4).U32(36, 1).U32(40, 0x18), 2, 1, -1, 0x18, 4},
    };
    // Each row gives a message and the call state, hook event, soft key, call id and line the
    // decoder must derive. Rows for id 130 show that line and call are read only when the data
    // reaches them: with 8 data bytes the data ends at offset 20, so both stay 0. Rows for id 35
    // show that the call id moves from 36 to 40 when the data is 196 bytes.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        SCCPMessage m = Station();
        ASSERT_TRUE(Decode(m, cases[i].message));
        EXPECT_EQ(m.callState, cases[i].state);
        EXPECT_EQ(m.hookEvent, cases[i].hook);
        EXPECT_EQ(m.softKey, cases[i].softKey);
        EXPECT_EQ(m.callId, cases[i].call);
        EXPECT_EQ(m.lineId, cases[i].line);
    }
}

TEST_F(SCCPMessageTest, CallMapFollowsConnectedAndOnHook)
{
    SCCPMessage m = Station();
    // The call map key is the station's four octets read as a little-endian word: 10 | 0 << 8 | 0
    // << 16 | 5 << 24.
    const uint32_t station = 10 | 5u << 24;
    ASSERT_TRUE(Decode(m, Builder(273, 12).U32(12, 5).U32(20, 0x100)));
    EXPECT_EQ(SCCPCallMap().at(station), 0x100u);
    ASSERT_TRUE(Decode(m, Builder(273, 12).U32(12, 5).U32(20, 0x200)));
    EXPECT_EQ(SCCPCallMap().at(station), 0x200u);
    // States 1, 3 and 4 leave the recorded call alone even for another call id; state 2 for the
    // recorded call removes the entry, leaving the map empty.
    for (uint32_t state : {1u, 3u, 4u}) {
        ASSERT_TRUE(Decode(m, Builder(273, 12).U32(12, state).U32(20, 0x300)));
        EXPECT_EQ(SCCPCallMap().at(station), 0x200u);
    }
    ASSERT_TRUE(Decode(m, Builder(273, 12).U32(12, 2).U32(20, 0x200)));
    EXPECT_TRUE(SCCPCallMap().empty());
}

TEST_F(SCCPMessageTest, MediaChannels)
{
    const std::pair<uint32_t, int> capabilities[] = {{4, 0},   {2, 8},  {10, 1}, {9, 4},
                                                     {11, 18}, {18, 3}, {99, 1}};
    for (const auto& [capability, payload] : capabilities) {
        SCCPMessage m = Station();
        // Basic layout: party at 16, remote address at 20, port 24, packet time 28, capability 32,
        // silence suppression 40, call id 52. The party is also kept as eight lowercase hex
        // digits.
        ASSERT_TRUE(Decode(m, Builder(138, 56)
                                  .U32(16, 0xAB)
                                  .Bytes(20, {192, 168, 1, 20})
                                  .U32(24, 16384)
                                  .U32(28, 20)
                                  .U32(32, capability)
                                  .U32(40, 1)
                                  .U32(52, 0x77)));
        EXPECT_EQ(m.payload, payload) << capability;
        EXPECT_EQ(m.remoteIp, (std::array<int, 4>{192, 168, 1, 20}));
        EXPECT_EQ(m.remotePort, 16384);
        EXPECT_EQ(m.msPerPacket, 20);
        EXPECT_EQ(m.silenceSuppression, 1);
        EXPECT_EQ(m.callId, 0x77u);
        EXPECT_EQ(m.partyIdText, "000000ab");
    }
    SCCPMessage v17 = Station();
    // From version 17 the layout shifts: address at 24, port 40, packet time 44, capability 48,
    // call id 68.
    ASSERT_TRUE(Decode(v17, Builder(138, 128, 17)
                                .U32(16, 1)
                                .Bytes(24, {10, 9, 8, 7})
                                .U32(40, 5004)
                                .U32(44, 30)
                                .U32(48, 2)
                                .U32(68, 0x99)));
    EXPECT_EQ(v17.remoteIp, (std::array<int, 4>{10, 9, 8, 7}));
    EXPECT_EQ(v17.remotePort, 5004);
    EXPECT_EQ(v17.payload, 8);
    EXPECT_EQ(v17.callId, 0x99u);

    SCCPMessage open = Station();
    ASSERT_TRUE(Decode(open, Builder(261, 40).U32(12, 1).U32(16, 2).U32(20, 20).U32(24, 4).U32(36, 0x42)));
    EXPECT_EQ(open.callId, 0x42u);
    EXPECT_EQ(open.payload, 0);
    SCCPMessage shortOpen = Station();
    // With only 24 data bytes the call id is taken from offset 12 rather than from 36 as in the
    // longer form above.
    ASSERT_TRUE(Decode(shortOpen, Builder(261, 24).U32(12, 0x43).U32(24, 21)));
    EXPECT_EQ(shortOpen.callId, 0x43u);
    EXPECT_EQ(shortOpen.payload, 1); // capability above 20 counts as 0
}

TEST_F(SCCPMessageTest, OpenReceiveChannelAckLayouts)
{
    SCCPMessage a = Station();
    // Three layouts: the short one has the address at 16 and port at 20; version 20 has address
    // 20, port 36, party 40 and call 44; a 20-byte one carries a party but no call.
    ASSERT_TRUE(Decode(a, Builder(34, 16).U32(12, 0).Bytes(16, {1, 2, 3, 4}).U32(20, 3000)));
    EXPECT_EQ(a.localIp, (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_EQ(a.localPort, 3000);
    EXPECT_EQ(a.partyIdText, "00000000");

    SCCPMessage b = Station();
    ASSERT_TRUE(
        Decode(b, Builder(34, 36, 20).Bytes(20, {5, 6, 7, 8}).U32(36, 3002).U32(40, 9).U32(44, 0x50)));
    EXPECT_EQ(b.localIp, (std::array<int, 4>{5, 6, 7, 8}));
    EXPECT_EQ(b.localPort, 3002);
    EXPECT_EQ(b.partyId, 9u);
    EXPECT_EQ(b.callId, 0x50u);

    SCCPMessage c = Station();
    ASSERT_TRUE(Decode(c, Builder(34, 20).Bytes(16, {1, 1, 1, 1}).U32(20, 3004).U32(24, 9)));
    EXPECT_EQ(c.callId, 0u);
    EXPECT_EQ(c.partyId, 0u); // no call: no party
}

TEST_F(SCCPMessageTest, IPv6AddressesGiveNoIPv4Octets)
{
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
    Builder whole(138, 60, 17);
    // Version 17: the flag at 20 says IPv6, the 16 address bytes start at 24, port at 40, call id
    // at 68.
    whole.U32(20, 1).U32(40, 24574).U32(68, 0x5d);
    for (int i = 0; i < 16; ++i)
        whole.bytes.at(24 + static_cast<size_t>(i)) = v6[i];
    SCCPMessage m = Station();
    ASSERT_TRUE(Decode(m, whole));
    EXPECT_EQ(m.remoteIpv6, "2001:db8::20");
    EXPECT_EQ(m.remoteIp, (std::array<int, 4>{}));
    EXPECT_EQ(m.remotePort, 24574);

    // Cut off inside the address: neither the IPv6 text nor its first bytes as IPv4.
    Builder cut(138, 20, 17);
    cut.U32(20, 1).Bytes(24, {0x20, 0x01, 0x0d, 0xb8});
    SCCPMessage c = Station();
    ASSERT_TRUE(Decode(c, cut));
    EXPECT_EQ(c.remoteIpv6, "");
    EXPECT_EQ(c.remoteIp, (std::array<int, 4>{}));
}

TEST_F(SCCPMessageTest, NumbersStayInsideTheMessage)
{
    SCCPMessage m = Station();
    Builder info(143, 148);
    info.Text(52, "4711").Text(116, "0815").U32(140, 1).U32(144, 0x60).U32(148, 1);
    ASSERT_TRUE(Decode(m, info));
    EXPECT_EQ(m.number, "4711");
    EXPECT_EQ(m.callingNumber, "4711");
    info.U32(148, 2);
    ASSERT_TRUE(Decode(m, info));
    EXPECT_EQ(m.number, "0815");
    info.U32(148, 7); // above 3: no type
    m.number = "keep";
    ASSERT_TRUE(Decode(m, info));
    EXPECT_EQ(m.callType, 0);
    EXPECT_EQ(m.number, "keep");

    // A dialled number without its NUL: the text ends with the message, not after it.
    Builder dialled(285, 8);
    dialled.Text(12, "12345678");
    std::vector<uint8_t> padded = dialled.bytes;
    // The length word still says 8 data bytes, so the '9', '9' and NUL appended after the message
    // must not join the number.
    padded.insert(padded.end(), {'9', '9', 0});
    SCCPMessage d = Station();
    ASSERT_TRUE(Decode_SCCP(d, padded.data(), static_cast<uint32_t>(padded.size())));
    EXPECT_EQ(d.number, "12345678");
    EXPECT_EQ(d.callId, 0u);

    // Call information far shorter than its fields: nothing is read from outside.
    SCCPMessage tiny = Station();
    ASSERT_TRUE(Decode(tiny, Builder(143, 4).U32(12, 1)));
    EXPECT_EQ(tiny.callId, 0u);

    SCCPMessage sm5 = Station();
    Builder five(330, 60, 17);
    // Version 17 with call type 2 puts the number at 48, after the short texts at 44 and 46;
    // version 16 puts it at 46, and the basic version with type 1 gives the calling number at 44.
    five.U32(12, 1).U32(16, 2).U32(20, 2).Text(44, "a").Text(46, "b").Text(48, "5550");
    ASSERT_TRUE(Decode(sm5, five));
    EXPECT_EQ(sm5.number, "5550");
    Builder fiveOld(330, 60, 16);
    fiveOld.U32(20, 2).Text(44, "a").Text(46, "777");
    SCCPMessage old = Station();
    ASSERT_TRUE(Decode(old, fiveOld));
    EXPECT_EQ(old.number, "777");
    Builder inbound(330, 60);
    inbound.U32(20, 1).Text(44, "3001");
    ASSERT_TRUE(Decode(old, inbound));
    EXPECT_EQ(old.callingNumber, "3001");
}

TEST_F(SCCPMessageTest, LengthsAndCallKeys)
{
    DecoderLogCapture log;
    Builder b(7, 8);
    b.U32(16, 0xC0FFEE);
    SCCPMessage m = Station();
    // The decoder needs length + 8 bytes, so one byte fewer fails and is logged; 3 bytes cannot
    // even hold the length word.
    EXPECT_FALSE(Decode_SCCP(m, b.bytes.data(), static_cast<uint32_t>(b.bytes.size() - 1)));
    EXPECT_TRUE(log.Has("Decode_SCCP: Packet too small\n"));
    EXPECT_FALSE(Decode_SCCP(m, b.bytes.data(), 3));
    Builder huge(7, 8);
    huge.U32(0, 0xFFFFFFFF); // length + 8 would wrap in 32 bits
    EXPECT_FALSE(Decode(m, huge));

    ASSERT_TRUE(Decode(m, b));
    // The key is the station's address and port with the call id as eight hex digits, whichever
    // way the packet goes, so both directions of a call share one key.
    EXPECT_EQ(m.callKey, "10.0.0.5:51000:00c0ffee"); // the station is the source
    SCCPMessage fromManager;
    fromManager.srcIpText = "10.0.0.1";
    fromManager.srcPort = 2000;
    fromManager.dstIpText = "10.0.0.5";
    fromManager.dstPort = 51000;
    ASSERT_TRUE(Decode(fromManager, b));
    EXPECT_EQ(fromManager.callKey, "10.0.0.5:51000:00c0ffee");
    EXPECT_TRUE(log.Has("Skinny Packet CalID=(0x00c0ffee) \"10.0.0.5:51000:00c0ffee\".\n"));
    EXPECT_TRUE(log.Has("MessId=0x0007 (StationOnHookMessage)"));

    // Unknown ids still decode, logging the id as eight hex digits: 19 is 0x13 and 400 is 0x190.
    ASSERT_TRUE(Decode(m, Builder(19, 0)));
    EXPECT_TRUE(log.Has("Unknown SCCP MessageID=0x00000013\n"));
    ASSERT_TRUE(Decode(m, Builder(400, 0)));
    EXPECT_TRUE(log.Has("Unknown SCCP MessageID=0x00000190\n"));
    EXPECT_STREQ(SCCPMessageName(340), "Unknown5");
    EXPECT_STREQ(SCCPCallStateName(-1), "Unknown");
    EXPECT_STREQ(SCCPG723Name(3), "Unknown");
}

TEST_F(SCCPMessageTest, TraceLinesAndKeyMasking)
{
    DecoderLogCapture log;
    SCCPMessage m = Station();
    ASSERT_TRUE(Decode(m, Builder(6, 8).U32(12, 1)));
    // The trace writes each byte in hex with a four-digit offset, in groups of four separated by
    // wider gaps; the first word here is the length 12.
    EXPECT_TRUE(log.Has("\t0000: 0x0c, 0x00, 0x00, 0x00,   0x00, 0x00, 0x00, 0x00,   0x06,"));
    ASSERT_TRUE(Decode(m, Builder(3, 12).U32(12, 5)));
    // For keypad messages the key is shown as 'x' and the message bytes are left out of the trace.
    EXPECT_TRUE(log.Has("KeyPadButtonMessage Key='x'"));
    EXPECT_TRUE(log.Has("(key message bytes not shown)"));
}

} // namespace
