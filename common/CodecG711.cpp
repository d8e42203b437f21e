/*
 * Implements the G.711 conversions and the table-driven codec built on them. A-law goes through
 * compile-time tables derived from the bit-level routines. On x86-64 the block conversions use
 * AVX2 versions, chosen once at start-up, with the tables finishing any tail. µ-law is converted
 * arithmetically. CodecG711's methods use none of these functions directly: each subclass hands in
 * its own expand and compress tables, with the shift and index width that map a sample onto the
 * compress table.
 */
#include "common/CodecG711.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

int SegmentOf(int value, const std::array<int, 8>& ends)
{
    for (int i = 0; i < 8; ++i)
        if (value <= ends[static_cast<size_t>(i)])
            return i;
    return 8;
}

} // namespace

namespace {

// ITU-T G.711 A-law of a 13-bit linear value (sample >> 3).
constexpr uint8_t EncodeALaw13(int value)
{
    // Positive values are XORed with 0xD5, and negative ones, folded to -value - 1, with 0x55.
    // Example: 100 passes the limits 31 and 63 but not 127, so it is segment 2 with mantissa (100
    // >> 2) & 15 = 9, and the code is 0x29 ^ 0xD5 = 0xFC. Segments 0 and 1 share a shift of 1.
    uint8_t mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    for (int limit = 0x1F; segment < 8 && value > limit; limit = (limit << 1) | 1)
        ++segment;
    if (segment >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int mantissa = segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

constexpr int16_t DecodeALaw(uint8_t code)
{
    // Segment 0 adds half a step (8); higher segments also restore the leading bit (0x100) before
    // scaling by 1 << (segment - 1). Example: 0xAA gives segment 7 and mantissa 0xF0, so (0xF0 +
    // 0x108) << 6 = 32256.
    int a = code ^ 0x55;
    int mantissa = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    int value = segment == 0 ? mantissa + 8 : (mantissa + 0x108) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) ? value : -value);
}

// The lowest bit of the 13-bit value never reaches an A-law code, so 12 bits index the
// encoder: the sample's bits (as unsigned) shifted right by 4.
constexpr std::array<uint8_t, 4096> kALawEncoder = [] {
    // i << 4 is read as a signed 16-bit sample and shifted by three: index 4095 is 0xFFF0, that is
    // -16, which gives -2 and encodes to 0x55.
    std::array<uint8_t, 4096> t{};
    for (int i = 0; i < 4096; ++i)
        t[static_cast<size_t>(i)] = EncodeALaw13(static_cast<int16_t>(static_cast<uint16_t>(i << 4)) >> 3);
    return t;
}();

constexpr std::array<int16_t, 256> kALawDecoder = [] {
    std::array<int16_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = DecodeALaw(static_cast<uint8_t>(i));
    return t;
}();

static_assert(kALawEncoder[0] == 0xD5 && kALawEncoder[4095] == 0x55);
static_assert(kALawDecoder[0xD5] == 8 && kALawDecoder[0x55] == -8 && kALawDecoder[0xAA] == 32256 &&
              kALawDecoder[0x2A] == -32256);

} // namespace

uint8_t LinearToALaw(int16_t sample)
{
    // The unsigned cast puts negative samples in the upper half: -1 is 0xFFFF, index 4095.
    return kALawEncoder[static_cast<uint16_t>(sample) >> 4];
}

int16_t ALawToLinear(uint8_t code)
{
    return kALawDecoder[code];
}

