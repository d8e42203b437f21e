// The four codings against their standards and against independent decoders: python's
// audioop for G.711, ffmpeg's own GSM and IMA ADPCM decoders, sox's GSM encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <random>

#include "common/CodecALaw.h"
#include "common/CodecGSM610.h"
#include "common/CodecIntelADPCM.h"
#include "common/CodecMuLaw.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

using namespace tooltest;

namespace {

// Every 16-bit sample value once, ascending, so index i holds i - 32768 and the vector has 65536
// entries.
std::vector<int16_t> AllSamples()
{
    std::vector<int16_t> s(65536);
    std::iota(s.begin(), s.end(), static_cast<int16_t>(-32768));
    return s;
}

// The codec takes n and m as the sizes on offer and sets them to the counts consumed and written,
// so the result is cut to m; a failing call marks the test failed but still returns what was
// written.
std::vector<uint8_t> EncodeAll(Codec& codec, const std::vector<int16_t>& in)
{
    std::vector<uint8_t> out(in.size());
    size_t n = in.size(), m = out.size();
    EXPECT_TRUE(codec.Encode(n, in.data(), m, out.data()));
    out.resize(m);
    return out;
}

// perByte is how many samples one coded byte may yield (1 for G.711, 2 for IMA, 160 as callers
// pass for GSM); the 1024 spare slots keep whole-block decoders from running short.
std::vector<int16_t> DecodeAll(Codec& codec, const std::vector<uint8_t>& in, size_t perByte = 1)
{
    std::vector<int16_t> out(in.size() * perByte + 1024);
    size_t n = in.size(), m = out.size();
    EXPECT_TRUE(codec.Decode(n, in.data(), m, out.data()));
    out.resize(m);
    return out;
}

// Gives each case a temporary tree with a codec/ folder where Path places scripts, tool inputs and
// tool outputs.
class CodecTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = tree_.Root().string() + "/codec/";
        std::filesystem::create_directories(dir_);
    }
    // False, with the case marked skipped, when the tool is missing; the case must return
    // then: a skip only leaves the function it is written in.
    [[nodiscard]] static bool NeedTool(const char* name)
    {
        if (HaveTool(name))
            return true;
        // GTEST_SKIP expands to a return statement, which a bool function cannot hold; the void
        // lambda gives it one, and the skip still marks the running test.
        [name] { GTEST_SKIP() << name << " is not installed"; }();
        return false;
    }
    std::string Path(const std::string& name) const { return dir_ + name; }
    TempTree tree_;
    std::string dir_;
};

} // namespace

// The block figures are the ones the count tests below depend on: 33 GSM bytes give 160 samples
// and 256 IMA bytes give 504.
TEST(CodecConstants, NamesTagsAndBlocks)
{
    CodecALaw a;
    CodecMuLaw u;
    CodecGSM610 g;
    CodecIntelADPCM i;
    EXPECT_STREQ(a.GetName(), "PCMA/8000");
    EXPECT_STREQ(u.GetName(), "PCMU/8000");
    EXPECT_STREQ(g.GetName(), "GSM.610");
    EXPECT_STREQ(i.GetName(), "IMAADPCI");
    EXPECT_EQ(a.GetPayloadType(), 8);
    EXPECT_EQ(u.GetPayloadType(), 0);
    EXPECT_EQ(g.GetPayloadType(), 255);
    EXPECT_EQ(g.GetBlockSize(), 33u);
    EXPECT_EQ(g.GetSamplesPerBlock(), 160u);
    EXPECT_EQ(i.GetBlockSize(), 256u);
    EXPECT_EQ(i.GetSamplesPerBlock(), 504u);
}

// The encode lines show A-law coding zero as 0xD5, which decodes to 8 rather than 0, while mu-law
// codes zero as 0xFF and decodes it back to exactly 0.
TEST(CodecG711, EdgeValuesOfBothLaws)
{
    CodecALaw a;
    CodecMuLaw u;
    EXPECT_EQ(DecodeAll(a, {0xD5, 0x2A}), (std::vector<int16_t>{8, -32256}));
    EXPECT_EQ(DecodeAll(u, {0xFF, 0x00}), (std::vector<int16_t>{0, -32124}));
    EXPECT_EQ(EncodeAll(a, {-32768, 0, 32767}), (std::vector<uint8_t>{0x2A, 0xD5, 0xAA}));
    EXPECT_EQ(EncodeAll(u, {0, 32767, -32768}), (std::vector<uint8_t>{0xFF, 0x80, 0x00}));
}

