/*
 * Tests the DTMF detector by building 8-kHz tone pairs, feeding them in chunks of 160 samples and
 * comparing the listener's event string. Each key-down adds the key to that string and each key-up
 * adds '^'. Level, twist, duration and harmonic cases go through Synth and Detect, while the
 * debounce rules are driven directly with one analysis result per call. When the external tools
 * exist, two tests compare against multimon-ng and check that a minute of speech gives no key. The
 * last test checks the filter table each detector writes to the log.
 */
#include "capture/DTMFDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "capture/tests/AudioToolsSupport.h"
#include "capture/tests/RTPStreamSupport.h"
#include "tests/support/TempTree.h"

namespace {
class Recorder : public DTMF::Listener
{
public:
    void KeyDown(char key) override { events += key; }
    void KeyUp() override { events += '^'; }
    std::string events;
};

struct Tone
{
    // Levels are in dB relative to 32767, so -10 gives an amplitude of about 10362, and -200
    // rounds every sample to 0.
    double f1, db1, f2, db2, seconds;
};

std::vector<int16_t> Synth(const std::vector<Tone>& tones)
{
    std::vector<int16_t> out;
    for (const auto& t : tones) {
        const double a1 = 32767 * std::pow(10, t.db1 / 20), a2 = 32767 * std::pow(10, t.db2 / 20);
        // The duration becomes a sample count at 8000 Hz, so 0.1 s gives 800 samples; the phase
        // restarts at zero for each tone.
        for (int n = 0; n < static_cast<int>(t.seconds * 8000); ++n) {
            const double w = 2 * std::numbers::pi * n / 8000;
            out.push_back(
                static_cast<int16_t>(std::lround(a1 * std::sin(w * t.f1) + a2 * std::sin(w * t.f2))));
        }
    }
    return out;
}

std::string Detect(const std::vector<int16_t>& samples, size_t chunk = 160)
{
    rtptest::ScopedPluginLog logFolder;
    Recorder r;
    DTMF::Detector d(&r);
    for (size_t pos = 0; pos < samples.size(); pos += chunk)
        d.Feed(std::span(samples).subspan(pos, std::min(chunk, samples.size() - pos)));
    return r.events;
}

// It adds 0.1 s of zero samples (800 of them) after a tone, and the expected '^' key-ups arrive
// within it.
const Tone kSilence{0, -200, 0, -200, 0.1};
} // namespace

