// The recorder (headless ZyRecorder) on the real plug-in and the real capture helper, capturing
// one end of a veth pair in a network namespace of the test's own, with an IPExclusionFilter
// of 700 hosts: a text that the capture library's compiler takes most of a minute over. Root
// only (a namespace and a veth); without root every case skips.
//  - The plug-in's log says that the filter is too slow to compile; the capture goes on
//    without it (as it does without a filter that does not compile), and the call sent on the
//    adapter is recorded. No device error, no reload.
//  - Told to end while the filter is being compiled, in each way a user's session tells it (the
//    session's end, its terminal closing, SIGTERM alone, "ZyRecorder stop"), the recorder ends
//    in its usual time: the compilation is given up.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/helper/FilterCompiler.h"
#include "capture/helper/tests/HugeFilter.h"
#include "capture/tests/support/BusyAdapter.h"
#include "recorder/tests/PluginRecorder.h"
#include "recorder/tests/ReplayedCall.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace pluginrecorder;
using namespace std::chrono_literals;

namespace {

const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";
const std::string kCallEnd = "******* Call End *********";
const std::string kTooSlow = "QVPCapDevice: *** ERROR *** IPExclusionFilter is too slow to compile";
// How long the recorder takes to end once told to, with no call going on: the plug-in's close
// and the recorder's own, some 1.2 s, with a loaded machine's margin. Far less than what is left
// of the compiler's bound (10 s) two seconds into it, let alone of the compilation (a minute).
constexpr auto kUsualEnd = 6s;
// After a call: the close's hand-over may take its longest and the helper its bound to end, as
// on a loaded machine (about 1.2 s on an idle one).
constexpr auto kUsualEndAfterACall = 15s;

void SendAtPace(const busy::PrivateVeth& link, const std::vector<replayedcall::PacedFrame>& frames)
{
    const double start = Now() + 0.1;
    for (const auto& f : frames) {
        SleepUntil(start + f.at);
        link.Inject(f.bytes);
    }
}

// The plug-in's settings of the generated call, capturing the namespace's veth, with the
// exclusion of 700 hosts the call does not come from.
std::string SlowFilterSettings(const fs::path& folder)
{
    const fs::path capture = folder / "call.pcap";
    const fs::path settings = folder / "voip-sip.xml";
    if (!replayedcall::Generate(capture, 3) ||
        !replayedcall::WritePluginSettings(folder / "call.json", busy::PrivateVeth::kCaptureSide, settings))
        return {};
    std::string text = TempTree::ReadAll(settings);
    const size_t end = text.find("</section>");
    if (end == std::string::npos)
        return {};
    return text.insert(end, "<IPExclusionFilter>" + testhelper::SlowExclusion() + "</IPExclusionFilter>");
}

class FilterTooSlow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string missing = replayedcall::Missing(kPlugin); !missing.empty())
            GTEST_SKIP() << missing;
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a private network namespace and a veth pair";
        settings_ = SlowFilterSettings(tree_.Root());
        ASSERT_FALSE(settings_.empty());
    }
    // A recorder on the slow filter's settings, on the veth of the calling thread's namespace
    // (`link`, made in that thread), once the plug-in's log has a line holding `awaited`; false,
    // with the reason in `error` and the recorder ended, when the veth or the line did not come.
    bool StartOnVeth(const busy::PrivateVeth& link, const fs::path& root, ChildReaper& children,
                     platform::Process& recorder, const std::string& awaited, std::chrono::milliseconds limit,
                     std::string& error, const std::string& failure)
    {
        if (!link.Ready()) {
            error = link.Why();
            return false;
        }
        return StartRecorderUntil(root, settings_, children, recorder, awaited, limit, error, failure);
    }
    TempTree tree_;
    std::string settings_;
};

// Ends the recorder if a case left it running.
void Kill(platform::Process& recorder)
{
    if (!recorder.Valid())
        return;
    recorder.Signal(SIGKILL);
    recorder.Wait(10000);
}

} // namespace

