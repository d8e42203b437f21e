// Talk-off: keys heard in 12 minutes of synthetic speech in 20 languages, each in its own
// voice, male and female, at several speeds and pitches (tests/tools/speech_corpus.py), by
// the phone's detector and by multimon-ng in the same run. The detector may hear no more
// false keys than multimon-ng. Needs python3, espeak-ng, sox and multimon-ng; takes about
// half a minute.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capture/PluginLog.h"
#include "capture/tests/DTMFPeer.h"
#include "tests/support/TempTree.h"

namespace {

using namespace dtmfpeer;

TEST(InbandDTMFTalkOff, NoMoreFalseKeysInSpeechThanMultimon)
{
    if (!Shell("command -v python3") || !Shell("command -v sox") || !Shell("command -v multimon-ng") ||
        !Shell("command -v espeak-ng"))
        GTEST_SKIP() << "python3, sox, multimon-ng or espeak-ng is not installed (scripts/install-deps.sh)";
    PluginLog().SetEnabled(false);
    TempTree tree;
    const std::string speech = (tree / "speech.al").string();
    ASSERT_TRUE(Shell("python3 " ZYR_SOURCE_DIR "/tests/tools/speech_corpus.py '" + speech + "' 12"));
    const size_t samples = TempTree::ReadAll(speech).size();
    ASSERT_GE(samples, 12u * 60u * 8000u);
    const std::string peer = MultimonKeys(speech);
    const std::string ours = PhoneKeys(speech, false);
    std::printf("talk-off in %.1f minutes of speech: ours %zu ('%s'), multimon-ng %zu ('%s')\n",
                samples / 8000.0 / 60.0, ours.size(), ours.c_str(), peer.size(), peer.c_str());
    EXPECT_LE(ours.size(), peer.size());
    EXPECT_EQ(PhoneKeys(speech, true), ours);
}

} // namespace
