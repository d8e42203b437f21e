// The GSM 6.10 WAV export, checked by ffprobe, ffmpeg and sox.
#include <gtest/gtest.h>

#include <cmath>

#include "common/GsmState.h"
#include "common/LittleEndian.h"
#include "common/WavGsmExport.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

using namespace tooltest;

namespace {

class WavExport : public ::testing::Test
{
protected:
    std::string Path(const std::string& n) const { return (tree_.Root() / n).string(); }
    TempTree tree_;
};

// The signal-to-noise ratio is measured over the length of ref, with missing test samples counted
// as zero. The error is floored at 1 so that identical signals give a finite value.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test)
{
    double sig = 0, err = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const double t = i < test.size() ? test[i] : 0;
        sig += double(ref[i]) * ref[i];
        err += (ref[i] - t) * (ref[i] - t);
    }
    return 10.0 * std::log10(sig / std::max(err, 1.0));
}

// A voiced sound: five harmonics of a slightly wavering 180 Hz under a slow envelope.
std::vector<int16_t> VoiceLike(size_t n)
{
    std::vector<int16_t> s(n);
    const double pi = 3.14159265358979;
    for (size_t i = 0; i < n; ++i) {
        // The envelope runs from 0.2 to 1.0, and harmonic k has amplitude 1/k. The peak stays
        // under 6000*(1+1/2+1/3+1/4+1/5), about 13700, which fits in int16.
        const double t = static_cast<double>(i) / 8000.0, env = 0.6 + 0.4 * std::sin(2 * pi * 1.5 * t);
        double v = 0;
        for (int k = 1; k <= 5; ++k)
            v += std::sin(2 * pi * k * 180 * (1 + 0.02 * std::sin(2 * pi * 3 * t)) * t) / k;
        s[i] = static_cast<int16_t>(6000 * env * v);
    }
    return s;
}

} // namespace

TEST_F(WavExport, LayoutForOneBlockAndForNothing)
{
    auto pcm = TestSignal(320);
    ASSERT_TRUE(ExportWavGsm(pcm.size(), Path("one.wav"), pcm.data()));
    auto b = ReadBytes(Path("one.wav"));
    // One 320-sample block is 65 bytes after a 48-byte header. The RIFF size is 113-8=105, the fmt
    // chunk is 20 bytes, the format tag is 49, and the byte rate is 8000/320*65=1625. The block
    // align is 65, and 320 samples per block are stored at offset 38.
    ASSERT_EQ(b.size(), 48u + 65u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le::Get32(&b[4]), 105u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le::Get32(&b[16]), 20u);
    EXPECT_EQ(b[20] | (b[21] << 8), 49);
    EXPECT_EQ(le::Get32(&b[28]), 1625u);
    EXPECT_EQ(b[32] | (b[33] << 8), 65);
    EXPECT_EQ(b[38] | (b[39] << 8), 320);
    EXPECT_EQ(std::string(b.begin() + 40, b.begin() + 44), "data");
    EXPECT_EQ(le::Get32(&b[44]), 65u);

    // No samples gives a header-only file: RIFF size 40 and data size 0.
    ASSERT_TRUE(ExportWavGsm(0, Path("none.wav"), nullptr));
    b = ReadBytes(Path("none.wav"));
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(le::Get32(&b[4]), 40u);
    EXPECT_EQ(le::Get32(&b[44]), 0u);

    // A missing folder fails the export, and no folder is made for it.
    EXPECT_FALSE(ExportWavGsm(pcm.size(), Path("no/such/folder/x.wav"), pcm.data()));
    EXPECT_FALSE(std::filesystem::exists(Path("no")));
}

// The last partial block is padded with silence, not left as zero bytes (which decode to
// loud noise).
TEST_F(WavExport, PartialBlockDecodesToQuietTail)
{
    std::vector<int16_t> pcm(400, 0);
    std::vector<uint8_t> data;
    ASSERT_TRUE(ConvertToGsm610(pcm.data(), pcm.size(), data));
    // 400 samples round up to two blocks, 130 bytes. The second block holds 80 real samples and
    // 240 of padding.
    ASSERT_EQ(data.size(), 130u);
    GsmState dec(true);
    std::vector<int16_t> out(640);
    ASSERT_TRUE(dec.DecodeBlock(data.data(), out.data()));
    ASSERT_TRUE(dec.DecodeBlock(data.data() + 65, out.data() + 320));
    for (int16_t s : out)
        EXPECT_LT(std::abs(s), 64);
}

TEST_F(WavExport, OrdinaryToolsReadIt)
{
    if (!HaveTool("ffprobe") || !HaveTool("ffmpeg") || !HaveTool("sox"))
        GTEST_SKIP() << "ffmpeg or sox missing";
    // 24100 samples need (24100+319)/320 = 76 blocks, the last one partial.
    auto pcm = VoiceLike(8000 * 3 + 100);
    ASSERT_TRUE(ExportWavGsm(pcm.size(), Path("out.wav"), pcm.data()));
    std::string probe;
    ASSERT_EQ(RunTool("ffprobe -v error -show_streams " + Path("out.wav"), &probe), 0);
    EXPECT_NE(probe.find("codec_name=gsm_ms"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=8000"), std::string::npos) << probe;
    // This ffprobe shows the block alignment as its packets: 65 bytes of 320 samples each.
    std::string packets;
    ASSERT_EQ(
        RunTool("ffprobe -v error -show_entries packet=size,duration -of csv " + Path("out.wav"), &packets),
        0);
    EXPECT_EQ(packets.find("packet,320,65\n"), 0u) << packets;
    size_t lines = 0;
    // Each match is counted, and the search resumes one byte past it.
    for (size_t at = 0; (at = packets.find("packet,320,65\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, (pcm.size() + 319) / 320);

    ASSERT_EQ(RunTool("sox " + Path("out.wav") + " -t raw -e signed -b 16 " + Path("sox.raw")), 0);
    auto sox = ReadSamples(Path("sox.raw"));
    // The decoder returns whole blocks, so the padding makes the output at least as long as the
    // input.
    EXPECT_GE(sox.size(), pcm.size());
    EXPECT_GE(SnrDb(pcm, sox), 15.0);

    // ffmpeg's own decoder and libgsm's Microsoft-packing decoder agree bit for bit.
    ASSERT_EQ(RunTool("ffmpeg -nostdin -y -loglevel error -i " + Path("out.wav") +
                      " -f s16le -acodec pcm_s16le " + Path("ff.raw")),
              0);
    auto ff = ReadSamples(Path("ff.raw"));
    auto b = ReadBytes(Path("out.wav"));
    GsmState dec(true);
    // The header is skipped, and each 65-byte block is decoded into its 320-sample slot.
    std::vector<int16_t> ours((b.size() - 48) / 65 * 320);
    for (size_t i = 0; i * 65 + 48 < b.size(); ++i)
        dec.DecodeBlock(&b[48 + i * 65], &ours[i * 320]);
    // Our decoder must match both tools exactly, including the padded tail.
    EXPECT_TRUE(ours == ff);
    EXPECT_TRUE(ours == sox);
}
