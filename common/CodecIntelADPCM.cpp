/*
 * Decodes mono IMA ADPCM blocks and encodes whole sample buffers into them for WAV data. Each
 * block is a 4-byte header holding the starting predictor and step index, then two 4-bit codes per
 * byte, low nibble first. One ImaChannel carries predictor and step index through a block, and
 * EncodeSample moves it exactly as Next will when decoding. Decode and DecodeFloat take whole
 * blocks only.
 */
#include "common/CodecIntelADPCM.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<int, 89> kStepTable{
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the three magnitude bits; the sign bit does not change the adaptation.
constexpr std::array<int, 8> kIndexTable{-1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel
{
    int predictor;
    int index;

    // The step is read before the index adapts. Example: index 0 (step 7) and code 4 give diff 0 +
    // 7 = 7, so the predictor rises by 7 and the index becomes 2.
    int16_t Next(int code)
    {
        const int step = kStepTable[static_cast<size_t>(index)];
        index = std::clamp(index + kIndexTable[static_cast<size_t>(code & 7)], 0, 88);
        int diff = step >> 3;
        if (code & 4)
            diff += step;
        if (code & 2)
            diff += step >> 1;
        if (code & 1)
            diff += step >> 2;
        predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        return static_cast<int16_t>(predictor);
    }
};

} // namespace

// A damaged block's step index (valid blocks hold 0 to 88) is limited to the table.
void CodecIntelADPCM::DecodeBlock(const uint8_t* block, int16_t* samples)
{
    // The predictor is bytes 0–1, little-endian and signed, and byte 3 is not read. It seeds the
    // channel, and the output starts with the first decoded nibble, two samples per data byte.
    ImaChannel ch{static_cast<int16_t>(block[0] | (block[1] << 8)),
                  std::clamp(static_cast<int>(static_cast<int8_t>(block[2])), 0, 88)};
    for (size_t i = 0; i < (kBlockBytes - 4); ++i) {
        const uint8_t b = block[4 + i];
        samples[2 * i] = ch.Next(b & 0x0F);
        samples[2 * i + 1] = ch.Next(b >> 4);
    }
}

bool CodecIntelADPCM::Decode(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, int16_t* dst)
{
    // Too little room for one block fails and leaves both counts as they were.
    if (dstSamples < kBlockSamples)
        return false;
    const size_t blocks = std::min(srcBytes / kBlockBytes, dstSamples / kBlockSamples);
    for (size_t i = 0; i < blocks; ++i)
        DecodeBlock(src + i * kBlockBytes, dst + i * kBlockSamples);
    srcBytes = blocks * kBlockBytes;
    dstSamples = blocks * kBlockSamples;
    return true;
}

bool CodecIntelADPCM::DecodeFloat(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, float* dst)
{
    if (dstSamples < kBlockSamples)
        return false;
    float scale;
    const uint32_t bits = 0x3800E9A7; // close to 1/32536
    std::memcpy(&scale, &bits, sizeof scale);
    const size_t blocks = std::min(srcBytes / kBlockBytes, dstSamples / kBlockSamples);
    std::array<int16_t, kBlockSamples> pcm{};
    for (size_t i = 0; i < blocks; ++i) {
        DecodeBlock(src + i * kBlockBytes, pcm.data());
        for (size_t k = 0; k < kBlockSamples; ++k)
            dst[i * kBlockSamples + k] = pcm[k] * scale;
    }
    srcBytes = blocks * kBlockBytes;
    dstSamples = blocks * kBlockSamples;
    return true;
}

namespace {

// The standard encoder step: the nibble whose decoded value comes nearest the sample,
// with the predictor and index moved exactly as the decoder will move them.
int EncodeSample(ImaChannel& ch, int sample)
{
    // Example: index 0 (step 7) and a difference of 10. 10 ≥ 7 sets bit 4, leaving 3; 3 ≥ 3 sets
    // bit 2, leaving 0; 0 < 1 leaves bit 1 clear. Code 6 decodes to 7 + 3 = 10 and moves the index
    // to 6.
    int step = kStepTable[static_cast<size_t>(ch.index)];
    int diff = sample - ch.predictor;
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    if (diff >= step) {
        code |= 4;
        diff -= step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 2;
        diff -= step;
    }
    step >>= 1;
    if (diff >= step)
        code |= 1;
    ch.Next(code);
    return code;
}

} // namespace

void CodecIntelADPCM::EncodeBlock(const int16_t* samples, uint8_t* block, int& stepIndex)
{
    // The first sample is stored raw as the predictor and the rest are coded from it. stepIndex
    // comes in from the previous block and goes out to the next, so adaptation carries across
    // blocks.
    ImaChannel ch{samples[0], std::clamp(stepIndex, 0, 88)};
    block[0] = static_cast<uint8_t>(samples[0] & 0xFF);
    block[1] = static_cast<uint8_t>((samples[0] >> 8) & 0xFF);
    block[2] = static_cast<uint8_t>(ch.index);
    block[3] = 0;
    for (size_t i = 0; i < kBlockBytes - 4; ++i) {
        const int low = EncodeSample(ch, samples[1 + 2 * i]);
        const int high = EncodeSample(ch, samples[2 + 2 * i]);
        block[4 + i] = static_cast<uint8_t>(low | (high << 4));
    }
    stepIndex = ch.index;
}

bool CodecIntelADPCM::EncodeWav(const int16_t* samples, size_t count, std::vector<uint8_t>& data)
{
    data.clear();
    if (count == 0 || !samples)
        return false;
    // The last block is padded with zeros: kWavBlockSamples + 1 samples give two blocks, the
    // second holding one real sample.
    const size_t blocks = (count + kWavBlockSamples - 1) / kWavBlockSamples;
    if (blocks * kBlockBytes + 40 > 0xFFFFFFFFull)
        return false; // RIFF sizes are 32-bit
    data.resize(blocks * kBlockBytes);
    std::array<int16_t, kWavBlockSamples> block{};
    int index = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = b * kWavBlockSamples;
        const size_t n = std::min(kWavBlockSamples, count - first);
        block.fill(0);
        std::copy(samples + first, samples + first + n, block.begin());
        EncodeBlock(block.data(), data.data() + b * kBlockBytes, index);
    }
    return true;
}

// Reports failure without touching the counts; EncodeWav does the encoding.
bool CodecIntelADPCM::Encode(size_t&, const int16_t*, size_t&, uint8_t*)
{
    return false;
}

bool CodecIntelADPCM::EncodeFloat(size_t&, const float*, size_t&, uint8_t*)
{
    return false;
}
