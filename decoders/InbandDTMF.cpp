#include "decoders/InbandDTMF.h"

#include <array>

#include "common/CodecG711.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kFilters = 16;
// 2·cos(2πk/245) for the bin k nearest each tone.
alignas(16) constexpr float kCoefficients[kFilters] = {
    1.920945f, 1.889874f, 1.853834f, 1.767231f,  // 350, 440, 480, 620 Hz
    1.716898f, 1.632975f, 1.571626f, 1.471905f,  // rows 697, 770, 852, 941 Hz
    1.165173f, 0.992588f, 0.902264f, 0.809567f,  // 1209, 1336, 1394 (2×697), 1477 Hz
    0.714740f, 0.569055f, 0.470007f, 0.166504f}; // 1540 (2×770), 1633, 1704 (2×852), 1882 (2×941) Hz
constexpr int kColumns[4] = {8, 9, 11, 13};
const char* const kDigits[4] = {"123E", "456E", "789E", "*0#E"};

struct Samples
{
    alignas(16) std::array<float, kDTMFWindow> x;
};

// A-law to linear (16-bit scale) divided by 128, for all 256 codes.
const std::array<float, 256>& ALawTable()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<float>(ALawToLinear(static_cast<uint8_t>(i))) / 128.0f;
        return t;
    }();
    return table;
}

void Decode(const uint8_t* alaw, Samples& s)
{
    const auto& table = ALawTable();
    for (int i = 0; i < kDTMFWindow; ++i)
        s.x[i] = table[alaw[i]];
}

char Classify(const float* power)
{
    float largest = 0;
    for (int i = 0; i < kFilters; ++i)
        largest = power[i] > largest ? power[i] : largest;
    if (largest < 100.0f)
        return 'E';
    int strong = 0, row = -1, column = -1, rows = 0, columns = 0;
    for (int i = 0; i < kFilters; ++i) {
        if (power[i] <= 0.1f * largest)
            continue;
        ++strong;
        if (i >= 4 && i <= 7)
            row = i - 4, ++rows;
        for (int c = 0; c < 4; ++c) {
            if (kColumns[c] == i)
                column = c, ++columns;
        }
    }
    if (strong != 2 || rows != 1 || columns != 1)
        return 'E';
    return kDigits[row][column];
}

} // namespace

char DetectDTMFScalar(const uint8_t* alaw)
{
    Samples s;
    Decode(alaw, s);
    float power[kFilters];
    for (int f = 0; f < kFilters; ++f) {
        const float c = kCoefficients[f];
        float s1 = 0, s2 = 0;
        for (int i = 0; i < kDTMFWindow; ++i) {
            const float s0 = s.x[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        power[f] = s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return Classify(power);
}

#if defined(__SSE2__)
char DetectDTMFVector(const uint8_t* alaw)
{
    Samples s;
    Decode(alaw, s);
    alignas(16) float power[kFilters];
    for (int f = 0; f < kFilters; f += 4) {
        const __m128 c = _mm_load_ps(kCoefficients + f);
        __m128 s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps();
        for (int i = 0; i < kDTMFWindow; ++i) {
            const __m128 s0 = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(s.x[i]), _mm_mul_ps(c, s1)), s2);
            s2 = s1;
            s1 = s0;
        }
        const __m128 p =
            _mm_sub_ps(_mm_add_ps(_mm_mul_ps(s1, s1), _mm_mul_ps(s2, s2)), _mm_mul_ps(_mm_mul_ps(c, s1), s2));
        _mm_store_ps(power + f, p);
    }
    return Classify(power);
}
bool DTMFVectorAvailable()
{
    return __builtin_cpu_supports("sse2");
}
#else
char DetectDTMFVector(const uint8_t* alaw)
{
    return DetectDTMFScalar(alaw);
}
bool DTMFVectorAvailable()
{
    return false;
}
#endif

char DetectDTMF(const uint8_t* alaw)
{
    static const bool vector = DTMFVectorAvailable();
    return vector ? DetectDTMFVector(alaw) : DetectDTMFScalar(alaw);
}
