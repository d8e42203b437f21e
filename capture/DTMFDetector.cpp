/*
 * Detects DTMF keys in 16-bit audio. Feed scales and high-pass filters the samples into a block of
 * kBlock, analyses each full block and keeps its newest kShift samples, so one analysis follows
 * every kHop new samples. Analyse runs Goertzel filters on the row and column tones, picks a row
 * and a column by level, separation and twist, then rejects strong harmonics. Debounce turns the
 * per-block keys into one KeyDown and one KeyUp on the listener. The coefficient table and the
 * filter log lines are function-local statics shared by every detector.
 */
#include "capture/DTMFDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "capture/PluginLog.h"

namespace DTMF {
namespace {

// Four row tones, four column tones, then from index 8 the same eight doubled, which Analyse uses
// for the harmonic check.
constexpr float kFrequencies[16] = {697,  770,  852,  941,  1209, 1336, 1477, 1633,
                                    1394, 1540, 1704, 1882, 2418, 2672, 2954, 3266};
// Keypad in row-major order: the key of row r and column c sits at r*4+c.
constexpr char kKeys[] = "123A456B789C*0#D";
// 165 samples stay after each analysis, so the next one needs only 80 new samples.
constexpr int kShift = Detector::kBlock - Detector::kHop; // samples kept for the next block

// Power thresholds of the Goertzel outputs over one block.
const float kMinimum = static_cast<float>(1e-3 * 20.0 / Detector::kBlock);
const float kRowMaximum = static_cast<float>(std::pow(10.0, -0.15) * 20.0 * Detector::kBlock);
// About 0.0316: any other row, or column, within about 31.6 times the strongest one's power
// rejects the block.
const float kSeparation = static_cast<float>(std::pow(10.0, -1.5));
// About 0.251 and 3.98: the column's power must lie within these factors of the row's power.
const float kTwistLow = static_cast<float>(std::pow(10.0, -0.6));
const float kTwistHigh = static_cast<float>(std::pow(10.0, 0.6));
constexpr float kHarmonic = 0.1f;

struct Coefficients
{
    float value[16];
    // Coefficient 2cos(2πf/8000) for each filter at the 8-kHz rate, built on the first call to
    // Coef.
    Coefficients()
    {
        for (int i = 0; i < 16; ++i)
            value[i] = static_cast<float>(2.0 * std::cos(2.0 * std::numbers::pi * kFrequencies[i] / 8000.0));
    }
};
const Coefficients& Coef()
{
    static const Coefficients coefficients;
    return coefficients;
}

// Goertzel powers of eight filters side by side (the loop over filters vectorises).
void Goertzel8(const float* block, const float* coef, float* power)
{
    float s1[8] = {}, s2[8] = {};
    for (int n = 0; n < Detector::kBlock; ++n) {
        const float x = block[n];
        for (int i = 0; i < 8; ++i) {
            const float s = x + coef[i] * s1[i] - s2[i];
            s2[i] = s1[i];
            s1[i] = s;
        }
    }
    // Squared magnitude s1² + s2² − coef·s1·s2 from each filter's last two states.
    for (int i = 0; i < 8; ++i)
        power[i] = s1[i] * s1[i] + s2[i] * s2[i] - coef[i] * s1[i] * s2[i];
}

int Strongest(const float* power)
{
    // Index of the largest of four powers; the first one on a tie.
    return static_cast<int>(std::max_element(power, power + 4) - power);
}

int CountAtLeast(const float* power, float level)
{
    return static_cast<int>(std::count_if(power, power + 4, [level](float p) { return p >= level; }));
}

// The row (0..3) of a block's four row powers, or -1.
int PickRow(const float* rows)
{
    const int row = Strongest(rows);
    const float r = rows[row];
    // Rejects a block that is too weak, has a second row less than about 31.6 times weaker, or has
    // a row at or above kRowMaximum.
    if (r < kMinimum || CountAtLeast(rows, r * kSeparation) != 1 || r >= kRowMaximum)
        return -1;
    return row;
}

// The column (0..3) that pairs with a row of power rowPower, or -1.
int PickColumn(const float* columns, float rowPower)
{
    const int strongest = Strongest(columns);
    const float c = columns[strongest];
    if (c < kMinimum || CountAtLeast(columns, c * kSeparation) != 1)
        return -1;
    // Exactly one column must reach the lower twist bound; being the only one, it is also the
    // strongest, so the find below returns it.
    if (CountAtLeast(columns, rowPower * kTwistLow) != 1)
        return -1;
    const int column = static_cast<int>(
        std::find_if(columns, columns + 4, [rowPower](float p) { return p >= rowPower * kTwistLow; }) -
        columns);
    // The column's power must also stay below the upper bound, giving a range of [0.251, 3.98)
    // times the row's power.
    return columns[column] < rowPower * kTwistHigh ? column : -1;
}

// The filters' log lines never change: formatted once, they are written as they stand for
// every stream made.
const std::array<std::string, 16>& FilterLines()
{
    static const std::array<std::string, 16> lines = [] {
        std::array<std::string, 16> out;
        for (int i = 0; i < 16; ++i)
            out[size_t(i)] = FormatText("ch: %d:  F: %f, K: %f, coef: %f.\n", i, kFrequencies[i],
                                        kFrequencies[i] * Detector::kBlock / 8000.0, Coef().value[i]);
        return out;
    }();
    return lines;
}

} // namespace

void Detector::MakeTables()
{
    // Building the filter lines also builds the coefficient table through Coef.
    FilterLines();
}

Detector::Detector(Listener* listener) : listener_(listener)
{
    CQVLogger& log = PluginLog();
    if (!log.IsEnabled())
        return;
    CQVLogger::Group table(log);
    for (const std::string& line : FilterLines())
        log.Print(line);
}

char Detector::Analyse(const float* block)
{
    float power[8];
    Goertzel8(block, Coef().value, power);
    const float* rows = power;
    const float* columns = power + 4;
    const int row = PickRow(rows);
    if (row < 0)
        return 0;
    const int column = PickColumn(columns, rows[row]);
    if (column < 0)
        return 0;
    float harmonics[8];
    // The harmonic filters run only once a row and a column have passed; a doubled tone at a tenth
    // of its fundamental's power or more rejects the block.
    Goertzel8(block, Coef().value + 8, harmonics);
    if (*std::max_element(harmonics, harmonics + 4) >= kHarmonic * rows[row])
        return 0;
    if (*std::max_element(harmonics + 4, harmonics + 8) >= kHarmonic * columns[column])
        return 0;
    return kKeys[row * 4 + column];
}

char Detector::Feed(std::span<const int16_t> samples)
{
    constexpr float scale = 1.0f / 32767.0f;
    size_t pos = 0;
    while (pos < samples.size()) {
        // Takes only what completes the block, so one call may yield several analyses or none;
        // e.g. 500 samples into an empty buffer give analyses after 245, 325, 405 and 485 of them.
        const size_t take = std::min<size_t>(kBlock - filled_, samples.size() - pos);
        for (size_t i = 0; i < take; ++i) {
            const float x = samples[pos + i] * scale;
            // First-order high-pass that removes any DC offset; its state carries across calls and
            // blocks.
            const float y = x - xPrevious_ + 0.995f * yPrevious_;
            xPrevious_ = x;
            yPrevious_ = y;
            buffer_[filled_++] = y;
        }
        pos += take;
        fed_ += take;
        if (filled_ == kBlock) {
            Debounce(Analyse(buffer_.data()));
            std::copy(buffer_.begin() + kHop, buffer_.end(), buffer_.begin());
            filled_ = kShift;
        }
    }
    return key_;
}

std::string Detector::TimeText() const
{
    // At 8 kHz, dividing by 8 gives milliseconds; e.g. 12345 samples print as 1.543 s.
    const uint64_t ms = fed_ / 8;
    return FormatText("%5d.%03d s.", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
}

char Detector::Candidate() const
{
    const char newest = history_[0];
    // With no key down, the newest analysis must be a key and equal to the three before it.
    if (key_ == 0) {
        if (newest == 0)
            return 0;
        if (!std::all_of(history_.begin(), history_.begin() + kDownCount,
                         [newest](char k) { return k == newest; }))
            return 0;
        return newest;
    }
    // A key that is down stays the candidate while any of the newest three analyses still shows
    // it; three misses in a row release it.
    if (std::find(history_.begin(), history_.begin() + kUpWindow, key_) != history_.begin() + kUpWindow)
        return key_;
    return 0;
}

void Detector::Debounce(char key)
{
    // Shifts the history one place older, dropping the oldest, so index 0 holds this analysis.
    std::copy_backward(history_.begin(), history_.end() - 1, history_.end());
    history_[0] = key;
    if (key != 0)
        PluginLog().Printf("%s key(%c).\n", TimeText().c_str(), kLoggedKey);
    char candidate = Candidate();
    if (key_ != 0 && candidate == key_)
        return; // the key stays down
    // A key goes down only when no analysis in the whole history shows a different key; e.g. four
    // '5's after an earlier '4' wait until that '4' leaves the history.
    for (char k : history_)
        if (k != 0 && candidate != 0 && k != candidate)
            candidate = 0;
    if (candidate != 0 && key_ == 0) {
        PluginLog().Printf("%s ++++++++++++ KeyDown(%c).\n", TimeText().c_str(), kLoggedKey);
        key_ = candidate;
        if (listener_)
            listener_->KeyDown(candidate);
    } else if (candidate == 0 && key_ != 0) {
        key_ = 0;
        PluginLog().Printf("%s ------------ KeyUp().\n", TimeText().c_str());
        if (listener_)
            listener_->KeyUp();
    }
}

} // namespace DTMF
