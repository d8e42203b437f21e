// The recorder announces a recording it has just saved, and the running player selects it:
// the bundled sample capture replayed by the real capture plug-in, recorded by ZyRecorder,
// announced over the pipe to ZyRDesktop running with its window offscreen.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// The test skips itself when the capture plug-in file is missing from the build tree.
const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";

// Every log the player wrote, as one text.
std::string PlayerLogs(const fs::path& root)
{
    // Concatenates every regular file under root whose name begins with "ZyrDesktop" (rfind at
    // position 0 is a prefix test), in directory-iteration order; callers only search the result
    // for substrings, so that order does not matter.
    std::string text;
    // With the error_code overload, a root that cannot be opened gives an empty text instead of
    // throwing.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec))
        if (e.is_regular_file() && e.path().filename().string().rfind("ZyrDesktop", 0) == 0)
            text += TempTree::ReadAll(e.path());
    return text;
}

// Asks for a clean exit first and escalates to SIGKILL only when the first Wait reports that the
// process has not ended.
void Stop(platform::Process& process)
{
    process.Signal(SIGTERM);
    if (!process.Wait(15000)) {
        process.Signal(SIGKILL);
        process.Wait(5000);
    }
}

} // namespace

TEST(PlayerEndToEnd, RecordedCall_IsSelectedInTheRunningPlayer)
{
    if (!fs::exists(kPlugin))
        GTEST_SKIP() << "the capture plug-in is not built";
    // Runs `command -v` through the shell, so a nonzero status means no python3 on the PATH.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 missing";
    // The test expects the spawned programs to find their configuration and the player's pipe
    // under this tree.
    TempTree tree;
    const fs::path recordings = tree / "recordings";
    fs::create_directories(recordings);
    // The plug-in replays the sample; the recorder keeps every call and knows the player.
    const std::string settings = (tree / "common/Quorvane/Configuration/voip-sip.xml").string();
    fs::create_directories(fs::path(settings).parent_path());
    // The python one-liner loads the sample's "settings" object, points CaptureDevice at the
    // sample capture and prints each key as an element of a settings section; the shell redirect
    // writes that into the settings file.
    const std::string command =
        "python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))[\"settings\"]; "
        "s[\"CaptureDevice\"]=sys.argv[2]; "
        "print(\"<profile version=\\\"1\\\"><section name=\\\"settings\\\">\"+"
        "\"\".join(\"<%s>%s</%s>\"%(k,v,k) for k,v in s.items())+\"</section></profile>\")' '" +
        std::string(ZYR_SOURCE_DIR) + "/samples/sample-call.json' '" + ZYR_SOURCE_DIR +
        "/samples/sample-call.pcap' > '" + settings + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    TempTree::WriteAll(
        tree / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
        "<profile version=\"1\"><section name=\"settings\"><DiscardShort>0</DiscardShort><Path>" +
            recordings.string() + "/</Path></section></profile>");
    TempTree::WriteAll(tree / "common/Quorvane/ZyR Desktop/Configuration/global.xml",
                       "<profile version=\"1\"><section name=\"settings\"><GlobalSettings>0</GlobalSettings>"
                       "</section></profile>");

    ChildReaper children;
    const std::string prefix = "ZYR_PREFIX=" + std::string(ZYR_BINARY_DIR);
    // The offscreen Qt platform lets the player start without a display.
    platform::Process player =
        platform::Process::Spawn(ZYR_DESKTOP_EXE, {}, {prefix, "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(player.Valid());
    children.Add(player.Pid());
    // The recorder is started only after the player's pipe exists, so that its announcement has a
    // listener.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(tree / "run/ZYR"); }, std::chrono::seconds(30)))
        << "the player serves its pipe";

    platform::Process recorder = platform::Process::Spawn(ZYR_RECORDER_EXE, {}, {prefix});
    ASSERT_TRUE(recorder.Valid());
    children.Add(recorder.Pid());
    const bool recorded =
        WaitUntil([&] { return !RecordingFiles(recordings).empty(); }, std::chrono::seconds(60));
    std::string logs;
    // The && skips the log polling when nothing was recorded; logs keeps the text of the last poll
    // for the failure message.
    const bool announced =
        recorded && WaitUntil(
                        [&] {
                            logs = PlayerLogs(tree.Root());
                            return logs.find("Player - Recording '" + RecordingFiles(recordings)[0].string() +
                                             "'") != std::string::npos;
                        },
                        std::chrono::seconds(30));
    // Both programs are stopped before any ASSERT, because a failing ASSERT returns from the test
    // and would otherwise leave them running.
    platform::Process stop = platform::Process::Spawn(ZYR_RECORDER_EXE, {"stop"}, {prefix});
    children.Add(stop.Pid());
    stop.Wait(30000);
    Stop(recorder);
    Stop(player);
    // Fatal because the checks below assume a recording exists.
    ASSERT_TRUE(recorded) << "no recording was kept";
    EXPECT_TRUE(announced) << logs;
    EXPECT_TRUE(std::regex_search(logs, std::regex("Player - Recording '[^']+\\.zyr' selected\\.")));
    EXPECT_NE(logs.find("Application - Selecting the announced recording"), std::string::npos);
}
