#include "decoders/InbandDTMF.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/CodecG711.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kFilters = 16;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 8000.0;
// Every DTMF filter spans the same number of cycles of its tone (its window shrinks as the
// tone rises), so the pass band is the same share of each tone: about ±2.9 % down to -3 dB.
// The other filters take the longest window, which keeps their bands off the key tones.
constexpr int kSpan = 200;                       // samples of the longest window, 25 ms
constexpr double kCycles = 697.0 * 200;          // tone (Hz) × window (samples) of the DTMF filters
constexpr int kCentre = kDTMFWindow - kSpan / 2; // all windows are centred on the same sample

constexpr double kTones[kFilters] = {350,  440,  480,  620,  697,  770,  852,  941,
                                     1209, 1336, 1394, 1477, 1540, 1633, 1704, 1882};
constexpr bool kKeyTone[kFilters] = {false, false, false, false, true,  true, true,  true,
                                     true,  true,  false, true,  false, true, false, false};
constexpr int kRows[4] = {4, 5, 6, 7};
constexpr int kColumns[4] = {8, 9, 11, 13};
const char* const kDigits[4] = {"123E", "456E", "789E", "*0#E"};

// A tone is taken within ±2.5 % of its frequency: its own filter must hear it at least as
// well as two filters 5 % above and below it (the crossing lies half way).
constexpr double kSideStep = 0.05;
// The faintest key: the power the first detector of this kind took from a 245-sample window.
constexpr float kFaintest = 100.0f / (245.0f * 245.0f);
// A key's two tones hold almost all of a window's power; speech spreads its power wider.
constexpr float kToneShare = 0.6f;

struct Filter
{
    float coefficient;
    int start, end; // window [start, end) within the 245 samples
    float scale;    // 1 / length², so that powers of windows of different lengths compare
};

Filter MakeFilter(double hz, bool keyTone)
{
    const int length = keyTone ? static_cast<int>(kCycles / hz + 0.5) : kSpan;
    Filter f;
    f.coefficient = static_cast<float>(2.0 * std::cos(2.0 * kPi * hz / kRate));
    f.start = kCentre - length / 2;
    f.end = f.start + length;
    f.scale = 1.0f / (static_cast<float>(length) * static_cast<float>(length));
    return f;
}

struct Bank
{
    std::array<Filter, kFilters> filters;
    alignas(16) float coefficients[kFilters];
    alignas(16) float starts[kFilters];
    alignas(16) float ends[kFilters];
    std::array<Filter, kFilters> below, above; // the side filters of the key tones
};

const Bank& TheBank()
{
    static const Bank bank = [] {
        Bank b{};
        for (int i = 0; i < kFilters; ++i) {
            b.filters[i] = MakeFilter(kTones[i], kKeyTone[i]);
            b.coefficients[i] = b.filters[i].coefficient;
            b.starts[i] = static_cast<float>(b.filters[i].start);
            b.ends[i] = static_cast<float>(b.filters[i].end);
            Filter side = b.filters[i];
            side.coefficient =
                static_cast<float>(2.0 * std::cos(2.0 * kPi * kTones[i] * (1 - kSideStep) / kRate));
            b.below[i] = side;
            side.coefficient =
                static_cast<float>(2.0 * std::cos(2.0 * kPi * kTones[i] * (1 + kSideStep) / kRate));
            b.above[i] = side;
        }
        return b;
    }();
    return bank;
}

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

// The power of one filter over its window, scaled to the window's length.
float Power(const Samples& s, const Filter& f)
{
    float s1 = 0, s2 = 0;
    for (int i = f.start; i < f.end; ++i) {
        const float s0 = s.x[i] + f.coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - f.coefficient * s1 * s2) * f.scale;
}

// Whether the tone of filter i lies near its nominal frequency rather than off to a side.
bool OnFrequency(const Samples& s, int i, float power)
{
    const Bank& bank = TheBank();
    return power >= Power(s, bank.below[i]) && power >= Power(s, bank.above[i]);
}

// The mean power of the longest window; a pure tone of amplitude a has a²/2 there and
// a²/4 in its own filter.
float MeanPower(const Samples& s)
{
    float sum = 0;
    for (int i = kCentre - kSpan / 2; i < kCentre + kSpan / 2; ++i)
        sum += s.x[i] * s.x[i];
    return sum / kSpan;
}

char Classify(const Samples& s, const float* power)
{
    float largest = 0;
    for (int i = 0; i < kFilters; ++i)
        largest = power[i] > largest ? power[i] : largest;
    if (largest < kFaintest)
        return 'E';
    int strong = 0, row = -1, column = -1, rows = 0, columns = 0;
    for (int i = 0; i < kFilters; ++i) {
        if (power[i] <= 0.1f * largest)
            continue;
        ++strong;
        for (int k = 0; k < 4; ++k) {
            if (kRows[k] == i)
                row = k, ++rows;
            if (kColumns[k] == i)
                column = k, ++columns;
        }
    }
    if (strong != 2 || rows != 1 || columns != 1 || kDigits[row][column] == 'E')
        return 'E';
    const int r = kRows[row], c = kColumns[column];
    if (2.0f * (power[r] + power[c]) < kToneShare * MeanPower(s))
        return 'E';
    if (!OnFrequency(s, r, power[r]) || !OnFrequency(s, c, power[c]))
        return 'E';
    return kDigits[row][column];
}

} // namespace

char DetectDTMFScalar(const uint8_t* alaw)
{
    Samples s;
    Decode(alaw, s);
    const Bank& bank = TheBank();
    float power[kFilters];
    for (int f = 0; f < kFilters; ++f)
        power[f] = Power(s, bank.filters[f]);
    return Classify(s, power);
}

#if defined(__SSE2__)
char DetectDTMFVector(const uint8_t* alaw)
{
    Samples s;
    Decode(alaw, s);
    const Bank& bank = TheBank();
    alignas(16) float power[kFilters];
    for (int f = 0; f < kFilters; f += 4) {
        const __m128 c = _mm_load_ps(bank.coefficients + f);
        const __m128 start = _mm_load_ps(bank.starts + f), end = _mm_load_ps(bank.ends + f);
        int first = bank.filters[f].start, last = bank.filters[f].end;
        for (int k = 1; k < 4; ++k) {
            first = std::min(first, bank.filters[f + k].start);
            last = std::max(last, bank.filters[f + k].end);
        }
        __m128 s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps();
        for (int i = first; i < last; ++i) {
            // A lane outside its window holds its state: before it, zeros keep it at zero;
            // after it, the lane's last state is kept.
            const __m128 at = _mm_set1_ps(static_cast<float>(i));
            const __m128 inside = _mm_and_ps(_mm_cmpge_ps(at, start), _mm_cmplt_ps(at, end));
            const __m128 s0 = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(s.x[i]), _mm_mul_ps(c, s1)), s2);
            s2 = _mm_or_ps(_mm_and_ps(inside, s1), _mm_andnot_ps(inside, s2));
            s1 = _mm_or_ps(_mm_and_ps(inside, s0), _mm_andnot_ps(inside, s1));
        }
        alignas(16) float p[4];
        _mm_store_ps(p, _mm_sub_ps(_mm_add_ps(_mm_mul_ps(s1, s1), _mm_mul_ps(s2, s2)),
                                   _mm_mul_ps(_mm_mul_ps(c, s1), s2)));
        for (int k = 0; k < 4; ++k)
            power[f + k] = p[k] * bank.filters[f + k].scale;
    }
    return Classify(s, power);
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
