/*
 * Tests that RTPPacket parses an RTP header in place and refuses each malformed layout by throwing
 * std::invalid_argument with a fixed reason. RtpPacketBytes builds a 12-byte fixed header around a
 * chosen first byte, with optional bytes after it and a run of 0x55 payload. Refusal turns
 * construction into that reason, or an empty string when the packet is accepted. The static Check
 * returns its reason instead of throwing.
 */
#include "capture/RTPPacket.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
// The fixed header holds payload type 8, sequence 0x1234, then the timestamp and SSRC bytes.
// middle lands right after it, where the parser looks for CSRC and extension words.
std::vector<uint8_t> RtpPacketBytes(uint8_t first, size_t payload, std::vector<uint8_t> middle = {})
{
    std::vector<uint8_t> p = {first, 8, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4};
    for (uint8_t b : middle)
        p.push_back(b);
    p.resize(p.size() + payload, 0x55);
    return p;
}

std::string Refusal(const std::vector<uint8_t>& p)
{
    try {
        RTPPacket packet(p.data(), p.size());
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}
} // namespace

TEST(RTPPacket, FieldsOfAPlainPacket)
{
    const auto bytes = RtpPacketBytes(0x80, 160);
    RTPPacket p(bytes.data(), bytes.size());
    EXPECT_EQ(p.Version(), 2);
    EXPECT_EQ(p.PayloadType(), 8);
    EXPECT_EQ(p.Sequence(), 0x1234);
    EXPECT_EQ(p.Timestamp(), 0xDEADBEEFu);
    EXPECT_EQ(p.HeaderLength(), 12u);
    EXPECT_EQ(p.PayloadLength(), 160u);
    EXPECT_EQ(p.Payload().data(), bytes.data() + 12);
    EXPECT_TRUE(p.Extension().empty());
}

TEST(RTPPacket, CsrcExtensionAndPaddingAreSkipped)
{
    // Two CSRCs, an extension of one word, 3 bytes of padding.
    auto bytes =
        RtpPacketBytes(0x80 | 0x20 | 0x10 | 2, 10, {0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9});
    // The last padding byte is the count, 3, and it includes itself and the two zeros before it.
    bytes.insert(bytes.end(), {0, 0, 3});
    RTPPacket p(bytes.data(), bytes.size());
    // 12 fixed + two 4-byte CSRCs + a 4-byte extension header + one 4-byte word = 28. Of the 41
    // bytes, 28 header and 3 padding leave 10 of payload.
    EXPECT_EQ(p.HeaderLength(), 12u + 8 + 8);
    EXPECT_EQ(p.Extension().size(), 8u);
    EXPECT_EQ(p.Extension()[0], 0xBE);
    EXPECT_EQ(p.PaddingLength(), 3u);
    EXPECT_EQ(p.PayloadLength(), 10u);
}

TEST(RTPPacket, MalformedPacketsAreRefusedWithTheirReason)
{
    const std::string length = "RTPPacket::RTPPacket: invalid packet length";
    const std::string data = "RTPPacket::RTPPacket: invalid packet data length";
    // 0xA0 sets the padding bit over a 4-byte payload, so a count of 5 reaches into the header.
    // The last case's count of 4 covers exactly the payload and is accepted.
    auto padded = RtpPacketBytes(0xA0, 4);
    padded.back() = 5; // more padding than bytes after the header
    auto longExtension = RtpPacketBytes(0x90, 0, {0xBE, 0xDE, 0x00, 0x10}); // claims 16 words
    // An empty reason means accepted. 1536 bytes is the largest packet taken and 1537 the smallest
    // refused. 0x8F claims fifteen CSRCs, 60 bytes, with only 8 after the header.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {"version 1", RtpPacketBytes(0x40, 160), "RTPPacket::RTPPacket: invalid RTP version"},
        {"1537 bytes", RtpPacketBytes(0x80, 1537 - 12), length},
        {"shorter than header", std::vector<uint8_t>(11, 0x80), length},
        {"CSRC list past the end", RtpPacketBytes(0x8F, 8), length},
        {"extension word past the end", RtpPacketBytes(0x90, 2), length},
        {"extension data past the end", longExtension, length},
        {"padding past the header", padded, data},
        {"1536 bytes", RtpPacketBytes(0x80, 1536 - 12), ""},
        {"padding of all payload",
         [] {
             auto p = RtpPacketBytes(0xA0, 4);
             p.back() = 4;
             return p;
         }(),
         ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Refusal(c.bytes), c.reason) << c.what;
    EXPECT_STREQ(RTPPacket::Check(nullptr, 20), "RTPPacket::RTPPacket: invalid RTP dats");
}
