/*
 * Tests the UNISTIM decoder one payload at a time. Decode reads the header, then calls
 * UnistimDecodeCommand until the reader is empty, keeping each command's result and keyDigitNew
 * flag so a test can see them per command. The cases cover key, display, stream, report, tone and
 * close commands, bad lengths, header variants, digit masking in the log, and whether the logged
 * lines match their printf formats.
 */
#include "capture/UnistimDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/StreamSettings.h"
#include "capture/tests/support/LogCapture.h"

namespace {

using UnistimBytes = std::vector<uint8_t>;

// Sequence number 1, type 2, payload type 1 (aggregate, no terminal ID), which makes a header of
// exactly six bytes.
UnistimBytes UnistimHeader()
{
    return {0x01, 0x00, 0x00, 0x00, 0x02, 0x01};
}

// The length byte counts the address, length and command bytes plus the parameters.
UnistimBytes UnistimCmd(uint8_t address, uint8_t command, UnistimBytes params)
{
    UnistimBytes c{address, static_cast<uint8_t>(3 + params.size()), command};
    c.insert(c.end(), params.begin(), params.end());
    return c;
}

UnistimBytes Join(std::initializer_list<UnistimBytes> parts)
{
    UnistimBytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

UnistimBytes OpenStreamCmd(uint8_t rx, uint8_t tx, uint8_t rxProto, uint8_t txProto)
{
    UnistimBytes p{rx, tx, rxProto, txProto, 1, 0, 0, 0, 0, 0, 0};
    // Ports 20000, 20001, 30000 and 30001 in big-endian order, then the address 10.0.0.50. The
    // tests below show which of these become the session's port and address.
    UnistimBytes ports{0x4E, 0x20, 0x4E, 0x21, 0x75, 0x30, 0x75, 0x31, 10, 0, 0, 50};
    p.insert(p.end(), ports.begin(), ports.end());
    return UnistimCmd(0x16, 0x30, p);
}

UnistimBytes DisplayLine(int line, const std::string& text)
{
    UnistimBytes p{static_cast<uint8_t>(line << 5 | 4), 0};
    p.insert(p.end(), text.begin(), text.end());
    return UnistimCmd(0x17, 0x19, p);
}

struct Decoded
{
    UnistimPacket record;
    std::vector<bool> acting; // one per decoded command
    std::vector<bool> keyDigitNew;
};

// If the header fails, the result's acting list is empty. The fixed source, destination and
// destination address are what the stream and callKey expectations rely on.
Decoded Decode(const UnistimBytes& payload)
{
    Decoded d;
    d.record.sourceText = "10.0.0.20";
    d.record.destText = "10.0.0.1";
    d.record.destAddress.SetV4(10, 0, 0, 1);
    ByteReader in(payload);
    if (!UnistimDecodeHeader(d.record, in))
        return d;
    while (!in.Empty()) {
        d.acting.push_back(UnistimDecodeCommand(d.record, in));
        d.keyDigitNew.push_back(d.record.keyDigitNew);
    }
    return d;
}

// Off hook after the release keeps digit "5" but does not mark it new again, and names the
// destination as the call key.
TEST(UnistimDecoder, KeyReleaseThenOffHook_KeepsTheDigitButMarksItNewOnlyOnce)
{
    Decoded d = Decode(Join({UnistimHeader(), UnistimCmd(0x99, 0x00, {0x05}), UnistimCmd(0x99, 0x04, {})}));
    EXPECT_EQ(d.acting, (std::vector<bool>{true, true}));
    EXPECT_EQ(d.record.keyDigit, "5");
    EXPECT_EQ(d.keyDigitNew, (std::vector<bool>{true, false}));
    EXPECT_EQ(d.record.hook, 2);
    EXPECT_EQ(d.record.direction, 1);
    EXPECT_EQ(d.record.callKey, "10.0.0.1"); // Off Hook names the destination
}

TEST(UnistimDecoder, KeyEvents_SetDigitsAndDirectionOnlyOnRelease)
{
    struct Case
    {
        uint8_t k;
        const char* digit;
        int direction;
    };
    // Only codes 0 to 9 set direction 1. Codes 0x0A and 0x0B give "*" and "#" without a direction,
    // and 0x0C and 0x47 give no digit.
    const Case cases[] = {{0x07, "7", 1}, {0x0A, "*", 0}, {0x0B, "#", 0}, {0x0C, "", 0}, {0x47, "", 0}};
    for (const Case& c : cases) {
        Decoded d = Decode(Join({UnistimHeader(), UnistimCmd(0x99, 0x00, {c.k})}));
        EXPECT_EQ(d.record.keyDigit, c.digit) << int(c.k);
        EXPECT_EQ(d.record.direction, c.direction) << int(c.k);
        EXPECT_EQ(d.record.callKey, "10.0.0.20");
    }
}

TEST(UnistimDecoder, DisplayDigitsComeOnlyFromDigitsAndBlanksOnLineZero)
{
    struct Case
    {
        int line;
        const char* text;
        const char* digits;
    };
    const Case cases[] = {
        {0, "  123  ", "  123"}, {0, "12a3", ""}, {1, "  123  ", ""}, {0, "   ", ""}, {0, "4711", "4711"}};
    for (const Case& c : cases) {
        Decoded d = Decode(Join({UnistimHeader(), DisplayLine(c.line, c.text)}));
        EXPECT_EQ(d.record.displayDigits, c.digits) << c.text;
        EXPECT_EQ(d.acting, std::vector<bool>{true});
    }
}

// With no receive stream (0xFF), the session takes the first port field (20000), the packet's
// destination address and the transmit codec 8. The third port field, 30000, becomes the remote
// RTP port.
TEST(UnistimDecoder, OpenAudioStreamWithoutReceiveStream_UsesPhonePortAndPacketDestination)
{
    Decoded d = Decode(Join({UnistimHeader(), OpenStreamCmd(0xFF, 3, 0, 8)}));
    ASSERT_EQ(d.acting, std::vector<bool>{true});
    EXPECT_EQ(d.record.sessionMedia.payloadType, 8);
    EXPECT_STREQ(CodecName(d.record.sessionMedia.payloadType), "PCMA");
    EXPECT_EQ(d.record.sessionMedia.port, 20000);
    EXPECT_EQ(d.record.sessionMedia.address, (std::array<int, 4>{10, 0, 0, 1}));
    EXPECT_EQ(d.record.rxStreamId, 0xFF);
    EXPECT_EQ(d.record.txStreamId, 3);
    EXPECT_EQ(d.record.remoteRTPPort, 30000);
}

TEST(UnistimDecoder, OpenAudioStreamWithReceiveStream_UsesTheRemoteSide)
{
    Decoded d = Decode(Join({UnistimHeader(), OpenStreamCmd(1, 0xFF, 18, 0)}));
    EXPECT_EQ(d.record.sessionMedia.payloadType, 18);
    EXPECT_EQ(d.record.sessionMedia.port, 30000);
    EXPECT_EQ(d.record.sessionMedia.address, (std::array<int, 4>{10, 0, 0, 50}));
    EXPECT_EQ(d.record.sessionMedia.addressFamily, 1);
}

TEST(UnistimDecoder, BadLengthsEndThePacket)
{
    // In each case the first bad command is reported as not acted on and no later command is
    // decoded. In the first case the valid off hook that follows leaves the hook at 0.
    const UnistimBytes cases[] = {
        Join({UnistimHeader(), UnistimBytes{0x99, 0x00, 0x04}, UnistimCmd(0x99, 0x04, {})}), // length 0
        Join({UnistimHeader(), UnistimBytes{0x99, 0x02, 0x04}}),                             // length below 3
        Join({UnistimHeader(), UnistimBytes{0x16, 0x20, 0x30, 1, 2}}), // past the payload
        Join({UnistimHeader(), UnistimBytes{0x99}}),                   // a lone byte
    };
    for (const UnistimBytes& payload : cases) {
        Decoded d = Decode(payload);
        EXPECT_EQ(d.acting, std::vector<bool>{false});
        EXPECT_EQ(d.record.hook, 0);
    }
}

TEST(UnistimDecoder, CommandsTooShortForTheirParameters_AreNotActedOn)
{
    // Each command is one byte or more short for its parameters. It is skipped, and the on-hook
    // command that follows is still decoded and sets the hook to 1.
    const UnistimBytes cases[] = {UnistimCmd(0x16, 0x30, {1, 2, 8, 8}), UnistimCmd(0x16, 0x31, {1}),
                                  UnistimCmd(0x99, 0x00, {}), UnistimCmd(0x96, 0x0F, {}),
                                  UnistimCmd(0x16, 0x10, {})};
    for (const UnistimBytes& cmd : cases) {
        Decoded d = Decode(Join({UnistimHeader(), cmd, UnistimCmd(0x99, 0x03, {})}));
        EXPECT_EQ(d.acting, (std::vector<bool>{false, true})) << int(cmd[2]);
        EXPECT_EQ(d.record.rxStreamId, 255);
        EXPECT_EQ(d.record.keyDigit, "");
        EXPECT_EQ(d.record.hook, 1); // the next command is still decoded
    }
}

TEST(UnistimDecoder, HeaderNeedsSixBytesOrTenWithATerminalId)
{
    struct Case
    {
        UnistimBytes payload;
        bool ok;
        size_t left;
    };
    // Payload type 1 needs six bytes. Type 2 adds a four-byte terminal ID, so nine bytes fail and
    // eleven leave one. Type 3 is refused.
    const Case cases[] = {
        {{1, 0, 0, 0, 2, 1}, true, 0},
        {{1, 0, 0, 0, 2}, false, 5},
        {{1, 0, 0, 0, 2, 2, 10, 0, 0}, false, 4},
        {{1, 0, 0, 0, 2, 2, 10, 0, 0, 7, 0x99}, true, 1},
        {{1, 0, 0, 0, 2, 3, 0x99, 3, 4}, false, 4},
    };
    for (const Case& c : cases) {
        UnistimPacket r;
        ByteReader in(c.payload);
        EXPECT_EQ(UnistimDecodeHeader(r, in), c.ok);
        if (c.ok) {
            EXPECT_EQ(in.Remaining(), c.left);
        }
    }
}

TEST(UnistimDecoder, ReportAndToneAndClose)
{
    // Report 1 is recorded, one of the commands sets direction 2, and Is confirms the last command
    // decoded was 0x16/0x11.
    Decoded d = Decode(Join({UnistimHeader(), UnistimCmd(0x96, 0x0F, {1}), UnistimCmd(0x16, 0x10, {0}),
                             UnistimCmd(0x16, 0x31, {1, 2}), UnistimCmd(0x16, 0x11, {0})}));
    EXPECT_EQ(d.acting, (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(d.record.report, 1);
    EXPECT_EQ(d.record.direction, 2);
    EXPECT_TRUE(d.record.Is(0x16, 0x11));
}

TEST(UnistimDecoder, LogNamesCommandsEscapesTextsAndMasksDigits)
{
    LogCapture log;
    DTMFSettings masked;
    // With DTMF processing on, key digits are logged as 'x', so "Key 3" must never appear. The
    // settings are reset afterwards so later tests are not affected.
    masked.processDTMF = 1;
    SetDTMFSettings(masked);
    Decode(Join({UnistimHeader(), UnistimCmd(0x99, 0x00, {0x03}),
                 DisplayLine(2, "A\x01"
                                "B"),
                 UnistimCmd(0x16, 0x32, {}), UnistimCmd(0x16, 0x77, {}), UnistimCmd(0x42, 0x01, {})}));
    SetDTMFSettings(DTMFSettings{});
    EXPECT_NE(log.text.find("\t\tKey x Released(0) (0x00)\n"), std::string::npos);
    EXPECT_NE(log.text.find("String='A\\x01B' (0x19)"), std::string::npos);
    EXPECT_NE(log.text.find("\t\tConnect Transducer (0x32)\n"), std::string::npos);
    EXPECT_NE(log.text.find("\t\tUnknown Cmd (0x77)\n"), std::string::npos);
    EXPECT_NE(log.text.find("\tUNISTIM CMD Address=Unknown (0x42)\n"), std::string::npos);
    EXPECT_EQ(log.text.find("Key 3"), std::string::npos);
}

// The display's text carries the dialled and the calling numbers: logged with its digits
// masked where key presses are, whole where they are not.
TEST(UnistimDecoder, DisplayTextDigitsAreMaskedAsKeyPressesAre)
{
    // Ten digits between a word and an escape byte. When masked, each digit becomes one 'x', while
    // "#" and "*" stay and the escape byte is logged as \x1b.
    const std::string line = "Call 0123456789\x1b#*";
    const struct
    {
        int processDTMF;
        const char* logged;
    } cases[] = {
        {1, "String='Call xxxxxxxxxx\\x1b#*' (0x19)"},
        {0, "String='Call 0123456789\\x1b#*' (0x19)"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        DTMFSettings settings;
        settings.processDTMF = c.processDTMF;
        SetDTMFSettings(settings);
        Decode(Join({UnistimHeader(), DisplayLine(0, line)}));
        SetDTMFSettings(DTMFSettings{});
        EXPECT_NE(log.text.find(c.logged), std::string::npos) << log.text;
        if (c.processDTMF) {
            EXPECT_EQ(log.text.find("0123456789"), std::string::npos) << log.text;
        }
    }
}

} // namespace

// The lines every packet and command logs (made without printf) are what their printf
// formats make, at the ends of each field's range.
TEST(UnistimDecoder, PacketAndCommandLinesAreWhatTheirFormatsMake)
{
    struct Case
    {
        uint16_t sourcePort, destPort, vlan;
        UnistimBytes payload;
        const char* typeLine; // after the sequence line
        int address;          // of the one command, or -1
    } cases[] = {
        {5000, 5000, 0, Join({UnistimHeader(), UnistimCmd(0x16, 0x32, {})}),
         "\tUNISTIM Payload=Aggregate UNISTIM (0x01)\n", 0x16},
        {65535, 1, 4095,
         Join({{0xef, 0xbe, 0xad, 0xde, 0x00, 0x02, 10, 0, 0, 20}, UnistimCmd(0x99, 0x00, {0x03})}),
         "\tUNISTIM Payload=Aggregate UNISTIM with Terminal ID (0x02), TerminalID=10.0.0.20\n", 0x99},
        {0, 80, 12, {0x01, 0x00, 0x00, 0x00, 0xff, 0x07}, "\tUNISTIM Payload=Unknown (0x07)\n", -1},
        {7, 7, 1, Join({UnistimHeader(), UnistimCmd(0x00, 0x01, {})}),
         "\tUNISTIM Payload=Aggregate UNISTIM (0x01)\n", 0x00},
    };
    for (const auto& c : cases) {
        LogCapture log;
        UnistimPacket r;
        r.sourceText = "10.0.0.20";
        r.destText = "192.168.100.200";
        r.sourcePort = c.sourcePort;
        r.destPort = c.destPort;
        r.vlanId = c.vlan;
        ByteReader in(c.payload);
        const bool decoded = UnistimDecodeHeader(r, in);
        while (decoded && !in.Empty())
            UnistimDecodeCommand(r, in);
        const uint8_t* p = c.payload.data();
        char header[256], sequence[64], command[96];
        std::snprintf(header, sizeof header, "UniStim Packet Src=%s:%d Dst=%s:%d VLANID=%d Len=0x%04x\n",
                      "10.0.0.20", c.sourcePort, "192.168.100.200", c.destPort, c.vlan,
                      static_cast<unsigned>(c.payload.size()));
        std::snprintf(sequence, sizeof sequence, "\tSeq No: 0x%08x Type=%d\n",
                      p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24, p[4]);
        // The log starts with an empty line, then the packet line, the sequence line and the
        // payload-type line, in that order.
        EXPECT_EQ(
            log.text.substr(0, 1 + std::strlen(header) + std::strlen(sequence) + std::strlen(c.typeLine)),
            std::string("\n") + header + sequence + c.typeLine);
        if (c.address < 0)
            continue;
        // Only the two address names these cases need are spelled out; every other address is
        // logged as Unknown.
        std::snprintf(command, sizeof command, "\tUNISTIM CMD Address=%s (0x%02x)\n",
                      c.address == 0x16   ? "Audio Manager Switch"
                      : c.address == 0x99 ? "Key/Indicator Manager Phone"
                                          : "Unknown",
                      c.address);
        EXPECT_NE(log.text.find(command), std::string::npos) << log.text;
    }
}
