// The tap model: what each message does to its record and what it answers, with the host's
// layouts where the host and the tap's table differ.
#include <gtest/gtest.h>

#include "common/HexDump.h"
#include "common/LittleEndian.h"
#include "tapdevice/tests/TapModelSupport.h"

namespace {

// Each test gets a fresh RecordingModel. Its replies are collected in sent, and Last is compared
// with the reply to the message just decoded.
class TapModel : public ::testing::Test
{
protected:
    MemoryTapLog log;
    RecordingModel model{log};
};

TEST_F(TapModel, RefusesWhatIsNotAWholeTapMessage)
{
    // A null buffer, a two-byte fragment and messages whose class, subcommand or payload size the
    // tap does not take are all refused.
    EXPECT_FALSE(model.DecodeMessage(nullptr, 10));
    EXPECT_FALSE(model.Decode({0x01, 0x03}));
    EXPECT_FALSE(model.Decode(Msg(8, 0, 0, {1, 2, 3})));
    EXPECT_FALSE(model.Decode(Msg(9, 1, 0, {1})));
    EXPECT_FALSE(model.Decode(Msg(1, 42, 0)));
    EXPECT_FALSE(model.Decode(Msg(1, 44, 0)));
    EXPECT_FALSE(model.Decode(Msg(2, 9, 0)));
    EXPECT_FALSE(model.Decode(Msg(7, 3, 0)));
    // A header that claims more than the buffer holds is not read past the buffer.
    auto setIp = Msg(1, 9, 1, {10, 0, 0, 7, 16});
    // The header of this address set claims eight bytes, but only six are left, so the decode
    // fails and the address keeps its first octet of 192.
    setIp.resize(6);
    EXPECT_FALSE(model.Decode(setIp));
    EXPECT_EQ(model.Configuration().ipv4Address.address[0], 192);
    // A filter query without its index byte.
    EXPECT_FALSE(model.Decode(Msg(1, 36, 0)));
    // None of the refused messages draws a reply.
    EXPECT_TRUE(model.sent.empty());
}

TEST_F(TapModel, ExactAndMinimumLengths)
{
    // The clock set takes exactly 14 characters (17 bytes with the header), the width TimeText
    // produces. 13 and 15 are refused, and the accepted one is answered with 1.
    EXPECT_FALSE(model.Decode(Msg(1, 6, 1, Text("2024030509070"))));   // 16
    EXPECT_FALSE(model.Decode(Msg(1, 6, 1, Text("202403050907033")))); // 18
    EXPECT_TRUE(model.Decode(Msg(1, 6, 1, Text("20240305090703"))));   // 17
    EXPECT_EQ(model.Last(), Msg(1, 6, 1, {1}));
    // A MAC address payload of 6 or 8 bytes is taken and its length stored, while 7 bytes are
    // refused.
    EXPECT_FALSE(model.Decode(Msg(1, 7, 1, {1, 2, 3, 4, 5, 6, 7}))); // 10
    EXPECT_TRUE(model.Decode(Msg(1, 7, 1, {1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(model.Configuration().macAddressLength, 6);
    EXPECT_TRUE(model.Decode(Msg(1, 7, 1, {1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(model.Configuration().macAddress[7], 8);
    EXPECT_FALSE(model.Decode(Msg(1, 40, 1, {0})));                       // Ethernet status is query only
    EXPECT_FALSE(model.Decode(Msg(1, 18, 0, std::vector<uint8_t>(832)))); // LCD is set only
}

TEST_F(TapModel, AnswersStartUpQueriesInTheHostsLayouts)
{
    // The boot mode is the last byte of the initialize answer, after the reason byte 0 and the
    // five-character version.
    model.Identity().bootMode = 2;
    EXPECT_TRUE(model.Decode(Msg(0, 0, 0)));
    EXPECT_EQ(model.Last(), Msg(0, 0, 0, {0, '0', '1', '.', '0', '0', 2}));
    EXPECT_TRUE(model.Decode(Msg(1, 0, 0)));
    EXPECT_EQ(model.Last(), Msg(1, 0, 0, Text("01.00")));
    EXPECT_TRUE(model.Decode(Msg(1, 4, 0)));
    EXPECT_EQ(model.Last(), Msg(1, 4, 0, Text("1000000064")));
    EXPECT_TRUE(model.Decode(Msg(1, 20, 0)));
    EXPECT_EQ(model.Last(), Msg(1, 20, 0, {8}));
    EXPECT_TRUE(model.Decode(Msg(1, 1, 0)));
    EXPECT_EQ(model.Last().size(), 9u);
    // The status query for port 0 is answered with the port and state 3, and it is logged.
    EXPECT_TRUE(model.Decode(Msg(1, 40, 0, {0})));
    EXPECT_EQ(model.Last(), Msg(1, 40, 0, {0, 3}));
    EXPECT_NE(log.Contents().find("KestraMkIICommsEngine::GotQueryEthernetStatus (] port=0\n"),
              std::string::npos);
    EXPECT_TRUE(model.Decode(Msg(1, 43, 0))); // keep-alive: taken, not answered
    EXPECT_EQ(model.Last(), Msg(1, 40, 0, {0, 3}));
}

TEST_F(TapModel, FirmwareInTheHostsFormTransfersAndVerifies)
{
    // Bytes vary with the index (i * 7, truncated), so a block stored at the wrong offset changes
    // the image.
    std::vector<uint8_t> image(1000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    const uint16_t check = CRC16X25(image.data(), 1000);
    // The init payload holds four little-endian 32-bit words: the size, the load address, the
    // start address and the CRC16X25 value of the image.
    std::vector<uint8_t> init(16);
    le::Put32(init.data(), 1000);
    le::Put32(init.data() + 4, 0x08004000);
    le::Put32(init.data() + 8, 0x08004131);
    le::Put32(init.data() + 12, check);
    EXPECT_TRUE(model.Decode(Msg(2, 0, 0, init)));
    EXPECT_EQ(model.Last(), Msg(2, 0, 0, {1}));
    // A block payload is one byte left at 0, then the 32-bit offset, then the data. With the
    // three-byte header, 512 data bytes make 520.
    auto block = [&](uint32_t offset, size_t n) {
        std::vector<uint8_t> p(5);
        le::Put32(p.data() + 1, offset);
        p.insert(p.end(), image.begin() + offset, image.begin() + offset + n);
        return Msg(2, 1, 0, p);
    };
    EXPECT_EQ(block(0, 512).size(), 520u);
    EXPECT_TRUE(model.Decode(block(0, 512)));
    EXPECT_EQ(model.Last(), Msg(2, 1, 0, {1}));
    EXPECT_TRUE(model.Configuration().firmwareReceiving);
    // The second block brings the total to the announced 1000, which ends reception and stores the
    // whole image.
    EXPECT_TRUE(model.Decode(block(512, 488)));
    EXPECT_FALSE(model.Configuration().firmwareReceiving);
    ASSERT_EQ(model.images.size(), 1u);
    EXPECT_EQ(model.images[0], image);
    // Sub 3 answers the checksum announced in the init as a 32-bit little-endian value.
    EXPECT_TRUE(model.Decode(Msg(2, 3, 0)));
    std::vector<uint8_t> value(4);
    le::Put32(value.data(), check);
    EXPECT_EQ(model.Last(), Msg(2, 3, 0, value));
    // A block with no image announced is answered "send again".
    EXPECT_TRUE(model.Decode(block(0, 512)));
    EXPECT_EQ(model.Last(), Msg(2, 1, 0, {0}));
    // Sub 8 restarts the tap, which the model counts.
    EXPECT_TRUE(model.Decode(Msg(2, 8, 0)));
    EXPECT_EQ(model.restarts, 1);
}

TEST_F(TapModel, ImageSizesAreCapped)
{
    std::vector<uint8_t> init(4);
    // A size of 0xFFFFFFF0 is refused with 0, and no image buffer is set aside. Sub 4 refuses the
    // same size.
    le::Put32(init.data(), 0xFFFFFFF0u);
    EXPECT_FALSE(model.Decode(Msg(2, 0, 0, init)));
    EXPECT_EQ(model.Last(), Msg(2, 0, 0, {0}));
    EXPECT_TRUE(model.Configuration().firmwareImage.empty());
    EXPECT_FALSE(model.Decode(Msg(2, 4, 0, init)));
}

TEST_F(TapModel, SDCardReadAdvancesBy512AgainstSize1045)
{
    // This names the file to read. Sub 5 with 0 starts at position 0, and each 1 moves on by 512.
    EXPECT_TRUE(model.Decode(Msg(7, 4, 0, Text("calls.log"))));
    EXPECT_EQ(model.Configuration().readFileName, "calls.log");
    EXPECT_TRUE(model.Decode(Msg(7, 5, 0, {0})));
    EXPECT_EQ(model.Configuration().readPosition, 0u);
    EXPECT_TRUE(model.Decode(Msg(7, 5, 0, {1})));
    EXPECT_TRUE(model.Decode(Msg(7, 5, 0, {1})));
    // From 1024 the step reaches 1536, past the 1045 bytes of the file. It is refused, yet the
    // position still moves.
    EXPECT_FALSE(model.Decode(Msg(7, 5, 0, {1})));
    EXPECT_EQ(model.Configuration().readPosition, 1536u);
}

TEST_F(TapModel, SetsAreKeptAndReplied)
{
    struct Case
    {
        int sub;
        uint16_t value;
        uint16_t stored;
    } polls[] = {{29, 30, 60}, {29, 60, 60}, {29, 61, 61}};
    for (const auto& c : polls) {
        EXPECT_TRUE(model.Decode(Msg(1, c.sub, 1, {static_cast<uint8_t>(c.value), 0})));
        EXPECT_EQ(model.Configuration().sntpPollInterval, c.stored);
        EXPECT_EQ(model.Last(), Msg(1, 29, 1, {1}));
    }
    // Filter slot 2 is set to 0x1234 from its little-endian bytes. The reply echoes the index and
    // 1, and the other seven slots stay 0.
    EXPECT_TRUE(model.Decode(Msg(1, 37, 1, {2, 0x34, 0x12})));
    EXPECT_EQ(model.Last(), Msg(1, 37, 1, {2, 1}));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(model.Configuration().rtcpPortFilters[i], i == 2 ? 0x1234 : 0);
    // Only slots 0 to 7 exist, so index 8 is refused and answered with the index and 0.
    EXPECT_FALSE(model.Decode(Msg(1, 37, 1, {8, 1, 0})));
    EXPECT_EQ(model.Last(), Msg(1, 37, 1, {8, 0}));
    EXPECT_TRUE(model.Decode(Msg(1, 41, 1, {1, 255})));
    EXPECT_EQ(model.Configuration().ipProtocolFilters[1], 255);
    // A MAC filter entry is the index followed by eight bytes, and a query with that index returns
    // them unchanged.
    EXPECT_TRUE(model.Decode(Msg(1, 30, 1, {3, 1, 2, 3, 4, 5, 6, 0xFF, 0xFF})));
    EXPECT_EQ(model.Configuration().macAddressFilters[3][5], 6);
    EXPECT_TRUE(model.Decode(Msg(1, 30, 0, {3})));
    EXPECT_EQ(model.Last(), Msg(1, 30, 0, {3, 1, 2, 3, 4, 5, 6, 0xFF, 0xFF}));
    EXPECT_TRUE(model.Decode(Msg(4, 0, 1, {5})));
    EXPECT_EQ(model.Last(), Msg(4, 0, 1, {5}));
    // Index 2 is past the two lines, so it is refused with 0.
    EXPECT_FALSE(model.Decode(Msg(1, 19, 1, {2, 0}))); // there are two lines
    EXPECT_EQ(model.Last(), Msg(1, 19, 1, {0}));
}

TEST_F(TapModel, IndexedTextsAndWriteOnlyPassword)
{
    // Text entries are stored by index, and a query answers with the text alone, without the
    // index.
    EXPECT_TRUE(model.Decode(Msg(1, 23, 1, {1, 'h', 'o', 's', 't'})));
    EXPECT_TRUE(model.Decode(Msg(1, 23, 0, {1})));
    EXPECT_EQ(model.Last(), Msg(1, 23, 0, Text("host")));
    const size_t before = model.sent.size();
    // Neither an unset index nor the empty entry 0 draws an answer.
    EXPECT_TRUE(model.Decode(Msg(1, 23, 0, {3})));
    EXPECT_TRUE(model.Decode(Msg(1, 23, 0, {0}))); // empty entry
    EXPECT_EQ(model.sent.size(), before);
    // Sub 24 holds a 16-bit little-endian number (25) ahead of its text, and a query answers both
    // as they were set.
    EXPECT_TRUE(model.Decode(Msg(1, 24, 1, {25, 0, 'm', 'x'})));
    EXPECT_TRUE(model.Decode(Msg(1, 24, 0)));
    EXPECT_EQ(model.Last(), Msg(1, 24, 0, {25, 0, 'm', 'x'}));

    EXPECT_TRUE(model.Decode(Msg(1, 26, 1, Text("s3cret"))));
    EXPECT_EQ(model.Configuration().smtpLoginPassword, "s3cret");
    const size_t sent = model.sent.size();
    EXPECT_TRUE(model.Decode(Msg(1, 26, 0)));
    EXPECT_EQ(model.sent.size(), sent) << "the password is never answered";
}

// A reply carries the set flag of its request, so an asker waiting under the request's
// identity gets it; the bytes are written out from the layout by hand.
TEST_F(TapModel, RepliesCarryTheFlagOfTheirRequest)
{
    using Bytes = std::vector<uint8_t>;
    // Each message is written as class, total length, then the set flag 0x80 with the subcommand
    // or channel in the low bits, then the payload.
    const struct
    {
        Bytes request;
        Bytes reply;
    } cases[] = {
        {{0x04, 0x04, 0x00, 0x05}, {0x04, 0x04, 0x00, 0x05}},              // D channel 0 status, flag 0
        {{0x04, 0x04, 0x80, 0x05}, {0x04, 0x04, 0x80, 0x05}},              // and flag 1
        {{0x06, 0x04, 0x00, 0x07}, {0x06, 0x04, 0x00, 0x07}},              // B channel 0 status, flag 0
        {{0x06, 0x04, 0x83, 0x07}, {0x06, 0x04, 0x83, 0x07}},              // channel 3, flag 1
        {{0x05, 0x03, 0x00}, {0x05, 0x04, 0x00, 0x07}},                    // B channel 0 query
        {{0x01, 0x03, 0x80}, {0x01, 0x08, 0x80, '0', '1', '.', '0', '0'}}, // firmware version, flag 1
    };
    for (const auto& c : cases) {
        model.sent.clear();
        EXPECT_TRUE(model.Decode(c.request));
        ASSERT_EQ(model.sent.size(), 1u);
        EXPECT_EQ(model.sent[0], c.reply)
            << FormatHexDump("request", static_cast<int>(c.request.size()), c.request.data(), 16);
    }
}

// A text answer holds at least one character: an empty SMTP login name is not answered.
TEST_F(TapModel, EmptyLoginNameIsNotAnswered)
{
    // Class 1, length 3, subcommand 25 (0x19) is the login name query. With no name set, nothing
    // is sent.
    EXPECT_TRUE(model.Decode({0x01, 0x03, 0x19}));
    EXPECT_TRUE(model.sent.empty());
    // The same subcommand with the flag (0x99) sets the name to "me" and is answered with 1.
    EXPECT_TRUE(model.Decode({0x01, 0x05, 0x99, 'm', 'e'}));
    EXPECT_EQ(model.Last(), (std::vector<uint8_t>{0x01, 0x04, 0x99, 0x01}));
    EXPECT_TRUE(model.Decode({0x01, 0x03, 0x19}));
    EXPECT_EQ(model.Last(), (std::vector<uint8_t>{0x01, 0x05, 0x19, 'm', 'e'}));
}

TEST(TapModelClock, TimeTextPadsWithBlanks)
{
    // Each field after the four-digit year takes two places, with a single digit padded by a
    // leading blank, so both texts are 14 characters.
    EXPECT_EQ(Tq4MkII::KestraMkIICommsEngine::TimeText(2024, 3, 5, 9, 7, 3), "2024 3 5 9 7 3");
    EXPECT_EQ(Tq4MkII::KestraMkIICommsEngine::TimeText(2024, 12, 31, 23, 59, 58), "20241231235958");
}

} // namespace
