// The legacy header on streams: the recorder's version-4 writes, every version's reads,
// the duration estimate and the start-time correction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/LittleEndian.h"
#include "common/QVRecordFileHdr.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

using namespace tooltest;

namespace {

// WriteFile builds a legacy file from a few header fields plus filler audio; ReadFile runs the
// header's Read on it and returns the result.
class LegacyHdr : public ::testing::Test
{
protected:
    std::string Path(const std::string& name) const { return tree_.Root().string() + "/" + name; }
    void WriteFile(const std::string& name, int32_t version, int32_t size, int32_t format, int32_t duration,
                   size_t audioBytes, const char* source = "Ostrelix")
    {
        LegacyHeader h;
        h.version = version;
        h.headerSize = size;
        h.format = format;
        h.duration = duration;
        LegacyHeader::SetText(h.sourceName, source);
        LegacyHeader::SetText(h.callerId, "<5551234");
        auto bytes = h.Serialize();
        std::vector<uint8_t> file(bytes.begin(), bytes.end());
        // A version-1 file is cut to that version's size; any other is padded to at least 1440
        // bytes or its stated header size, so with size 2000 the audio starts at 2000.
        file.resize(version == 1 ? LegacyHeader::kSizeV1 : std::max<size_t>(1440, static_cast<size_t>(size)));
        file.resize(file.size() + audioBytes, 0xD5);
        WriteBytes(Path(name), file.data(), file.size());
    }
    int ReadFile(const std::string& name, CQVRecordFileHdr& h, const std::string& key = {})
    {
        FILE* f = std::fopen(Path(name).c_str(), "rb");
        int r = h.Read(f, key);
        // The stream is closed only if it opened; Read's result is returned either way.
        if (f)
            std::fclose(f);
        return r;
    }
    TempTree tree_;
};

} // namespace

TEST_F(LegacyHdr, RecorderWritesVersion4ThatReadsBack)
{
    CQVRecordFileHdr w;
    // A new header starts as version 4, with format and call type -1 and source "Unknown".
    EXPECT_EQ(w.hdr.version, 4);
    EXPECT_EQ(w.hdr.format, -1);
    EXPECT_EQ(w.hdr.callType, -1);
    EXPECT_EQ(LegacyHeader::Text(w.hdr.sourceName), "Unknown");
    w.hdr.format = 49;
    w.hdr.duration = 12;
    w.hdr.startTime = 1700000000;
    w.hdr.ringTime = 7;
    LegacyHeader::SetText(w.hdr.callerId, ">José");
    LegacyHeader::SetText(w.hdr.terminalId, "alice");
    FILE* f = std::fopen(Path("rec.zyr").c_str(), "w+b");
    ASSERT_EQ(w.Write(f), 1);
    std::vector<uint8_t> audio(330, 0xD3);
    std::fwrite(audio.data(), 1, audio.size(), f);
    std::fclose(f);
    auto bytes = ReadBytes(Path("rec.zyr"));
    // The 1440-byte header is written first and the audio follows it.
    ASSERT_EQ(bytes.size(), 1440u + 330u);
    // Fields are 32-bit little-endian: version at 0, header size at 4, format at 8, start time at
    // 1168 and ring time at 1432.
    EXPECT_EQ(le::GetI32(&bytes[0]), 4);
    EXPECT_EQ(le::GetI32(&bytes[4]), 1440);
    EXPECT_EQ(le::GetI32(&bytes[8]), 49);
    EXPECT_EQ(le::GetI32(&bytes[1168]), 1700000000);
    EXPECT_EQ(le::GetI32(&bytes[1432]), 7);

    CQVRecordFileHdr r;
    EXPECT_EQ(ReadFile("rec.zyr", r), 1440);
    EXPECT_EQ(LegacyHeader::Text(r.hdr.callerId), ">José");
    EXPECT_EQ(LegacyHeader::Text(r.hdr.terminalId), "alice");
    EXPECT_EQ(r.hdr.duration, 12);
    // Save rewrites only the header and leaves the audio behind it.
    r.hdr.duration = 99;
    EXPECT_TRUE(r.Save(Path("rec.zyr")));
    auto after = ReadBytes(Path("rec.zyr"));
    EXPECT_EQ(after.size(), bytes.size());
    // The duration is stored at offset 1172.
    EXPECT_EQ(le::GetI32(&after[1172]), 99);
    EXPECT_TRUE(std::equal(after.begin() + 1440, after.end(), audio.begin()));
}