// The block forms (the wide path where the machine has it, the tables for the rest) give
// what the single-sample forms give, for every value, from any start and at any length.
TEST(CodecG711, BlockFormsEqualTheSingleSampleForms)
{
    const std::vector<int16_t> all = AllSamples();
    std::vector<uint8_t> codes(all.size() + 40);
    // Offsets 0 to 2 move the source off its natural alignment and change the length's remainder,
    // so a wide path meets unaligned loads and each tail length.
    for (int start = 0; start < 3; ++start) {
        LinearToALaw(all.data() + start, codes.data(), static_cast<int>(all.size()) - start);
        for (size_t i = start; i < all.size(); ++i)
            ASSERT_EQ(codes[i - start], LinearToALaw(all[i])) << "sample " << all[i] << " from " << start;
    }
    // 768 codes in three runs of 256: 7 is odd, so i * 7 visits every byte value once per run, and
    // i / 256 shifts the later runs, e.g. i = 256 gives 1793, stored as 1.
    std::vector<uint8_t> every(256 * 3);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<uint8_t>(i * 7 + i / 256);
    std::vector<int16_t> decoded(every.size() + 16, 0x7777);
    // Lengths on and around 16 and 256 reach each tail of a wide loop; 0 must write nothing, and
    // 767 from start 1 reads up to the last code.
    for (int length : {0, 1, 15, 16, 17, 33, 255, 256, 767}) {
        for (int start = 0; start < 2; ++start) {
            std::fill(decoded.begin(), decoded.end(), 0x7777);
            ALawToLinear(every.data() + start, decoded.data(), length);
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(decoded[size_t(i)], ALawToLinear(every[size_t(start + i)]))
                    << "code " << int(every[size_t(start + i)]);
            // The sentinel left just past the length shows the decoder wrote nothing beyond what
            // it was asked for.
            EXPECT_EQ(decoded[size_t(length)], 0x7777) << "written past " << length;
        }
    }
    // i = 0 gives -32768 and i = 39 gives 31075, spreading 40 samples over the range.
    std::vector<int16_t> samples(40);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 1637 - 32768);
    for (int length : {1, 15, 16, 17, 31, 32, 33}) {
        // 0x11 in the byte past each length is the overrun sentinel.
        std::fill(codes.begin(), codes.end(), 0x11);
        LinearToALaw(samples.data(), codes.data(), length);
        for (int i = 0; i < length; ++i)
            ASSERT_EQ(codes[size_t(i)], LinearToALaw(samples[size_t(i)])) << i;
        EXPECT_EQ(codes[size_t(length)], 0x11) << "written past " << length;
    }
}

// With 10 codes on offer but room for 4 samples, both counts come back as 4: only what fits is
// consumed.
TEST(CodecG711, CountsAreTheSmallerOfBoth)
{
    CodecALaw a;
    std::vector<uint8_t> in(10, 0xD5);
    std::vector<int16_t> out(4);
    size_t n = in.size(), m = out.size();
    EXPECT_TRUE(a.Decode(n, in.data(), m, out.data()));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(m, 4u);
}

// 0xAA and 0x2A are what the edge test encodes from 32767 and -32768, so decoding them to exactly
// 1.0 and -1.0 shows the float scale reaches both ends; inputs of ±5 clamp to those same codes.
TEST(CodecG711, FloatFormsReachFullScaleAndClamp)
{
    CodecALaw a;
    CodecMuLaw u;
    uint8_t codes[2] = {0xAA, 0x2A};
    float f[2];
    size_t n = 2, m = 2;
    ASSERT_TRUE(a.DecodeFloat(n, codes, m, f));
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_FLOAT_EQ(f[1], -1.0f);
    float in[4] = {5.0f, -5.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
    uint8_t out[4];
    n = m = 4;
    ASSERT_TRUE(a.EncodeFloat(n, in, m, out));
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0x2A);
    EXPECT_EQ(out[2], 0xD5);
    // The NaN went to A-law only and its code is not checked; mu-law gets the first three values.
    n = m = 3;
    ASSERT_TRUE(u.EncodeFloat(n, in, m, out));
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0xFF);
}

