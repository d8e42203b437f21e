// The recorder (headless ZyRecorder) on the real plug-in replaying a call whose RTP stops for
// a while on both sides and then resumes, with no word from the signalling: the recording
// holds every 20 ms of the call's tones, and the gap as silence of its length where it came,
// whether the phones ran their RTP time stamps on through it or not. The recording's length is
// measured with sox as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recorder/tests/PluginRecorder.h"
#include "recorder/tests/ReplayedCall.h"
#include "recorder/tests/RtpGapCall.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace pluginrecorder;

namespace {

const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";
using rtpgap::Gap;

// The recording's length in seconds as sox reads its A-law audio; -1 when sox cannot.
double SoxSeconds(const fs::path& recording, const fs::path& folder)
{
    const fs::path raw = folder / "audio.al";
    const std::string bytes = TempTree::ReadAll(recording);
    if (bytes.size() <= LegacyHeader::kSize)
        return -1;
    TempTree::WriteAll(raw, bytes.substr(LegacyHeader::kSize));
    FILE* pipe = popen(("sox -t al -r 8000 -c 1 '" + raw.string() + "' -n stat 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    double seconds = -1;
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
        std::sscanf(line, "Length (seconds): %lf", &seconds);
    pclose(pipe);
    return seconds;
}

class RtpGapRecording : public ::testing::TestWithParam<Gap>
{
protected:
    void SetUp() override
    {
        if (const std::string missing = replayedcall::Missing(kPlugin); !missing.empty())
            GTEST_SKIP() << missing;
        if (!replayedcall::Have("sox"))
            GTEST_SKIP() << "sox missing";
    }
    TempTree tree_;
};

} // namespace

TEST_P(RtpGapRecording, TheRecordingKeepsTheCallsTimeLine)
{
    const Gap gap = GetParam();
    const fs::path capture = tree_ / "call.pcap";
    ASSERT_TRUE(rtpgap::Generate(capture, gap));
    const fs::path settings = tree_ / "voip-sip.xml";
    ASSERT_TRUE(replayedcall::WritePluginSettings(tree_ / "call.json", capture, settings));
    const fs::path root = tree_ / "replay";
    Prepare(root, TempTree::ReadAll(settings));
    ChildReaper children;
    platform::Process recorder = StartRecorder(root, children);
    // The file is replayed over and over: the first pass's call is the first recording kept.
    const bool kept = WaitUntil([&] { return !RecordingFiles(root / "recordings", ".zyr").empty(); },
                                std::chrono::seconds(90));
    EXPECT_TRUE(EndRecorder(recorder));
    ASSERT_TRUE(kept) << PluginLogPath(root);
    std::vector<fs::path> files = RecordingFiles(root / "recordings", ".zyr");
    std::sort(files.begin(), files.end());
    const fs::path recording = files.front();

    EXPECT_EQ(rtpgap::Check(recording, gap), "") << recording;
    EXPECT_NEAR(SoxSeconds(recording, tree_.Root()), rtpgap::kTalkSeconds + gap.seconds, 0.05) << recording;
}

INSTANTIATE_TEST_SUITE_P(Gaps, RtpGapRecording,
                         ::testing::Values(Gap{2, 1, "running"}, Gap{2, 1, "held"}, Gap{5, 1, "running"},
                                           Gap{1, 0.02, "held"}),
                         [](const auto& info) { return rtpgap::Name(info.param); });
