// WAV conversion of recordings: exact layouts, what fails and leaves nothing, and the
// files read by ffprobe, sox and libsndfile.
#include "recorder/ConvertZyrToWav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/CodecIntelADPCM.h"
#include "common/LittleEndian.h"
#include "common/tests/support/ToolRun.h"
#include "recorder/tests/TransferSupport.h"

using namespace transfertest;
using namespace tooltest;
namespace fs = std::filesystem;

namespace {

// Each test writes into its own temporary tree, so names like "in.zyr" and "out.wav" can be reused
// from case to case and across tests without clashing.
class WavConversion : public ::testing::Test
{
protected:
    std::string P(const std::string& n) const { return (tree_.Root() / n).string(); }
    // Writes the content under the tree's root and returns the full path, so a case needs only one
    // call to get a source it can pass to ConvertZyrToWav.
    std::string Make(const std::string& name, const std::string& content)
    {
        TempTree::WriteAll(P(name), content);
        return P(name);
    }
    TempTree tree_;
};

// A-law bytes of a wavering tone, so that the coders have something real to code.
std::string ALawTone(size_t n)
{
    // The inner sine slowly bends the phase, so the pitch wanders around 0.07 radians per sample
    // (about 89 Hz at 8 kHz) instead of sitting still, and the amplitude of 9000 stays well inside
    // 16 bits.
    std::vector<int16_t> pcm(n);
    for (size_t i = 0; i < n; ++i)
        pcm[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07 + 0.5 * std::sin(i * 0.003)));
    std::string out;
    for (int16_t s : pcm) {
        // G.711 A-law by its definition.
        int v = s >> 3, sign = v >= 0 ? 0x80 : 0;
        if (v < 0)
            v = -v - 1;
        int seg = 0;
        // The segment is the number of doublings above 32; for example, v = 100 stops at seg 2
        // because 100 < 128, and its mantissa is (100 >> 2) & 15 = 9.
        while (seg < 7 && v >= (32 << seg))
            ++seg;
        const int mant = seg == 0 ? (v >> 1) & 15 : (v >> seg) & 15;
        // XOR with 0x55 flips the even bits, which is how A-law bytes are stored.
        out += static_cast<char>(((sign | (seg << 4) | mant)) ^ 0x55);
    }
    return out;
}

// Reads a 16-bit little-endian field, matching le::Get32 for the header's two-byte fields.
uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

std::string WithAudio(int format, const std::string& audio)
{
    // The recording is built with no audio and the given bytes are appended, so the header still
    // comes from Recording while the samples are chosen by the test.
    return Recording(format, 0) + audio;
}

} // namespace

TEST_F(WavConversion, LayoutsOfEachCodecAndTheFallback)
{
    // In each case, the WAV fields are worked out from the sample count and the codec's block
    // size. For example, GSM blocks hold 320 samples in 65 bytes, so 8000 / 320 × 65 = 1625 bytes
    // per second. IMA blocks hold 505 samples in 256 bytes, giving 4055 bytes per second with the
    // fraction dropped.
    struct Case
    {
        int format;
        size_t audioBytes;
        int codec;
        uint16_t tag;
        uint32_t dataLength; // exact
        uint32_t bytesPerSecond;
        uint16_t blockAlign, bits, samplesPerBlock;
    } cases[] = {
        // GSM recording of 10 frames: 1600 samples, five 65-byte blocks.
        {49, 330, 49, 49, 5 * 65, 1625, 65, 0, 320},
        // ... and as IMA ADPCM: four blocks of 505 (the last one padded).
        {49, 330, 17, 17, 4 * 256, 4055, 256, 4, 505},
        // The recording's own format does not choose the WAV's.
        {6, 3200, 49, 49, 10 * 65, 1625, 65, 0, 320},
        {7, 1010, 17, 17, 2 * 256, 4055, 256, 4, 505},
        {7, 1011, 17, 17, 3 * 256, 4055, 256, 4, 505},
    };
    for (const Case& c : cases) {
        const std::string src = Make("in.zyr", Recording(c.format, c.audioBytes));
        ASSERT_TRUE(ConvertZyrToWav(src, P("out.wav"), c.codec)) << c.format << "/" << c.codec;
        const auto b = ReadBytes(P("out.wav"));
        // The coded formats have a 48-byte header: the RIFF and WAVE tags, a 20-byte fmt chunk
        // that ends with a 2-byte extra size and samples per block, then the data tag and its
        // length. That is also why the RIFF size checked below is data + 40, which is 48 − 8.
        ASSERT_EQ(b.size(), 48u + c.dataLength) << c.format << "/" << c.codec;
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(le::Get32(&b[4]), c.dataLength + 40);
        EXPECT_EQ(le::Get32(&b[16]), 20u);
        EXPECT_EQ(Get16(&b[20]), c.tag);
        EXPECT_EQ(Get16(&b[22]), 1);
        EXPECT_EQ(le::Get32(&b[24]), 8000u);
        EXPECT_EQ(le::Get32(&b[28]), c.bytesPerSecond);
        EXPECT_EQ(Get16(&b[32]), c.blockAlign);
        EXPECT_EQ(Get16(&b[34]), c.bits);
        EXPECT_EQ(Get16(&b[36]), 2);
        EXPECT_EQ(Get16(&b[38]), c.samplesPerBlock);
        EXPECT_EQ(std::string(b.begin() + 40, b.begin() + 44), "data");
        EXPECT_EQ(le::Get32(&b[44]), c.dataLength);
        // The source is 1440 header bytes plus its audio, both before and after the conversion.
        EXPECT_EQ(ReadBytes(src).size(), 1440u + c.audioBytes); // the source is never changed
    }
}

