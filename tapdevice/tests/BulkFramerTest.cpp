// Framing of the bulk-in stream, and the Intel HEX reader.
#include <gtest/gtest.h>

#include <cstring>

#include "tapdevice/BulkFramer.h"
#include "tapdevice/IntelHex.h"
#include "tapdevice/tests/TapModelSupport.h"

namespace {

// Each test starts with an empty framer for pipe 0 whose finished messages are collected in frames
// and whose log stays in memory.
class Framing : public ::testing::Test
{
protected:
    // Copies one transfer into the framer's write area and then reports its size with Added, the
    // call after which whole messages are handed out.
    void Feed(const std::vector<uint8_t>& bytes)
    {
        std::memcpy(framer.WriteArea(), bytes.data(), bytes.size());
        framer.Added(static_cast<int>(bytes.size()));
    }
    static std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
    {
        std::vector<uint8_t> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    // A framed message's buffer can be longer than the message, so only its first length bytes are
    // compared.
    std::vector<uint8_t> Frame(size_t i) const
    {
        return std::vector<uint8_t>(frames[i]->data.begin(), frames[i]->data.begin() + frames[i]->length);
    }

    MemoryTapLog log;
    std::vector<CommsMessagePtr> frames;
    BulkFramer framer{log, 0, [this](CommsMessagePtr m) { frames.push_back(std::move(m)); }};
};

// A is a class 8 message of 63 bytes (three of header and 60 of data), and B is a class 9 one with
// 20 bytes of data.
const auto A = Msg(8, 1, 0, std::vector<uint8_t>(60, 0xAA));
const auto B = Msg(9, 2, 0, std::vector<uint8_t>(20, 0xBB));

TEST_F(Framing, TransferEndingAtAMessageEndGivesItWithoutResync)
{
    Feed(A);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Frame(0), A);
    EXPECT_EQ(log.Contents().find("Resync"), std::string::npos);
}

TEST_F(Framing, TwoMessagesInOneTransfer)
{
    Feed(Join({A, B}));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Frame(1), B);
    EXPECT_NE(log.Contents().find("Sync: More than one message in buffer.\n"), std::string::npos);
}

TEST_F(Framing, SplitMessageWaitsForItsSecondPart)
{
    Feed(std::vector<uint8_t>(A.begin(), A.begin() + 30));
    EXPECT_TRUE(frames.empty());
    Feed(std::vector<uint8_t>(A.begin() + 30, A.end()));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Frame(0), A);
}

TEST_F(Framing, GarbageInFrontIsDroppedBySearch)
{
    Feed(Join({{0x01, 0x05, 0x22, 0x33, 0x44}, A}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Frame(0), A);
    // Five junk bytes come first, so the search finds A at offset 5 of a 68-byte buffer (5 + 63).
    EXPECT_NE(log.Contents().find("Sync: Resync of messages applied: Pipe=0 offset=5, len=68, sync=1\n"),
              std::string::npos);
}

TEST_F(Framing, NoAcceptableOffsetKeepsLastThreeBytes)
{
    // No offset in these seven bytes gives an acceptable message, so nothing is framed and only
    // the last three bytes stay buffered for the next transfer.
    Feed({0x01, 0x04, 0x20, 0x20, 0x20, 0x20, 0x20});
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(framer.Fill(), 3);
    EXPECT_NE(log.Contents().find("sync=0"), std::string::npos);
}

TEST_F(Framing, MessageFollowedByOneOrTwoBytesGoesThroughSearch)
{
    // A whole message followed by one stray byte does not end at a message end, so the framer
    // searches instead of handing A out.
    Feed(Join({A, {0x08}}));
    EXPECT_NE(log.Contents().find("Resync"), std::string::npos);
    EXPECT_TRUE(frames.empty());
}

std::string WriteTemp(const std::string& text)
{
    // mkstemp replaces the six X's with a unique suffix and creates the file, so the returned name
    // is the file that was just written.
    char name[] = "/tmp/zyr-hex-XXXXXX";
    const int fd = mkstemp(name);
    ::write(fd, text.data(), text.size());
    ::close(fd);
    return name;
}

bool ReadHex(const std::string& text, FirmwareImage& image)
{
    const std::string path = WriteTemp(text);
    FILE* f = std::fopen(path.c_str(), "r");
    // IntelHexRead gets a null stream if fopen failed. The temporary file is removed whatever the
    // result.
    const bool ok = IntelHexRead(f, image);
    if (f)
        std::fclose(f);
    std::remove(path.c_str());
    return ok;
}

TEST(IntelHex, AbsoluteAddressesGapsAndStart)
{
    FirmwareImage image;
    // Type 04 sets the upper address to 0x0800, the data records land at 0x08004000 and
    // 0x08004006, and type 05 gives the start address.
    ASSERT_TRUE(ReadHex(":020000040800F2\n"
                        ":0440000001020304B2\n"
                        ":02400600AABB53\n" // two bytes after a gap of two
                        ":04000005080041317D\n"
                        ":00000001FF\n",
                        image));
    EXPECT_EQ(image.loadAddress, 0x08004000u);
    EXPECT_EQ(image.startAddress, 0x08004131u);
    // The two unwritten bytes at 0x4004 and 0x4005 between the records are filled with 0xFF.
    EXPECT_EQ(image.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xAA, 0xBB}));
}

TEST(IntelHex, BadChecksumEmptyFileAndMissingFileFail)
{
    FirmwareImage image;
    // The data record's checksum is one off. A failed read leaves the image empty with load
    // address 0.
    EXPECT_FALSE(ReadHex(":020000040800F2\n:0440000001020304B3\n", image));
    EXPECT_TRUE(image.bytes.empty());
    EXPECT_EQ(image.loadAddress, 0u);
    EXPECT_FALSE(ReadHex("", image));
    // An end-of-file record alone gives no data and fails, as do a null stream and a record cut
    // short.
    EXPECT_FALSE(ReadHex(":00000001FF\n", image));
    EXPECT_FALSE(IntelHexRead(nullptr, image));
    EXPECT_FALSE(ReadHex(":02000004080", image));
}

} // namespace
