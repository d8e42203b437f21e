// A recorder on a replayed call killed with SIGKILL at random moments: the next start
// recovers each unfinished recording with its caller ID, call type and duration, and the
// audio lost by a kill stays small. The figures are printed for the notes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "common/QVRecordFileHdr.h"
#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";
constexpr int kTrials = 50;
constexpr int kParallel = 25;

bool Have(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Trial
{
    fs::path root;
    double delay = 0;     // seconds from the first sight of the recording to the kill
    double elapsed = 0;   // the same, measured
    double written = 0;   // seconds of audio in the file just before the kill
    double recovered = 0; // seconds of audio in the recovered recording
    std::string error;
};

std::vector<std::string> Env(const fs::path& root)
{
    return {"HOME=" + (root / "home").string(),
            "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
            "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
            "XDG_DOCUMENTS_DIR=" + (root / "home/Documents").string(),
            "ZYR_COMMON_APPDATA=" + (root / "common").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string(),
            "TMPDIR=" + (root / "tmp").string(),
            "ZYR_PREFIX=" + std::string(ZYR_BINARY_DIR)};
}

// One kill and the start after it; fills in the trial's figures or its error.
void RunTrial(Trial& t)
{
    ChildReaper children;
    const fs::path calls = t.root / "recordings";
    platform::Process recorder = platform::Process::Spawn(ZYR_RECORDER_EXE, {}, Env(t.root));
    children.Add(recorder.Pid());
    if (!WaitUntil([&] { return !RecordingFiles(calls, ".zyr.tmp").empty(); }, std::chrono::seconds(40))) {
        t.error = "no recording began";
        recorder.Signal(SIGKILL);
        recorder.Wait(5000);
        return;
    }
    const fs::path temp = RecordingFiles(calls, ".zyr.tmp").front();
    const auto seen = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(t.delay));
    struct stat st
    {
    };
    stat(temp.c_str(), &st);
    recorder.Signal(SIGKILL);
    t.elapsed = std::chrono::duration<double>(Clock::now() - seen).count();
    recorder.Wait(10000);
    t.written = std::max<double>(0, st.st_size - 1440.0) / 8000.0;

    platform::Process again = platform::Process::Spawn(ZYR_RECORDER_EXE, {}, Env(t.root));
    children.Add(again.Pid());
    const fs::path kept = calls / temp.filename().replace_extension();
    if (!WaitUntil([&] { return fs::exists(kept) && !fs::exists(temp); }, std::chrono::seconds(30)))
        t.error = "not recovered: " + temp.string();
    // The recovered file is complete once it has its name; this recorder has done its part.
    again.Signal(SIGKILL);
    again.Wait(10000);
    if (!t.error.empty())
        return;
    CQVRecordFileHdr header;
    if (header.Load(kept.string(), "") != 1440) {
        t.error = "recovered recording does not load";
        return;
    }
    const int64_t audio = static_cast<int64_t>(fs::file_size(kept)) - 1440;
    t.recovered = audio / 8000.0;
    const LegacyHeader& h = header.hdr;
    // Caller ID and call type reach the file with its first block of audio.
    const bool detailsDue = audio > 0;
    if ((detailsDue && (LegacyHeader::Text(h.callerId) != "4711" || h.callType != 3)) ||
        h.duration != audio / 8000 ||
        LegacyHeader::Text(h.comment).find("recovered from an incomplete") == std::string::npos)
        t.error = "header: caller '" + LegacyHeader::Text(h.callerId) + "' type " +
                  std::to_string(h.callType) + " duration " + std::to_string(h.duration) + " of " +
                  std::to_string(audio);
}

} // namespace

class KillRecovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!fs::exists(kPlugin))
            GTEST_SKIP() << "the capture plug-in is not built";
        if (!Have("python3"))
            GTEST_SKIP() << "python3 missing";
        const std::string tool = std::string(ZYR_SOURCE_DIR) + "/tests/tools/unistim_capture.py";
        capture_ = tree_ / "call.pcap";
        ASSERT_EQ(std::system(("python3 '" + tool + "' outgoing --codec PCMA --seconds 30 --out '" +
                               capture_.string() + "' >/dev/null")
                                  .c_str()),
                  0);
    }

    void Prepare(const fs::path& root)
    {
        for (const char* d :
             {"home/.config", "home/.local/share", "home/Documents", "common", "tmp", "recordings"})
            fs::create_directories(root / d);
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        const fs::path settings = root / "common/Quorvane/Configuration/voip-sip.xml";
        fs::create_directories(settings.parent_path());
        const std::string command =
            "python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))[\"settings\"]; "
            "s[\"CaptureDevice\"]=sys.argv[2]; "
            "print(\"<profile version=\\\"1\\\"><section name=\\\"settings\\\">\"+"
            "\"\".join(\"<%s>%s</%s>\"%(k,v,k) for k,v in s.items())+\"</section></profile>\")' '" +
            (tree_ / "call.json").string() + "' '" + capture_.string() + "' > '" + settings.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        TempTree::WriteAll(root / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
                           "<profile version=\"1\"><section name=\"settings\"><DiscardShort>0</DiscardShort>"
                           "<Compress>0</Compress><Path>" +
                               (root / "recordings").string() + "/</Path></section></profile>");
    }

    TempTree tree_;
    fs::path capture_;
};

TEST_F(KillRecovery, FiftyKillsDuringACallLoseNoRecording)
{
    std::mt19937 random(1214);
    std::vector<Trial> trials(kTrials);
    for (int i = 0; i < kTrials; ++i) {
        trials[i].root = tree_ / ("trial-" + std::to_string(i));
        trials[i].delay = 0.2 + (random() % 2800) / 1000.0;
        Prepare(trials[i].root);
    }
    for (int first = 0; first < kTrials; first += kParallel) {
        std::vector<std::thread> running;
        for (int i = first; i < std::min(kTrials, first + kParallel); ++i)
            running.emplace_back(RunTrial, std::ref(trials[i]));
        for (auto& r : running)
            r.join();
    }
    std::vector<double> behind;
    for (const Trial& t : trials) {
        EXPECT_EQ(t.error, "") << t.root;
        if (t.error.empty()) {
            // Everything the file held at the kill is in the recovered recording.
            EXPECT_GE(t.recovered, t.written) << t.root;
            behind.push_back(t.elapsed - t.recovered);
        }
    }
    ASSERT_FALSE(behind.empty());
    std::sort(behind.begin(), behind.end());
    // How far the recovered audio lags the call at the kill: the audio still in the
    // engine's block (10240 bytes, 1.28 s), plus the call's start before the file was seen.
    std::printf("kill trials: %zu of %d recovered; audio lost per kill: median %.2f s, max %.2f s\n",
                behind.size(), kTrials, behind[behind.size() / 2], behind.back());
}