// The filter is said to be too slow to compile, the capture starts without it, and a call sent
// on the adapter is recorded; the recorder ends at SIGTERM in its usual time.
TEST_F(FilterTooSlow, IsSaidAndTheCaptureGoesOnWithoutItRecordingTheCall)
{
    const std::vector<replayedcall::PacedFrame> frames = replayedcall::PacedFrames(tree_ / "call.pcap");
    const fs::path root = tree_ / "run";
    std::string error;
    double took = -1;
    std::thread([&] {
        busy::PrivateVeth link;
        ChildReaper children;
        platform::Process recorder;
        // The compiler's bound, and the start after it.
        if (!StartOnVeth(link, root, children, recorder, kCapturing,
                         std::chrono::milliseconds(FilterCompiler::kLimitMs) + 30s, error,
                         "the capture did not start"))
            return;
        SendAtPace(link, frames);
        if (!WaitUntil(
                [&] {
                    return !LogTimes(PluginLogPath(root), kCallEnd).empty() &&
                           RecordingFiles(root / "recordings", ".zyr.tmp").empty();
                },
                30s))
            error = "the call was not closed; ";
        const auto asked = std::chrono::steady_clock::now();
        recorder.Signal(SIGTERM);
        if (recorder.Wait(60000) != 0)
            error += "the recorder did not end cleanly";
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        Kill(recorder);
    }).join();
    const std::string log = TempTree::ReadAll(PluginLogPath(root));
    ASSERT_EQ(error, "") << PluginLogPath(root);
    EXPECT_EQ(RecordingFiles(root / "recordings").size(), 1u);
    EXPECT_NE(log.find(kTooSlow + ": not compiled within 10 s; it is not used"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pcap reports error"), std::string::npos) << "a device error";
    EXPECT_LT(took, std::chrono::duration<double>(kUsualEndAfterACall).count());
    std::printf("the recorder ended %.2f s after SIGTERM\n", took);
}

namespace {

struct EndWay
{
    std::string name;
    std::vector<int> signals; // back to back; none: "ZyRecorder stop"
};

std::vector<EndWay> EndWays()
{
    std::vector<EndWay> ways;
    for (const SessionEnd& end : SessionEnds())
        ways.push_back({end.name, end.sent});
    ways.push_back({"SIGTERM alone", {SIGTERM}});
    ways.push_back({"ZyRecorder stop", {}});
    return ways;
}

} // namespace

// Told to end while the plug-in compiles the filter (the user logs out as the recorder starts):
// the recorder ends in its usual time, whichever way it is told.
TEST_F(FilterTooSlow, TheRecorderEndsInItsUsualTimeWhileTheFilterIsCompiled)
{
    const std::vector<EndWay> ways = EndWays();
    for (size_t i = 0; i < ways.size(); ++i) {
        const EndWay& way = ways[i];
        SCOPED_TRACE(way.name);
        const fs::path root = tree_ / ("end-" + std::to_string(i));
        std::string error;
        double took = -1;
        bool ended = false;
        std::thread([&] {
            busy::PrivateVeth link;
            ChildReaper children;
            platform::Process recorder;
            if (!StartOnVeth(link, root, children, recorder, "IPExclusionFilter=", 30s, error,
                             "the plug-in did not read its settings"))
                return;
            // Part of the scenario: the session ends a moment into the recorder's start, the
            // compilation well under way and far from its end.
            std::this_thread::sleep_for(2s);
            const std::string log = TempTree::ReadAll(PluginLogPath(root));
            if (log.find(kCapturing) != std::string::npos || log.find(kTooSlow) != std::string::npos) {
                error = "the filter was no longer being compiled at the end";
                Kill(recorder);
                return;
            }
            const auto asked = std::chrono::steady_clock::now();
            if (way.signals.empty()) {
                platform::Process command = StartRecorder(root, children, {"stop"});
                if (command.Wait(60000) != 0)
                    error += "the stop command did not end; ";
            }
            for (int sig : way.signals)
                recorder.Signal(sig);
            const std::optional<int> status = recorder.Wait(60000);
            took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            ended = status.has_value();
            if (way.signals.empty() && status != 0)
                error += "the recorder did not end cleanly at the stop command; ";
            Kill(recorder);
        }).join();
        EXPECT_EQ(error, "") << PluginLogPath(root);
        EXPECT_TRUE(ended) << "not ended 60 s after it was told to";
        EXPECT_LT(took, std::chrono::duration<double>(kUsualEnd).count());
        if (ended)
            std::printf("%s: the recorder ended %.2f s after it was told to\n", way.name.c_str(), took);
    }
}