// The script writes A-law then mu-law codes for all 65536 samples, then the 256 A-law and 256
// mu-law decodings as 16-bit little-endian values, placing the decodings at 131072 and 131584.
TEST_F(CodecTools, G711AgreesWithPythonAudioopOnEveryValue)
{
    if (!NeedTool("python3"))
        return;
    const std::string script = "import sys,warnings; warnings.simplefilter('ignore'); import audioop,struct\n"
                               "pcm=b''.join(struct.pack('<h',v) for v in range(-32768,32768))\n"
                               "codes=bytes(range(256))\n"
                               "open(sys.argv[1],'wb').write(audioop.lin2alaw(pcm,2)+audioop.lin2ulaw(pcm,2)"
                               "+audioop.alaw2lin(codes,2)+audioop.ulaw2lin(codes,2))\n";
    WriteBytes(Path("g711.py"), script.data(), script.size());
    ASSERT_EQ(RunTool("python3 " + Path("g711.py") + " " + Path("g711.out")), 0);
    auto ref = ReadBytes(Path("g711.out"));
    ASSERT_EQ(ref.size(), 65536u * 2 + 512u * 2);

    CodecALaw a;
    CodecMuLaw u;
    auto all = AllSamples();
    // == inside EXPECT_TRUE reports a mismatch as one line instead of printing both 65536-byte
    // vectors.
    EXPECT_TRUE(EncodeAll(a, all) == std::vector<uint8_t>(ref.begin(), ref.begin() + 65536));
    EXPECT_TRUE(EncodeAll(u, all) == std::vector<uint8_t>(ref.begin() + 65536, ref.begin() + 131072));
    std::vector<uint8_t> codes(256);
    std::iota(codes.begin(), codes.end(), 0);
    auto decA = DecodeAll(a, codes), decU = DecodeAll(u, codes);
    for (int c = 0; c < 256; ++c) {
        const uint8_t* p = ref.data() + 131072 + 2 * c;
        EXPECT_EQ(decA[c], static_cast<int16_t>(p[0] | (p[1] << 8))) << "A-law code " << c;
        p += 512;
        EXPECT_EQ(decU[c], static_cast<int16_t>(p[0] | (p[1] << 8))) << "mu-law code " << c;
    }
}

// 320 samples make two frames, 66 of the 70 bytes on offer; on decode the 4 trailing bytes are no
// whole frame and stay unconsumed, and room for 160 samples admits only one frame.
TEST(CodecGsm, CountsFollowWholeFrames)
{
    CodecGSM610 g;
    auto pcm = TestSignal(320);
    std::vector<uint8_t> frames(70, 0);
    size_t n = 320, m = 70;
    ASSERT_TRUE(g.Encode(n, pcm.data(), m, frames.data()));
    EXPECT_EQ(n, 320u);
    EXPECT_EQ(m, 66u);

    std::vector<int16_t> out(320);
    n = 70, m = 320;
    ASSERT_TRUE(g.Decode(n, frames.data(), m, out.data()));
    EXPECT_EQ(n, 66u);
    EXPECT_EQ(m, 320u);
    n = 70, m = 160;
    ASSERT_TRUE(g.Decode(n, frames.data(), m, out.data()));
    EXPECT_EQ(n, 33u);
    EXPECT_EQ(m, 160u);
    // A capacity that is not a whole frame never gets a partial one written.
    std::vector<int16_t> guard(200, 0x5A5A);
    n = 66, m = 200;
    ASSERT_TRUE(g.Decode(n, frames.data(), m, guard.data()));
    EXPECT_EQ(m, 160u);
    EXPECT_EQ(guard[160], 0x5A5A);
    float f[160];
    n = 33, m = 160;
    EXPECT_FALSE(g.DecodeFloat(n, frames.data(), m, f));
}