TEST_F(WavConversion, OtherCodecGivesPlainSamples)
{
    const std::string src = Make("in.zyr", Recording(49, 330));
    ASSERT_TRUE(ConvertZyrToWav(src, P("out.wav"), 1));
    const auto b = ReadBytes(P("out.wav"));
    // Plain 16-bit PCM has the classic 44-byte header and a 16-byte fmt chunk. The 1600
    // GSM-decoded samples take 3200 bytes, and at 8000 samples per second that is 16000 bytes per
    // second.
    ASSERT_EQ(b.size(), 44u + 1600 * 2);
    EXPECT_EQ(le::Get32(&b[4]), 1600u * 2 + 36);
    EXPECT_EQ(le::Get32(&b[16]), 16u);
    EXPECT_EQ(Get16(&b[20]), 1);
    EXPECT_EQ(le::Get32(&b[28]), 16000u);
    EXPECT_EQ(Get16(&b[32]), 2);
    EXPECT_EQ(Get16(&b[34]), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le::Get32(&b[40]), 3200u);
}

TEST_F(WavConversion, FailuresWriteNothing)
{
    struct Case
    {
        const char* what;
        std::string content;
        std::string dest;
    } cases[] = {
        {"header only", Recording(49, 0), "out.wav"},
        {"unknown format", Recording(12, 3300), "out.wav"},
        {"less than one frame", Recording(49, 32), "out.wav"},
        {"not a recording", "RIFF....WAVE", "out.wav"},
        {"encrypted kind", std::string("\x05\0\0\0", 4) + std::string(2000, 'x'), "out.wav"},
        {"no such folder", Recording(49, 330), "no/such/out.wav"},
    };
    for (const Case& c : cases) {
        const std::string src = Make("in.zyr", c.content);
        EXPECT_FALSE(ConvertZyrToWav(src, P(c.dest), 49)) << c.what;
        EXPECT_FALSE(fs::exists(P(c.dest))) << c.what;
    }
    EXPECT_FALSE(ConvertZyrToWav(P("missing.zyr"), P("out.wav"), 49));
    // A failure must leave no half-written or temporary file beside the source, so the only entry
    // allowed in the root is in.zyr, plus folders such as the one TinyDisk may create.
    for (const auto& e : fs::directory_iterator(tree_.Root())) // no temporary file is left
        EXPECT_TRUE(e.is_directory() || e.path().filename() == "in.zyr") << e.path();
}

TEST_F(WavConversion, FullDiskFailsAndKeepsTheSource)
{
    TinyDisk disk(tree_ / "disk", "16k");
    if (!disk.Mounted())
        GTEST_SKIP() << "a tiny tmpfs needs root";
    // The 80000 samples need 159 IMA blocks (80000 / 505, rounded up), which is 40704 bytes of
    // data and far more than the 16 KB disk, so the write has to fail partway.
    const std::string content = Recording(6, 80000);
    const std::string src = Make("in.zyr", content);
    EXPECT_FALSE(ConvertZyrToWav(src, P("disk/out.wav"), 17));
    EXPECT_TRUE(fs::is_empty(tree_ / "disk"));
    EXPECT_EQ(TempTree::ReadAll(src), content);
}