TEST(DTMFDetector, TonePairsByLevelTwistAndHarmonics)
{
    // "too short" lasts 0.02 s, which is 160 samples or a single chunk. "row tone alone" silences
    // the column with -200 dB. "column 8 dB weaker" expects that twist to give no key.
    struct Case
    {
        const char* what;
        std::vector<Tone> tones;
        std::string events;
    } cases[] = {
        {"clean 1 at -10 dBFS", {{697, -10, 1209, -10, 0.1}, kSilence}, "1^"},
        {"clean D", {{941, -12, 1633, -10, 0.1}, kSilence}, "D^"},
        {"too short", {{697, -10, 1209, -10, 0.02}, kSilence}, ""},
        {"column 8 dB weaker", {{697, -10, 1209, -18, 0.1}, kSilence}, ""},
        {"full-scale pair", {{697, -3.5, 1209, -3.5, 0.1}, kSilence}, ""},
        {"row tone alone", {{697, -10, 697, -200, 0.1}, kSilence}, ""},
        {"silence", {kSilence}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Detect(Synth(c.tones)), c.events) << c.what;
}

TEST(DTMFDetector, RowWithItsOwnSecondHarmonicIsNoKey)
{
    auto pair = Synth({{697, -10, 1209, -10, 0.1}, kSilence});
    const auto harmonic = Synth({{1394, -18, 1394, -200, 0.1}, kSilence}); // ~0.16 of the power
    for (size_t i = 0; i < pair.size(); ++i)
        pair[i] = static_cast<int16_t>(pair[i] + harmonic[i]);
    EXPECT_EQ(Detect(pair), "");
}

TEST(DTMFDetector, DebounceTimingTable)
{
    // The table fixes the rules. Four equal analyses in a row press a key, and one or two missing
    // analyses keep it down. The third missing analysis releases it. A different key three
    // analyses before the run blocks the press, but nine empty analyses after that key do not.
    struct Case
    {
        const char* what;
        std::string analyses; // one character per analysis, '.' for none
        std::string events;
    } cases[] = {
        {"four equal analyses", "1111....", "1^"},
        {"three equal analyses", "111.....", ""},
        {"one dropout stays down", "1111.11111....", "1^"},
        {"two dropouts stay down", "1111..1111....", "1^"},
        {"three missing go up", "1111...1111.....", "1^1^"},
        {"alternating keys", "1212121212121212", ""},
        {"another key in the history", "2...1111", ""},
        {"clean history again", "2.........1111", "1"},
    };
    for (const auto& c : cases) {
        rtptest::ScopedPluginLog logFolder;
        Recorder r;
        DTMF::Detector d(&r);
        for (char a : c.analyses)
            d.Debounce(a == '.' ? 0 : a);
        EXPECT_EQ(r.events, c.events) << c.what;
    }
}

TEST(DTMFDetector, HearsTheSameKeysAsMultimon)
{
    if (!tooltest::HaveTool("sox") || !tooltest::HaveTool("multimon-ng"))
        GTEST_SKIP() << "needs sox and multimon-ng";
    TempTree t;
    const std::string keys = "159D*0#3A";
    const std::string dir = (t / "").string();
    static const char* kRows[] = {"697", "770", "852", "941"};
    static const char* kCols[] = {"1209", "1336", "1477", "1633"};
    const std::string table = "123A456B789C*0#D";
    std::string parts;
    for (size_t i = 0; i < keys.size(); ++i) {
        // A key's index in table picks its row frequency by k / 4 and its column by k % 4. For
        // example, '#' is index 14, so it gives 941 Hz with 1477 Hz.
        const size_t k = table.find(keys[i]);
        const std::string part = dir + "k" + std::to_string(i) + ".wav";
        // Each key is 0.08 s of its pair, mixed to one channel and normalised to -6 dB, followed
        // by 0.07 s of silence.
        ASSERT_EQ(tooltest::RunTool(std::string("sox -n -r 8000 -c 1 -b 16 ") + part + " synth 0.08 sine " +
                                    kRows[k / 4] + " sine " + kCols[k % 4] +
                                    " remix 1,2 gain -n -6 pad 0 0.07"),
                  0);
        parts += part + " ";
    }
    ASSERT_EQ(tooltest::RunTool("sox " + parts + dir + "seq.raw"), 0);
    std::string heardText;
    ASSERT_EQ(tooltest::RunTool("sox -t raw -r 8000 -e signed -b 16 -c 1 " + dir +
                                    "seq.raw -t raw -r 22050 - | "
                                    "multimon-ng -q -t raw -a DTMF -",
                                &heardText),
              0);
    std::string heard;
    // Each match contributes the character right after the six-character "DTMF: " prefix.
    for (size_t pos = 0; (pos = heardText.find("DTMF: ", pos)) != std::string::npos; pos += 6)
        heard += heardText[pos + 6];
    EXPECT_EQ(heard, keys);
    std::string ours = Detect(tooltest::ReadSamples(dir + "seq.raw"));
    // Key-ups are removed so only the pressed keys are compared with the list from multimon-ng.
    std::erase(ours, '^');
    EXPECT_EQ(ours, keys);
}

TEST(DTMFDetector, MinuteOfSpeechGivesNoKey)
{
    if (!tooltest::HaveTool("espeak-ng") || !tooltest::HaveTool("sox"))
        GTEST_SKIP() << "needs espeak-ng and sox";
    TempTree t;
    const std::string raw = (t / "speech.raw").string();
    std::string text;
    // The text repeats two sentences twelve times, one of them naming digits aloud, so spoken
    // numbers are part of the input.
    for (int i = 0; i < 12; ++i)
        text +=
            "The quick brown fox jumps over the lazy dog, and then she sells sea shells by the sea shore. "
            "Please call one two three four five six seven eight nine zero after the tone. ";
    ASSERT_EQ(tooltest::RunTool("espeak-ng --stdout '" + text +
                                "' | sox -t wav - -r 8000 -c 1 -b 16 -e signed -t raw " + raw),
              0);
    const auto speech = tooltest::ReadSamples(raw);
    // One minute at 8000 Hz is 480000 samples, the least the check accepts.
    ASSERT_GE(speech.size(), 60u * 8000);
    EXPECT_EQ(Detect(speech), "");
}

// Every detector made logs its 16 filters, an entry of its own each, in order: frequency,
// bin (frequency * block / 8000) and Goertzel coefficient 2 cos(2 pi f / 8000).
TEST(DTMFDetector, EachDetectorLogsItsFilterTable)
{
    rtptest::ScopedPluginLog logFolder;
    rtptest::LogLines lines;
    // These are the eight DTMF frequencies, then the second harmonic of each in the same order,
    // e.g. 1394 = 2 × 697.
    const double frequencies[16] = {697,  770,  852,  941,  1209, 1336, 1477, 1633,
                                    1394, 1540, 1704, 1882, 2418, 2672, 2954, 3266};
    std::string table;
    for (int i = 0; i < 16; ++i) {
        const double f = frequencies[i];
        const float coefficient = static_cast<float>(2.0 * std::cos(2.0 * std::numbers::pi * f / 8000.0));
        char line[96];
        // The bin uses a block of 245 samples, so 697 Hz gives 697 × 245 / 8000 ≈ 21.35.
        std::snprintf(line, sizeof line, "ch: %d:  F: %f, K: %f, coef: %f.\n", i, f, f * 245 / 8000.0,
                      coefficient);
        table += line;
    }
    {
        Recorder r;
        // Two detectors built in their own scope write the table twice, hence table + table below.
        DTMF::Detector first(&r), second(&r);
    }
    EXPECT_EQ(lines.text, table + table);
    const std::string file = TempTree::ReadAll(PluginLog().GetPath());
    // Two tables of 16 entries give 32 lines in the log file.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 32);
    // In the file each entry has 26 characters before "ch: ", checked on both the first and the
    // second line.
    EXPECT_EQ(file.substr(0, 4 + 26), file.substr(0, 26) + "ch: ");
    EXPECT_EQ(file.substr(file.find('\n') + 1 + 26, 7), "ch: 1: ");
}
