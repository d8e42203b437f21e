// The restart after OK against a stand-in recorder that logs each start's arguments and
// times: the "stop" start first, the plain start only after it has ended and at least a
// second after it began, and a warning when the stop does not end or fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/RecorderRestart.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"

namespace {

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Start
{
    std::string event; // "begin" or "end"
    std::string args;
    long long ms;
};

class RestartFixture : public testing::Test
{
protected:
    // stopSeconds: how long the "stop" start takes; stopStatus: its exit status.
    std::string FakeRecorder(const std::string& stopSeconds, int stopStatus)
    {
        const std::string path = (tree_ / "bin/ZyRecorder").string();
        TempTree::WriteAll(path, "#!/bin/sh\n"
                                 "log='" +
                                     Log() +
                                     "'\n"
                                     "echo \"begin [$*] $(date +%s%3N)\" >> \"$log\"\n"
                                     "case \"$*\" in *stop*) sleep " +
                                     stopSeconds + "; code=" + std::to_string(stopStatus) +
                                     ";; *) code=0;; esac\n"
                                     "echo \"end [$*] $(date +%s%3N)\" >> \"$log\"\n"
                                     "exit $code\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string Log() const { return (tree_ / "starts.log").string(); }
    std::vector<Start> Starts() const
    {
        std::vector<Start> starts;
        std::istringstream in(TempTree::ReadAll(Log()));
        std::string line;
        while (std::getline(in, line)) {
            Start s;
            size_t open = line.find('['), close = line.find(']');
            s.event = line.substr(0, open - 1);
            s.args = line.substr(open + 1, close - open - 1);
            s.ms = std::stoll(line.substr(close + 2));
            starts.push_back(s);
        }
        return starts;
    }
    // Waits (bounded) for the plain start to have logged its end.
    void WaitForLines(size_t n)
    {
        for (int i = 0; i < 100 && Starts().size() < n; ++i)
            usleep(50 * 1000);
    }
    // Waits (bounded) for a child that ends by itself.
    static void EndOf(pid_t pid)
    {
        int status = 0;
        for (int i = 0; i < 100 && pid > 0 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            usleep(50 * 1000);
    }
    TempTree tree_;
    ChildReaper reaper_;
};

TEST_F(RestartFixture, StopEndsBeforeThePlainStartWhichComesASecondLaterAtLeast)
{
    RecorderRestart::Options options;
    options.program = FakeRecorder("0", 0);
    const long long begun = NowMs();
    auto result = RecorderRestart::Run(options);
    reaper_.Add(result.started);
    reaper_.Add(result.stopper);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.warning, "");
    WaitForLines(4);
    auto starts = Starts();
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[0].event + starts[0].args, "beginstop");
    EXPECT_EQ(starts[1].event + starts[1].args, "endstop");
    EXPECT_EQ(starts[2].event + starts[2].args, "begin");
    EXPECT_GE(starts[2].ms - begun, 1000); // a start's own line comes a little after it
}

TEST_F(RestartFixture, ASlowStopIsWaitedForBeforeThePlainStart)
{
    RecorderRestart::Options options;
    options.program = FakeRecorder("2", 0);
    auto result = RecorderRestart::Run(options);
    reaper_.Add(result.started);
    reaper_.Add(result.stopper);
    EXPECT_TRUE(result.stopped);
    WaitForLines(4);
    auto starts = Starts();
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[1].event + starts[1].args, "endstop");
    EXPECT_EQ(starts[2].event + starts[2].args, "begin");
    EXPECT_GE(starts[2].ms, starts[1].ms);
    EXPECT_GE(starts[2].ms - starts[0].ms, 2000);
}

TEST_F(RestartFixture, AStopThatDoesNotEndOrFailsGivesAWarning)
{
    const struct
    {
        const char* seconds;
        int status;
        int waitMs;
        const char* warning;
    } cases[] = {{"1", 0, 300, "has not stopped in time"}, {"0", 1, 10000, "could not be stopped"}};
    for (const auto& c : cases) {
        std::remove(Log().c_str());
        RecorderRestart::Options options;
        options.program = FakeRecorder(c.seconds, c.status);
        options.stopWaitMs = c.waitMs;
        auto result = RecorderRestart::Run(options);
        reaper_.Add(result.started);
        reaper_.Add(result.stopper);
        EXPECT_FALSE(result.stopped);
        EXPECT_NE(result.warning.find(c.warning), std::string::npos) << result.warning;
        EXPECT_GT(result.started, 0); // the plain start still happens
        EndOf(result.stopper);        // the late stop ends by itself; no leftover sleep
    }
}

TEST_F(RestartFixture, AMissingRecorderIsReported)
{
    RecorderRestart::Options options;
    options.program = (tree_ / "bin/none").string();
    options.pauseMs = 0;
    auto result = RecorderRestart::Run(options);
    EXPECT_FALSE(result.stopped);
    EXPECT_NE(result.warning.find("does not start"), std::string::npos);
}

} // namespace
