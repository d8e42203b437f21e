// The live monitor on the real capture plug-in replaying a generated call, played on a card
// that runs on the wall clock: the plug-in hands the call's audio over in bursts of up to a
// second (the pump hands a stream on a second at a time), and the listener hears the
// whole call without a gap.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "recorder/ReplayOut.h"
#include "recorder/tests/ClockedSpeaker.h"
#include "recorder/tests/EngineFixture.h"
#include "recorder/tests/ReplayedCall.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";
constexpr int kCallSeconds = 30;

} // namespace

class LiveMonitorReplay : public EngineTest
{
protected:
    void SetUp() override
    {
        if (const std::string missing = replayedcall::Missing(kPlugin); !missing.empty())
            GTEST_SKIP() << missing;
        EngineTest::SetUp();
        const fs::path capture = tree_ / "call.pcap";
        ASSERT_TRUE(replayedcall::Generate(capture, kCallSeconds));
        // The plug-in's settings of the call, replaying its capture.
        const fs::path settings = tree_ / "common/Quorvane/Configuration/voip-sip.xml";
        fs::create_directories(settings.parent_path());
        ASSERT_TRUE(replayedcall::WritePluginSettings(tree_ / "call.json", capture, settings));
        heard_ = tree_ / "heard.raw";
        clockedspeaker::Use(tree_ / "asound.conf", heard_);
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        clockedspeaker::Leave();
    }

    fs::path heard_;
};

TEST_F(LiveMonitorReplay, AWholeCallIsHeardWithoutAGap)
{
    Settings().Set(Setting::Compress, 0);
    manager_ =
        std::make_unique<CRecordManager>(RecorderPaths{kPlugin, "/nonexistent/libCloudServices_QVN.so"});
    manager_->Init(&window_);
    manager_->SetLiveMonitor(true);
    ASSERT_TRUE(window_.WaitSaved(1, (kCallSeconds + 60) * 1000)) << "the call was not recorded";
    CReplayOut* monitor = manager_->LiveMonitor();
    ASSERT_NE(monitor, nullptr);
    // What the monitor still holds goes to the card. The card writes what it takes to the
    // file at once, and a gap only when it starts again, so what it has still to play is
    // already there.
    WaitUntil([&] { return monitor->RingBytes() < CReplayOut::kBufferBytes && monitor->BuffersInUse() == 0; },
              std::chrono::seconds(10));
    manager_->SetLiveMonitor(false);
    std::string audio;
    ReadHeader(window_.Saved().front(), &audio);
    const std::string raw = TempTree::ReadAll(heard_);
    const std::string gaps = TempTree::ReadAll(heard_.string() + ".gaps");
    const double recorded = audio.size() / 8000.0, listened = raw.size() / 2 / 8000.0;
    std::printf("live monitor: %.2f s heard of a %.2f s recording; gaps (at, length):\n%s", listened,
                recorded, gaps.c_str());
    EXPECT_EQ(gaps, "") << "the card ran dry";
    // Everything but the last part buffer (which waits for audio that never comes) is heard.
    EXPECT_GT(listened, recorded - 0.2);
    EXPECT_GT(recorded, kCallSeconds - 1);
}