TEST_F(LegacyHdr, VersionsSizesAndEstimates)
{
    struct Case
    {
        int32_t version, size, format, duration;
        size_t audio;
        int expectRead;
        int32_t expectDuration;
    } cases[] = {
        {4, 1440, 49, 0, 33000, 1440, 20}, // 1000 GSM frames
        {4, 1440, 6, 0, 80000, 1440, 10},
        {4, 1440, 17, 0, 256 * 100, 1440, 6},
        {4, 1440, -1, 0, 80000, 1440, 0},
        {4, 2000, 6, 0, 16000, 2000, 2}, // the stored size is where the audio begins
        {3, 1440, 6, 0, 80000, 1440, 0}, // only version 4 estimates
        {2, 1000, 6, 5, 0, 1440, 5},
        {1, 1176, 6, 3, 100, 1176, 3},
    };
    // Each case overwrites the same file and reads it into a fresh header; only version 4 with a
    // known format replaces the duration with an estimate from the audio length, for example 80000
    // bytes of format 6 giving 10.
    for (const auto& c : cases) {
        WriteFile("v.zyr", c.version, c.size, c.format, c.duration, c.audio);
        CQVRecordFileHdr h;
        EXPECT_EQ(ReadFile("v.zyr", h), c.expectRead) << c.version << "/" << c.size;
        EXPECT_EQ(h.hdr.duration, c.expectDuration) << c.version << "/" << c.format;
        // A version-1 read reports "n/a" as the source instead of the name written.
        if (c.version == 1) {
            EXPECT_EQ(LegacyHeader::Text(h.hdr.sourceName), "n/a");
        }
    }
}

TEST_F(LegacyHdr, BadInputsGiveResultsNotCrashes)
{
    WriteFile("v9.zyr", 9, 1440, 6, 0, 10);
    CQVRecordFileHdr h;
    // An unknown version gives -1.
    EXPECT_EQ(ReadFile("v9.zyr", h), -1);
    WriteBytes(Path("short.zyr"), "\x04\x00", 2);
    // A two-byte file gives 0 and error texts in the caller id and comment.
    EXPECT_EQ(ReadFile("short.zyr", h), 0);
    EXPECT_EQ(LegacyHeader::Text(h.hdr.callerId), "ERROR!");
    EXPECT_EQ(LegacyHeader::Text(h.hdr.comment), "Disk or network error occured while reading file!");
    // A text field without its zero byte is read only to the end of the field.
    LegacyHeader full;
    // All 128 bytes of the caller id are 'x', with no zero byte.
    std::memset(full.callerId, 'x', sizeof full.callerId);
    auto b = full.Serialize();
    WriteBytes(Path("full.zyr"), b.data(), b.size());
    EXPECT_EQ(ReadFile("full.zyr", h), 1440);
    EXPECT_EQ(LegacyHeader::Text(h.hdr.callerId), std::string(128, 'x'));
}

TEST_F(LegacyHdr, VersionTwoIsWrittenBackAsFour)
{
    WriteFile("v2.zyr", 2, 1440, 6, 4, 100);
    CQVRecordFileHdr h;
    ASSERT_EQ(ReadFile("v2.zyr", h), 1440);
    // Saving a version-2 header writes version 4, and the file keeps its length of 1440 plus 100
    // bytes of audio.
    ASSERT_TRUE(h.Save(Path("v2.zyr")));
    auto bytes = ReadBytes(Path("v2.zyr"));
    EXPECT_EQ(le::GetI32(&bytes[0]), 4);
    EXPECT_EQ(bytes.size(), 1540u);
}

