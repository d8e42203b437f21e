// In-band keys against multimon-ng: the 16 DTMF keys as sox makes them in A-law, and a
// sentence of espeak-ng speech. Needs sox, multimon-ng and espeak-ng.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/PluginLog.h"
#include "capture/tests/DTMFPeer.h"
#include "tests/support/TempTree.h"

namespace {

using namespace dtmfpeer;

class InbandDTMFPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!Shell("command -v sox") || !Shell("command -v multimon-ng") || !Shell("command -v espeak-ng"))
            GTEST_SKIP() << "sox, multimon-ng or espeak-ng is not installed (scripts/install-deps.sh)";
        PluginLog().SetEnabled(false);
    }
    TempTree tree;
};

TEST_F(InbandDTMFPeerTest, TheSixteenKeysOfSox)
{
    const char* rows[] = {"697", "770", "852", "941"};
    const char* columns[] = {"1209", "1336", "1477", "1633"};
    const std::string all = (tree / "keys.al").string();
    const std::string tone = (tree / "t.al").string(), gap = (tree / "q.al").string();
    ASSERT_TRUE(Shell("sox -n -r 8000 -c 1 -e a-law -t al '" + gap + "' trim 0 0.1"));
    std::string keys;
    for (const char* row : rows) {
        for (const char* column : columns) {
            ASSERT_TRUE(Shell(std::string("sox -n -r 8000 -c 1 -e a-law -t al '") + tone +
                              "' synth 0.1 sine " + row + " sine " + column + " remix - vol 0.7"));
            keys += TempTree::ReadAll(tone) + TempTree::ReadAll(gap);
        }
    }
    TempTree::WriteAll(all, keys);
    ASSERT_EQ(keys.size(), 16u * 1600u);
    const std::string heard = MultimonKeys(all);
    ASSERT_EQ(heard, "123A456B789C*0#D");
    // The fourth column (A to D) is no key of a phone: the detector gives none for it.
    std::string expected;
    for (char key : heard) {
        if (key < 'A' || key > 'D')
            expected += key;
    }
    EXPECT_EQ(PhoneKeys(all, false), expected);
    EXPECT_EQ(PhoneKeys(all, true), expected);
}

// Keys as sox writes them: each `toneMs` of its two tones (scaled by `shift`), then `gapMs`
// of silence, after 100 ms of silence.
std::string KeySequence(TempTree& tree, const std::string& keys, int toneMs, int gapMs, double shift = 1.0)
{
    const std::string tone = (tree / "tone.al").string(), gap = (tree / "gap.al").string();
    const std::string all = (tree / "keys.al").string();
    auto silence = [&](int ms) {
        EXPECT_TRUE(
            Shell("sox -n -r 8000 -c 1 -e a-law -t al '" + gap + "' trim 0 " + std::to_string(ms / 1000.0)));
        return TempTree::ReadAll(gap);
    };
    std::string audio = silence(100);
    const std::string layout = "123A456B789C*0#D";
    const double rows[] = {697, 770, 852, 941}, columns[] = {1209, 1336, 1477, 1633};
    for (char key : keys) {
        const size_t at = layout.find(key);
        EXPECT_TRUE(Shell("sox -n -r 8000 -c 1 -e a-law -t al '" + tone + "' synth " +
                          std::to_string(toneMs / 1000.0) + " sine " + std::to_string(rows[at / 4] * shift) +
                          " sine " + std::to_string(columns[at % 4] * shift) + " remix - vol 0.7"));
        audio += TempTree::ReadAll(tone) + silence(gapMs);
    }
    audio += silence(100);
    TempTree::WriteAll(all, audio);
    return all;
}

TEST_F(InbandDTMFPeerTest, ShortKeysAndShortPauses)
{
    const std::string keys = "1234567890*#";
    // The shortest keys a line must carry: 40 ms of tone, 40 ms of pause, also the same key twice.
    for (const std::string& sequence : {keys, std::string("1155##00")}) {
        const std::string file = KeySequence(tree, sequence, 40, 40);
        EXPECT_EQ(PhoneKeys(file, false), sequence);
        EXPECT_EQ(PhoneKeys(file, true), sequence);
    }
    // Keys of 40 ms with 20 ms pauses, also with tones 1.5 % off: each still fills enough windows.
    for (double shift : {1.015, 0.985}) {
        const std::string file = KeySequence(tree, keys, 40, 20, shift);
        EXPECT_EQ(PhoneKeys(file, false), keys) << shift;
        EXPECT_EQ(PhoneKeys(file, true), keys) << shift;
    }
    // Shorter pauses between different keys: heard as well as multimon-ng hears them.
    for (int gap : {30, 20}) {
        const std::string file = KeySequence(tree, keys, 40, gap);
        const std::string peer = MultimonKeys(file);
        const std::string ours = PhoneKeys(file, false);
        std::printf("40 ms keys, %d ms pauses: ours %zu of %zu, multimon-ng %zu\n", gap, ours.size(),
                    keys.size(), peer.size());
        EXPECT_EQ(ours, keys) << gap << " ms";
        EXPECT_EQ(PhoneKeys(file, true), ours);
    }
}