#if defined(__x86_64__)
namespace {

// The same conversions 16 samples at a time with AVX2, on machines that have it: the
// segment's power of two comes from a byte shuffle and is applied by a multiplication, so
// no lane needs a shift of its own. Each returns how many samples it converted (whole
// groups of 16); the tables take the rest.
__attribute__((target("avx2"))) int ALawToLinearWide(const uint8_t* bytes, int16_t* out, int count)
{
    // Mirrors DecodeALaw per 16-bit lane. base is mantissa + 8, plus 0x100 where the segment is
    // above 0. The shuffle takes each lane's power from its low byte, while the high byte's 0x80
    // zeroes the rest. The largest product, 0x1F8 × 64 = 32256, fits a lane.
    const __m256i toggle = _mm256_set1_epi16(0x55), low4 = _mm256_set1_epi16(0x0F),
                  low3 = _mm256_set1_epi16(0x07);
    const __m256i signBit = _mm256_set1_epi16(0x80), eight = _mm256_set1_epi16(8),
                  step = _mm256_set1_epi16(0x100);
    const __m256i zeroHigh = _mm256_set1_epi16(static_cast<int16_t>(0x8000)); // the shuffle zeroes that byte
    // 1 << (segment - 1), and 1 for segment 0, in each 128-bit half.
    const __m256i powers = _mm256_setr_epi8(1, 1, 2, 4, 8, 16, 32, 64, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 4, 8,
                                            16, 32, 64, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        a = _mm256_xor_si256(a, toggle);
        const __m256i mantissa = _mm256_slli_epi16(_mm256_and_si256(a, low4), 4);
        const __m256i segment = _mm256_and_si256(_mm256_srli_epi16(a, 4), low3);
        const __m256i above = _mm256_and_si256(_mm256_cmpgt_epi16(segment, zero), step);
        const __m256i base = _mm256_add_epi16(_mm256_add_epi16(mantissa, eight), above);
        __m256i value =
            _mm256_mullo_epi16(base, _mm256_shuffle_epi8(powers, _mm256_or_si256(segment, zeroHigh)));
        // A clear sign bit after the toggle marks a negative sample; XOR with all ones and then
        // subtracting -1 negates those lanes.
        const __m256i negative = _mm256_cmpeq_epi16(_mm256_and_si256(a, signBit), zero);
        value = _mm256_sub_epi16(_mm256_xor_si256(value, negative), negative);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), value);
    }
    return i;
}

__attribute__((target("avx2"))) int LinearToALawWide(const int16_t* samples, uint8_t* out, int count)
{
    const __m256i dropLow4 = _mm256_set1_epi16(static_cast<int16_t>(0xFFF0)), low4 = _mm256_set1_epi16(0x0F);
    const __m256i positiveMask = _mm256_set1_epi16(0xD5), negativeMask = _mm256_set1_epi16(0x55);
    const __m256i shuffleLow = _mm256_set1_epi16(0x80); // the low byte of each factor is 0
    // The high byte of 1 << (16 - shift), shift being the segment and at least 1.
    const __m256i factors = _mm256_setr_epi8(
        static_cast<char>(0x80), static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0,
        static_cast<char>(0x80), static_cast<char>(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        // The table's 13-bit value: the sample without its low four bits, shifted by three.
        __m256i value = _mm256_srai_epi16(
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i)), dropLow4), 3);
        const __m256i negative = _mm256_cmpgt_epi16(zero, value);
        value = _mm256_xor_si256(value, negative); // -value - 1 for negative ones: 0 ... 4095
        __m256i segment = zero;
        // Each of the seven limits 0x1F to 0x7FF that the value exceeds adds one, since a true
        // compare is -1, giving segments 0 to 7.
        for (int limit = 0x1F; limit < 0xFFF; limit = limit << 1 | 1)
            segment = _mm256_sub_epi16(
                segment, _mm256_cmpgt_epi16(value, _mm256_set1_epi16(static_cast<int16_t>(limit))));
        // factors[segment] lands in the lane's high byte, so the unsigned high multiply shifts
        // value right by 1 for segments 0 and 1 and by the segment above that.
        const __m256i factor =
            _mm256_shuffle_epi8(factors, _mm256_or_si256(_mm256_slli_epi16(segment, 8), shuffleLow));
        const __m256i mantissa = _mm256_and_si256(_mm256_mulhi_epu16(value, factor), low4);
        const __m256i mask = _mm256_blendv_epi8(positiveMask, negativeMask, negative);
        const __m256i code = _mm256_xor_si256(_mm256_or_si256(_mm256_slli_epi16(segment, 4), mantissa), mask);
        // packus leaves eight codes in each 128-bit half, twice over; the permute gathers
        // quadwords 0 and 2 into the low 16 bytes.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(code, code), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    }
    return i;
}

