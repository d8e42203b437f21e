// The program as a user starts it: single instance, "stop", SIGTERM during a call.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

class ZyRecorderProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(tree_ / "prefix/lib/zyr");
        fs::create_symlink(ZYR_FAKE_PLUGIN, tree_ / "prefix/lib/zyr/libMultiZyR.so");
        calls_ = tree_ / "home/Documents/My Calls";
    }

    platform::Process Start(const std::vector<std::string>& args, const std::string& script = {},
                            std::vector<std::string> env = {})
    {
        env.push_back("ZYR_PREFIX=" + (tree_ / "prefix").string());
        if (!script.empty()) {
            TempTree::WriteAll(tree_ / "script.txt", script);
            env.push_back("ZYR_FAKE_SCRIPT=" + (tree_ / "script.txt").string());
        }
        platform::Process p = platform::Process::Spawn(ZYR_RECORDER_EXE, args, env);
        children_.Add(p.Pid());
        return p;
    }

    bool WaitRunning()
    {
        platform::SingleInstance probe("ZyRecorder");
        for (int i = 0; i < 500; ++i) {
            if (probe.OtherRunning())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<fs::path> Recordings(const std::string& extension)
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(calls_, ec))
            if (e.path().string().ends_with(extension))
                out.push_back(e.path());
        return out;
    }

    TempTree tree_;
    fs::path calls_;
    ChildReaper children_;  // destroyed first: no recorder outlives its test
};

TEST_F(ZyRecorderProgram, StopEndsTheRunningRecorderAndASecondStartLeavesItRunning)
{
    platform::Process first = Start({});
    ASSERT_TRUE(WaitRunning());
    platform::Process second = Start({});
    EXPECT_EQ(second.Wait(10000), 0);
    EXPECT_FALSE(first.Wait(100).has_value());

    platform::Process stop = Start({"Stop"});
    EXPECT_EQ(stop.Wait(30000), 0);
    // The stop start returned only once the recorder had gone.
    EXPECT_EQ(first.Wait(0), 0);
    EXPECT_FALSE(platform::SingleInstance("ZyRecorder").OtherRunning());
}

TEST_F(ZyRecorderProgram, StopWithoutARecorder_EndsAtOnceAndWritesNoLog)
{
    platform::Process stop = Start({"stop"});
    EXPECT_EQ(stop.Wait(10000), 0);
    EXPECT_FALSE(fs::exists(tree_ / "common/Quorvane/Zy Recorder/Log"));
}

TEST_F(ZyRecorderProgram, SigtermDuringACall_KeepsTheRecording)
{
    platform::Process recorder =
        Start({}, "status 1 0\ncaller 1 5550100\nstate 1 3\ntone 1 3000 440 880\nsleep 60000\n");
    ASSERT_TRUE(WaitRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_EQ(Recordings(".zyr.tmp").size(), 1u);
    recorder.Signal(SIGTERM);
    EXPECT_EQ(recorder.Wait(20000), 0);
    EXPECT_TRUE(Recordings(".zyr.tmp").empty());
    ASSERT_EQ(Recordings(".zyr").size(), 1u);
    EXPECT_GT(fs::file_size(Recordings(".zyr").front()), 1440u);
}

TEST_F(ZyRecorderProgram, PlainStartBehindAClosingRecorder_WaitsAndThenRuns)
{
    const std::vector<std::string> slowClose = {"ZYR_FAKE_CLOSE_DELAY_MS=1500"};
    platform::Process first = Start({}, {}, slowClose);
    ASSERT_TRUE(WaitRunning());
    first.Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::Process second = Start({}, {}, slowClose);
    EXPECT_EQ(first.Wait(10000), 0);
    EXPECT_FALSE(second.Wait(1000).has_value()); // it did not give up: it runs now
    EXPECT_TRUE(platform::SingleInstance("ZyRecorder").OtherRunning());
    platform::Process stop = Start({"stop"});
    EXPECT_EQ(stop.Wait(30000), 0);
    EXPECT_EQ(second.Wait(0), 0);
}