TEST_F(LegacyHdr, LoadKeepsItsFirstResult)
{
    CQVRecordFileHdr missing;
    EXPECT_EQ(missing.Load(Path("none.zyr"), {}), 0);
    EXPECT_EQ(LegacyHeader::Text(missing.hdr.sourceName), "Load failed");
    EXPECT_EQ(missing.Load(Path("none.zyr"), {}), 0); // a failed load stays failed
    EXPECT_EQ(missing.Load("", {}), 0);

    WriteFile("ok.zyr", 4, 1440, 6, 3, 10);
    CQVRecordFileHdr ok;
    EXPECT_EQ(ok.Load(Path("ok.zyr"), {}), 1440);
    // With the file gone, Load still gives the first result instead of reading again.
    std::remove(Path("ok.zyr").c_str());
    EXPECT_EQ(ok.Load(Path("ok.zyr"), {}), 1440);
}

TEST_F(LegacyHdr, StartTimeCorrectionOnlyForThreeSources)
{
    // 1000000 seconds falls in January, when this zone is 5 hours behind UTC, so a corrected start
    // time is 18000 seconds later; the source match is case-sensitive.
    setenv("TZ", "EST5EDT", 1);
    for (auto [source, shift] :
         {std::pair{"Ostrelix", 18000}, {"QRMX", 18000}, {"TJwMX", 18000}, {"ostrelix", 0}, {"Unknown", 0}}) {
        CQVRecordFileHdr h;
        h.hdr.startTime = 1000000;
        LegacyHeader::SetText(h.hdr.sourceName, source);
        EXPECT_EQ(h.CorrectedStartTime(), 1000000 + shift) << source;
    }
    unsetenv("TZ");
    // tzset after unsetenv puts the process back on its usual local time for later tests.
    tzset();
}

TEST_F(LegacyHdr, Version5FromIndependentWriterIsReadOnly)
{
    if (!HaveTool("python3") || !HaveTool("openssl"))
        GTEST_SKIP() << "python3 or openssl missing";
    std::vector<uint8_t> audio(1000, 0x55);
    WriteBytes(Path("audio.bin"), audio.data(), audio.size());
    const std::string tool = std::string(ZYR_SOURCE_DIR) + "/common/tests/tools/legacy_fixture.py";
    // The script writes a version-5 file with these fields and the audio, encrypted under "secret"
    // with key selector 1.
    ASSERT_EQ(RunTool("python3 " + tool + " 5 " + Path("v5.zyr") +
                      " '{\"format\": 6, \"caller_id\": \"<2125551234\", \"duration\": 8}' " +
                      Path("audio.bin") + " secret 1"),
              0);
    // The key text is the first 24 characters of the key made from the same secret.
    const std::string keyText = CQVAESCipher().MakeKey("secret").substr(0, 24);
    CQVRecordFileHdr wrong, right;
    // The wrong key reads nothing and gives 0.
    EXPECT_EQ(ReadFile("v5.zyr", wrong, CQVAESCipher().MakeKey("other").substr(0, 24)), 0);
    EXPECT_EQ(ReadFile("v5.zyr", right, keyText), 1440);
    EXPECT_TRUE(right.IsEncrypted());
    EXPECT_EQ(right.KeySelector(), 1);
    EXPECT_EQ(LegacyHeader::Text(right.hdr.callerId), "<2125551234");
    EXPECT_EQ(right.hdr.duration, 8);
    const auto before = ReadBytes(Path("v5.zyr"));
    // Save refuses a version-5 file and leaves its bytes exactly as they were.
    EXPECT_FALSE(right.Save(Path("v5.zyr")));
    EXPECT_TRUE(ReadBytes(Path("v5.zyr")) == before);
}