// sox codes 3 s of test signal (24000 samples, 150 frames), which both decoders then read.
TEST_F(CodecTools, GsmDecodingOfSoxStreamEqualsFfmpeg)
{
    if (!NeedTool("sox") || !NeedTool("ffmpeg"))
        return;
    auto pcm = TestSignal(8000 * 3);
    WriteSamples(Path("in.raw"), pcm);
    ASSERT_EQ(
        RunTool("sox -t raw -r 8000 -e signed -b 16 -c 1 " + Path("in.raw") + " -t gsm " + Path("in.gsm")),
        0);
    auto gsm = ReadBytes(Path("in.gsm"));
    ASSERT_EQ(gsm.size() % 33, 0u);
    ASSERT_GT(gsm.size(), 33u * 100);

    // A frame with a wrong signature is skipped; ffmpeg gets the stream without it.
    auto damaged = gsm;
    // Offset 33 * 7 = 231 is the first byte of the eighth frame.
    damaged[33 * 7] = 0x00;
    auto without = gsm;
    without.erase(without.begin() + 33 * 7, without.begin() + 33 * 8);
    WriteBytes(Path("full.gsm"), gsm.data(), gsm.size());
    WriteBytes(Path("without.gsm"), without.data(), without.size());
    for (const char* name : {"full", "without"}) {
        std::string cmd = std::string("ffmpeg -nostdin -y -loglevel error -f gsm -i ") + Path(name) + ".gsm" +
                          " -f s16le -acodec pcm_s16le " + Path(name) + ".raw";
        ASSERT_EQ(RunTool(cmd), 0) << cmd;
    }
    // Two codec objects, since a GSM decoder carries state from frame to frame and each stream
    // must start fresh.
    CodecGSM610 plain, skipping;
    auto ours = DecodeAll(plain, gsm, 160);
    auto oursDamaged = DecodeAll(skipping, damaged, 160);
    // Though DecodeAll offers 160 samples per byte, the cut result holds exactly 160 per 33-byte
    // frame, and the damaged stream yields one frame fewer.
    EXPECT_EQ(ours.size(), gsm.size() / 33 * 160);
    EXPECT_EQ(oursDamaged.size(), ours.size() - 160);
    EXPECT_TRUE(ours == ReadSamples(Path("full.raw")));
    EXPECT_TRUE(oursDamaged == ReadSamples(Path("without.raw")));
}

namespace {

// Bytes 0 and 1, the initial predictor, stay random; byte 2, the step index, is kept in 0 to 88,
// the range of the IMA step table, and byte 3 is zeroed.
std::vector<uint8_t> RandomImaBlocks(size_t blocks, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(blocks * 256);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < blocks; ++i) {
        data[i * 256 + 2] = static_cast<uint8_t>(rng() % 89);
        data[i * 256 + 3] = 0;
    }
    return data;
}

} // namespace

// 600 bytes hold two whole blocks, so 512 are consumed and 1008 samples written; room for 500 is
// less than one block's 504, so the call fails and leaves both counts as given.
TEST(CodecIma, CountsAndCapacity)
{
    CodecIntelADPCM ima;
    auto data = RandomImaBlocks(3, 5);
    std::vector<int16_t> out(2000);
    size_t n = 600, m = 2000;
    ASSERT_TRUE(ima.Decode(n, data.data(), m, out.data()));
    EXPECT_EQ(n, 512u);
    EXPECT_EQ(m, 1008u);
    n = 600, m = 500;
    EXPECT_FALSE(ima.Decode(n, data.data(), m, out.data()));
    EXPECT_EQ(n, 600u);
    EXPECT_EQ(m, 500u);
    uint8_t enc[10];
    n = 10, m = 10;
    EXPECT_FALSE(ima.Encode(n, out.data(), m, enc));
}

// Each index lies outside 0 to 88; decoding must still accept the block and fill all 504 samples.
TEST(CodecIma, DamagedStepIndexStaysInsideTheTable)
{
    CodecIntelADPCM ima;
    for (int index : {-128, -1, 89, 127}) {
        std::vector<uint8_t> block(256, 0x77);
        block[2] = static_cast<uint8_t>(index);
        std::vector<int16_t> out(504);
        size_t n = 256, m = 504;
        ASSERT_TRUE(ima.Decode(n, block.data(), m, out.data()));
        EXPECT_EQ(m, 504u);
    }
}

// Each float sample must equal the integer decode of the same block times one fixed factor.
TEST(CodecIma, FloatFormIsScaledDecode)
{
    CodecIntelADPCM ima;
    auto data = RandomImaBlocks(1, 9);
    std::vector<int16_t> pcm(504);
    std::vector<float> f(504);
    size_t n = 256, m = 504;
    ASSERT_TRUE(ima.Decode(n, data.data(), m, pcm.data()));
    n = 256, m = 504;
    ASSERT_TRUE(ima.DecodeFloat(n, data.data(), m, f.data()));
    for (size_t i = 0; i < 504; ++i)
        EXPECT_FLOAT_EQ(f[i], pcm[i] * 3.073518382734619e-05f);
}