// Decided once during static initialisation, so the block forms never query the CPU per call.
const bool kWide = __builtin_cpu_supports("avx2");

} // namespace
#endif

// Example: 37 samples on an AVX2 machine take 32 through the wide path and the last 5 through the
// table.
void LinearToALaw(const int16_t* samples, uint8_t* out, int count)
{
    int i = 0;
#if defined(__x86_64__)
    if (kWide)
        i = LinearToALawWide(samples, out, count);
#endif
    for (; i < count; ++i)
        out[i] = kALawEncoder[static_cast<uint16_t>(samples[i]) >> 4];
}

void ALawToLinear(const uint8_t* bytes, int16_t* out, int count)
{
    int i = 0;
#if defined(__x86_64__)
    if (kWide)
        i = ALawToLinearWide(bytes, out, count);
#endif
    for (; i < count; ++i)
        out[i] = kALawDecoder[bytes[i]];
}

uint8_t LinearToMuLaw(int16_t sample)
{
    static constexpr std::array<int, 8> kEnds{0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    // Works on the 14-bit value, with mask 0xFF for positive and 0x7F for negative samples,
    // clipped at 8159 and biased by 33. Near full scale the bias pushes past 0x1FFF: 32767 gives
    // 8191, clipped to 8159, plus 33 is 8192, which is segment 8 and code 0x80.
    int value = sample >> 2;
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    value = std::min(value, 8159) + (0x84 >> 2);
    int seg = SegmentOf(value, kEnds);
    if (seg >= 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

int16_t MuLawToLinear(uint8_t code)
{
    // Works on the complemented code: the mantissa gains the 0x84 bias, is scaled by the segment,
    // and the bias is removed. Example: 0xFF gives 0, and 0x80 gives ((15 << 3) + 132) << 7 - 132
    // = 32124.
    int u = static_cast<uint8_t>(~code);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

bool CodecG711::Decode(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, int16_t* dst)
{
    // One byte per sample, so both counts come back as the smaller of the two.
    size_t n = std::min(srcBytes, dstSamples);
    for (size_t i = 0; i < n; ++i)
        dst[i] = tables_.expand[src[i]];
    srcBytes = dstSamples = n;
    return true;
}

bool CodecG711::Encode(size_t& srcSamples, const int16_t* src, size_t& dstBytes, uint8_t* dst)
{
    size_t n = std::min(srcSamples, dstBytes);
    // With A-law's shift 3 and 13 index bits, half is 4096: -32768 maps to index 0 and 32767 to
    // 8191.
    const int half = 1 << (tables_.indexBits - 1);
    for (size_t i = 0; i < n; ++i)
        dst[i] = tables_.compress[(src[i] >> tables_.shift) + half];
    srcSamples = dstBytes = n;
    return true;
}

bool CodecG711::DecodeFloat(size_t& srcBytes, const uint8_t* src, size_t& dstSamples, float* dst)
{
    size_t n = std::min(srcBytes, dstSamples);
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<float>(tables_.expand[src[i]]) / tables_.floatScale;
    srcBytes = dstSamples = n;
    return true;
}

bool CodecG711::EncodeFloat(size_t& srcSamples, const float* src, size_t& dstBytes, uint8_t* dst)
{
    size_t n = std::min(srcSamples, dstBytes);
    const int half = 1 << (tables_.indexBits - 1);
    // Scales by half, rounds and clamps to the table. For A-law, 0.5 gives 2048 + 4096 = 6144, the
    // entry the sample 16384 reaches in Encode. 1.0 gives 8192, clamped to 8191.
    const double limit = 2.0 * half - 1.0;
    for (size_t i = 0; i < n; ++i) {
        double index = std::floor(static_cast<double>(src[i]) * half + 0.5) + half;
        if (!(index >= 0.0))
            index = 0.0; // also catches NaN
        dst[i] = tables_.compress[static_cast<size_t>(std::min(index, limit))];
    }
    srcSamples = dstBytes = n;
    return true;
}
