// The recorder (headless ZyRecorder) on the real plug-in, with capture sources as users name
// them in the plug-in's settings:
//  - a capture file of two calls of one phone, the second opened half a second after the
//    first was closed: two recordings, each with its own caller ID, direction and audio;
//  - "any", which the capture helper refuses: the plug-in's log gives the helper's reason,
//    not a capture file that is missing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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

class CaptureSources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string missing = replayedcall::Missing(kPlugin); !missing.empty())
            GTEST_SKIP() << missing;
    }
    TempTree tree_;
};

} // namespace

// The replay hands the file's packets over within 100 ms of their time, as a live adapter's
// frames may come: the first call's end reaches the recorder before the second call's start.
TEST_F(CaptureSources, ReplayedCallsHalfASecondApartAreRecordedApart)
{
    const fs::path capture = tree_ / "calls.pcap";
    ASSERT_TRUE(backtoback::Generate(capture, 0.5, 2));
    const fs::path settings = tree_ / "voip-sip.xml";
    ASSERT_TRUE(replayedcall::WritePluginSettings(tree_ / "calls.json", capture, settings));
    const fs::path root = tree_ / "replay";
    Prepare(root, TempTree::ReadAll(settings));
    ChildReaper children;
    platform::Process recorder = StartRecorder(root, children);
    // The file is replayed over and over: the first pass's two calls are the first two
    // recordings, kept once the second call has ended and its recording is closed.
    const bool closed = WaitUntil(
        [&] {
            return LogTimes(PluginLogPath(root), "******* Call End *********").size() >= 2 &&
                   RecordingFiles(root / "recordings", ".zyr.tmp").empty();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(EndRecorder(recorder));
    ASSERT_TRUE(closed) << PluginLogPath(root);
    EXPECT_EQ(backtoback::CheckTwoCalls(root / "recordings"), "");
}

TEST_F(CaptureSources, AnyAdapterIsRefusedWithTheCaptureHelpersReason)
{
    const fs::path root = tree_ / "any";
    Prepare(root, "<profile version=\"1\"><section name=\"settings\"><CaptureDevice>any</CaptureDevice>"
                  "<SerialNo>1000</SerialNo></section></profile>");
    ChildReaper children;
    platform::Process recorder = StartRecorder(root, children);
    const std::string failed = "QVPCapDevice::Start: *** ERROR *** Could not start the pcap driver";
    const bool reported =
        WaitUntil([&] { return !LogTimes(PluginLogPath(root), failed).empty(); }, std::chrono::seconds(60));
    EXPECT_TRUE(EndRecorder(recorder));
    ASSERT_TRUE(reported) << PluginLogPath(root);
    const std::string log = TempTree::ReadAll(PluginLogPath(root));
    EXPECT_NE(log.find("Attempting opening device: any."), std::string::npos) << log;
    EXPECT_NE(log.find("cannot capture on 'any': 'any' captures every adapter at once"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Attempting opening file: any"), std::string::npos) << log;
}