TEST_F(WavConversion, ToolsReadBothCodecs)
{
    if (!HaveTool("ffprobe") || !HaveTool("sox") || !HaveTool("sndfile-convert"))
        GTEST_SKIP() << "ffprobe, sox or sndfile-convert missing";
    // 10 GSM-WAV blocks exactly, so that no padding enters the comparison with sox.
    const std::string src = Make("in.zyr", WithAudio(6, ALawTone(3200)));
    ASSERT_TRUE(ConvertZyrToWav(src, P("g.wav"), 49));
    ASSERT_TRUE(ConvertZyrToWav(src, P("i.wav"), 17));
    // ffprobe's packets are whole blocks: 65 bytes of 320 samples, 256 bytes of 505.
    struct Probe
    {
        const char* file;
        const char* codec;
        int blockBytes, blockSamples, blocks;
    } probes[] = {{"g.wav", "codec_name=gsm_ms", 65, 320, 10},
                  {"i.wav", "codec_name=adpcm_ima_wav", 256, 505, 7}};
    for (const Probe& p : probes) {
        std::string out, packets;
        ASSERT_EQ(RunTool("ffprobe -v error -show_streams " + P(p.file), &out), 0);
        EXPECT_NE(out.find(p.codec), std::string::npos) << out;
        EXPECT_NE(out.find("sample_rate=8000"), std::string::npos) << out;
        ASSERT_EQ(
            RunTool("ffprobe -v error -show_entries packet=duration,size -of csv " + P(p.file), &packets), 0);
        int blocks = 0, duration = 0, size = 0;
        // Each CSV line reads "packet,duration,size", and the loop stops at the first line that
        // does not match. A packet may hold several blocks, so its size must be a whole number of
        // blocks and its duration that many blocks' samples.
        for (const char* at = packets.c_str(); std::sscanf(at, "packet,%d,%d\n", &duration, &size) == 2;
             at = std::strchr(at, '\n') + 1) {
            EXPECT_EQ(size % p.blockBytes, 0) << packets;
            EXPECT_EQ(duration, size / p.blockBytes * p.blockSamples) << packets;
            blocks += size / p.blockBytes;
        }
        EXPECT_EQ(blocks, p.blocks) << packets;
    }

    // sox's GSM coder on the same samples writes the same data chunk.
    const auto samples = DecodeRecordingAudio(6, [&] {
        const auto b = ReadBytes(src);
        return std::vector<uint8_t>(b.begin() + 1440, b.end());
    }());
    WriteSamples(P("in.raw"), samples);
    ASSERT_EQ(RunTool("sox -t raw -r 8000 -e signed -b 16 -c 1 " + P("in.raw") + " -e gsm-full-rate " +
                      P("sox.wav")),
              0);
    const auto ours = ReadBytes(P("g.wav")), sox = ReadBytes(P("sox.wav"));
    const std::string soxText(sox.begin(), sox.end());
    const size_t data = soxText.find("data");
    ASSERT_NE(data, std::string::npos);
    // sox's data chunk starts 8 bytes after its tag; 650 bytes are the ten 65-byte blocks, which
    // start at byte 48 in our file.
    EXPECT_EQ(std::vector<uint8_t>(sox.begin() + data + 8, sox.begin() + data + 8 + 650),
              std::vector<uint8_t>(ours.begin() + 48, ours.end()));

    // IMA: sox and libsndfile give our decoder's 504 samples a block behind its first one.
    const auto ima = ReadBytes(P("i.wav"));
    std::vector<int16_t> expected;
    // Each 256-byte block starts with its first sample stored as-is, followed by 504 decoded
    // samples, which gives 505 per block and 3535 in all for the seven blocks.
    for (size_t at = 48; at + 256 <= ima.size(); at += 256) {
        int16_t block[504];
        CodecIntelADPCM::DecodeBlock(&ima[at], block);
        expected.push_back(static_cast<int16_t>(Get16(&ima[at])));
        expected.insert(expected.end(), block, block + 504);
    }
    ASSERT_EQ(RunTool("sox " + P("i.wav") + " -t raw -e signed -b 16 " + P("sox.raw")), 0);
    ASSERT_EQ(RunTool("sndfile-convert -pcm16 " + P("i.wav") + " " + P("snd.wav") + " >/dev/null"), 0);
    const auto snd = ReadBytes(P("snd.wav"));
    // sndfile-convert's PCM output is read as a plain 44-byte header followed by little-endian
    // samples.
    std::vector<int16_t> sndSamples((snd.size() - 44) / 2);
    for (size_t i = 0; i < sndSamples.size(); ++i)
        sndSamples[i] = static_cast<int16_t>(Get16(&snd[44 + 2 * i]));
    EXPECT_TRUE(ReadSamples(P("sox.raw")) == expected);
    EXPECT_TRUE(sndSamples == expected);
    // And the coding is faithful: the decoded tone stays close to what went in.
    double err = 0, sig = 0;
    // Only the 3200 input samples are compared, so the padding at the end of the last block is
    // left out.
    for (size_t i = 0; i < samples.size(); ++i) {
        err += std::pow(samples[i] - expected[i], 2);
        sig += std::pow(samples[i], 2);
    }
    // A signal-to-noise ratio above 20 dB means the coding error carries less than a hundredth of
    // the tone's energy.
    EXPECT_GT(10 * std::log10(sig / err), 20.0);
}
