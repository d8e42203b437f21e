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

#include "recorder/tests/BackToBackCalls.h"
#include "recorder/tests/PluginRecorder.h"
#include "recorder/tests/ReplayedCall.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace pluginrecorder;

namespace {

const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";
constexpr double kTalkSeconds = 3;
constexpr size_t kPiece = 160; // 20 ms

struct Gap
{
    double seconds;
    double at;
    const char* stamps;
};

void PrintTo(const Gap& g, std::ostream* os)
{
    *os << g.seconds << " s at " << g.at << " s, time stamps " << g.stamps;
}

// The recording told in 20 ms pieces: true where the call's tones sound.
std::vector<bool> Sounding(const std::vector<int16_t>& samples)
{
    std::vector<bool> pieces;
    for (size_t at = 0; at + kPiece <= samples.size(); at += kPiece) {
        const std::vector<int16_t> piece(samples.begin() + static_cast<long>(at),
                                         samples.begin() + static_cast<long>(at + kPiece));
        pieces.push_back(backtoback::TonePower(piece, 440) + backtoback::TonePower(piece, 1000) > 1e4);
    }
    return pieces;
}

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
    char args[160];
    std::snprintf(args, sizeof args, " --seconds %g --rtp-gap %g --rtp-gap-at %g --rtp-gap-stamps %s",
                  kTalkSeconds, gap.seconds, gap.at, gap.stamps);
    const std::string tool = std::string(ZYR_SOURCE_DIR) + "/tests/tools/unistim_capture.py";
    ASSERT_EQ(std::system(("python3 '" + tool + "' outgoing --codec PCMA" + args + " --out '" +
                           capture.string() + "' >/dev/null")
                              .c_str()),
              0);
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

    const std::vector<bool> pieces = Sounding(backtoback::Samples(recording));
    const auto talk = static_cast<long>(kTalkSeconds * 50), before = static_cast<long>(gap.at * 50 + 0.5),
               silent = static_cast<long>(gap.seconds * 50 + 0.5);
    EXPECT_GE(std::count(pieces.begin(), pieces.end(), true), talk - 2) << "tones lost";
    const auto firstSound = std::find(pieces.begin(), pieces.end(), true) - pieces.begin();
    const auto gapStart = std::find(pieces.begin() + firstSound, pieces.end(), false) - pieces.begin();
    const auto gapEnd = std::find(pieces.begin() + gapStart, pieces.end(), true) - pieces.begin();
    EXPECT_LE(firstSound, 1);
    EXPECT_NEAR(static_cast<double>(gapStart - firstSound), static_cast<double>(before), 1);
    EXPECT_NEAR(static_cast<double>(gapEnd - gapStart), static_cast<double>(silent), 1)
        << "the gap's silence";
    EXPECT_NEAR(SoxSeconds(recording, tree_.Root()), kTalkSeconds + gap.seconds, 0.05) << recording;
}

INSTANTIATE_TEST_SUITE_P(Gaps, RtpGapRecording,
                         ::testing::Values(Gap{2, 1, "running"}, Gap{2, 1, "held"}, Gap{5, 1, "running"},
                                           Gap{1, 0.02, "held"}),
                         [](const auto& info) {
                             const Gap& g = info.param;
                             return std::to_string(static_cast<int>(g.seconds * 1000)) + "ms_at" +
                                    std::to_string(static_cast<int>(g.at * 1000)) + "ms_" + g.stamps;
                         });