// The same key pressed again after a pause of 20 ms is a key of its own, however many windows
// a key needs; an interruption of 10 ms within one key is none (ITU-T Q.24 bridges it).
TEST_F(InbandDTMFPeerTest, TheSameKeyAgainAfterAShortPause)
{
    const std::string keys = "00449911555#";
    const std::string file = KeySequence(tree, keys, 40, 20);
    ASSERT_EQ(MultimonKeys(file), keys);
    for (int required : {3, 5, 7}) {
        EXPECT_EQ(PhoneKeys(file, false, required), keys) << required << " windows";
        EXPECT_EQ(PhoneKeys(file, true, required), keys) << required << " windows";
    }
    const std::string broken = KeySequence(tree, "11", 40, 10);
    for (int required : {3, 5, 7}) {
        EXPECT_EQ(PhoneKeys(broken, false, required), "1") << required << " windows";
        EXPECT_EQ(PhoneKeys(broken, true, required), "1") << required << " windows";
    }
}

TEST_F(InbandDTMFPeerTest, KeysOffTheirFrequencies)
{
    const std::string keys = "1234567890*#";
    // Taken within 1.5 % of the tones, refused 3.5 % and more away.
    const struct
    {
        double shift;
        bool taken;
    } cases[] = {{1.015, true}, {0.985, true}, {1.035, false}, {0.965, false}, {1.05, false}, {0.95, false}};
    for (const auto& c : cases) {
        const std::string file = KeySequence(tree, keys, 80, 80, c.shift);
        const std::string ours = PhoneKeys(file, false);
        std::printf("tones x %.3f: ours %zu of %zu, multimon-ng %zu\n", c.shift, ours.size(), keys.size(),
                    MultimonKeys(file).size());
        EXPECT_EQ(ours, c.taken ? keys : "") << c.shift;
        EXPECT_EQ(PhoneKeys(file, true), ours) << c.shift;
    }
}

TEST_F(InbandDTMFPeerTest, ShortBurstsOfTwoTonesAreNoKeys)
{
    // Speech holds two tones of a key for moments, far shorter than the 40 ms of a key: such
    // bursts must not count. multimon-ng, in the same run, takes none of 12 ms and some of
    // 16 ms at the exact tones; the detector takes none, and so never more than it.
    const std::string keys = "1234567890*#";
    for (int ms : {12, 16}) {
        for (double shift : {1.0, 1.015, 0.985}) {
            const std::string file = KeySequence(tree, keys, ms, 60, shift);
            const std::string peer = MultimonKeys(file);
            const std::string ours = PhoneKeys(file, false);
            std::printf("%d ms bursts, tones x %.3f: ours %zu, multimon-ng %zu of %zu\n", ms, shift,
                        ours.size(), peer.size(), keys.size());
            EXPECT_EQ(ours, "") << ms << " ms x " << shift;
            EXPECT_LE(ours.size(), peer.size()) << ms << " ms x " << shift;
            EXPECT_EQ(PhoneKeys(file, true), ours);
        }
    }
}

TEST_F(InbandDTMFPeerTest, SpeechGivesNoKeys)
{
    const std::string wav = (tree / "speech.wav").string(), alaw = (tree / "speech.al").string();
    ASSERT_TRUE(Shell("espeak-ng -w '" + wav +
                      "' 'Hello, this is the front desk. Your table for four is ready at nine thirty, "
                      "please call us back on extension two one five if anything changes.'"));
    ASSERT_TRUE(Shell("sox '" + wav + "' -r 8000 -c 1 -e a-law -t al '" + alaw + "'"));
    EXPECT_EQ(MultimonKeys(alaw), "");
    EXPECT_EQ(PhoneKeys(alaw, false), "");
    EXPECT_EQ(PhoneKeys(alaw, true), "");
}

} // namespace