// python's audioop decodes IMA ADPCM by the same bitwise rule, high nibble first.
TEST_F(CodecTools, ImaAdpcmEqualsPythonAudioopBlockByBlock)
{
    // Each block starts from its own predictor and index, and the 252 bytes after the header are
    // decoded; swapping each byte's nibbles makes audioop take the low nibble first, as the block
    // stores it.
    if (!NeedTool("python3"))
        return;
    const size_t blocks = 40;
    auto data = RandomImaBlocks(blocks, 77);
    WriteBytes(Path("ima.bin"), data.data(), data.size());
    const std::string script = "import sys,warnings; warnings.simplefilter('ignore'); import audioop,struct\n"
                               "d=open(sys.argv[1],'rb').read(); out=b''\n"
                               "for b in range(len(d)//256):\n"
                               "  blk=d[b*256:(b+1)*256]; pred=struct.unpack('<h',blk[0:2])[0]; idx=blk[2]\n"
                               "  codes=bytes(((x&15)<<4)|(x>>4) for x in blk[4:])\n"
                               "  out+=audioop.adpcm2lin(codes,2,(pred,idx))[0]\n"
                               "open(sys.argv[2],'wb').write(out)\n";
    WriteBytes(Path("ima.py"), script.data(), script.size());
    ASSERT_EQ(RunTool("python3 " + Path("ima.py") + " " + Path("ima.bin") + " " + Path("ima.raw")), 0);
    CodecIntelADPCM ima;
    // 40 blocks give 20480 slots plus spare for the 20160 samples expected.
    EXPECT_TRUE(DecodeAll(ima, data, 2) == ReadSamples(Path("ima.raw")));
}

namespace {

// Signal energy over error energy in decibels across the common length, e.g. an error of 1/1000
// the signal's energy gives 30 dB; identical data gives 200 instead of dividing by zero.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& test)
{
    double sig = 0, err = 0;
    for (size_t i = 0; i < ref.size() && i < test.size(); ++i) {
        sig += double(ref[i]) * ref[i];
        err += double(ref[i] - test[i]) * (ref[i] - test[i]);
    }
    return err == 0 ? 200.0 : 10.0 * std::log10(sig / err);
}

} // namespace

// ffmpeg's adpcm_ima_wav computes each step difference with a multiply, which rounds a
// little differently from the bitwise IMA rule, and gives each block's initial predictor
// as a sample of its own (505 a block); the two must still agree closely.
TEST_F(CodecTools, ImaAdpcmTracksFfmpegDecodingOfFfmpegEncodedStream)
{
    if (!NeedTool("ffmpeg"))
        return;
    WriteSamples(Path("src.raw"), TestSignal(8000 * 2));
    ASSERT_EQ(RunTool("ffmpeg -nostdin -y -loglevel error -f s16le -ar 8000 -ac 1 -i " + Path("src.raw") +
                      " -c:a adpcm_ima_wav -block_size 256 " + Path("ima.wav")),
              0);
    ASSERT_EQ(RunTool("ffmpeg -nostdin -y -loglevel error -i " + Path("ima.wav") +
                      " -f s16le -acodec pcm_s16le " + Path("ref.raw")),
              0);
    auto wav = ReadBytes(Path("ima.wav"));
    // Walks the chunks after the 12-byte RIFF heading: each has a 4-byte id and a little-endian
    // length, and an odd length is followed by a pad byte.
    size_t pos = 12;
    std::vector<uint8_t> data;
    while (pos + 8 <= wav.size()) {
        uint32_t len =
            wav[pos + 4] | (wav[pos + 5] << 8) | (wav[pos + 6] << 16) | (uint32_t(wav[pos + 7]) << 24);
        // A data chunk whose length claims more than the file holds is cut at the file's end.
        if (std::equal(wav.begin() + pos, wav.begin() + pos + 4, "data"))
            data.assign(wav.begin() + pos + 8,
                        wav.begin() + pos + 8 + std::min<size_t>(len, wav.size() - pos - 8));
        pos += 8 + len + (len & 1);
    }
    const size_t blocks = data.size() / 256;
    ASSERT_GT(blocks, 10u);
    auto ref = ReadSamples(Path("ref.raw"));
    ASSERT_GE(ref.size(), blocks * 505);
    // Dropping sample 0 of each 505 leaves runs of 504 aligned with ours block for block.
    std::vector<int16_t> refLessPredictor;
    for (size_t b = 0; b < blocks; ++b)
        refLessPredictor.insert(refLessPredictor.end(), ref.begin() + b * 505 + 1,
                                ref.begin() + (b + 1) * 505);
    CodecIntelADPCM ima;
    auto ours = DecodeAll(ima, data, 2);
    ASSERT_EQ(ours.size(), blocks * 504);
    // 35 dB means the error energy stays below about 1/3162 of the signal's.
    EXPECT_GT(SnrDb(refLessPredictor, ours), 35.0);
}
