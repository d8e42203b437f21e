// The whole road of a call: the bundled sample capture (one outgoing and one incoming
// UNISTIM call, made by the project's generator) replayed by the real capture plug-in,
// recorded by ZyRecorder, and the recordings checked by independent decoders (ffmpeg for
// GSM 06.10, sox for A-law).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "common/QVRecordFileHdr.h"
#include "platform/DynamicLibrary.h"
#include "platform/Process.h"
#include "recorder/AboutDlg.h"
#include "recorder/ManagerControl.h"
#include "recorder/RecordManager.h"
#include "recorder/RecordingSummary.h"
#include "recorder/tests/ReplayedCall.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";
const std::string kSample = std::string(ZYR_SOURCE_DIR) + "/samples/sample-call.pcap";

// Relative strength of a frequency in 8 kHz samples (Goertzel), 0..1 of the signal.
double ToneShare(const std::vector<int16_t>& s, double frequency)
{
    // This is the Goertzel recurrence: the coefficient 2cos(2πf/8000) tunes it to one frequency,
    // and energy sums the squared samples so the result can be scaled.
    double coeff = 2 * std::cos(2 * M_PI * frequency / 8000.0), q1 = 0, q2 = 0, energy = 0;
    for (int16_t v : s) {
        double q0 = coeff * q1 - q2 + v;
        q2 = q1;
        q1 = q0;
        energy += static_cast<double>(v) * v;
    }
    double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
    // A pure tone at the frequency gives about 1, and two equal tones give about 0.5 each, which
    // is why the test asks for more than 0.3 for each side. Empty or silent input gives 0.
    return energy > 0 ? 2 * power / (energy * s.size()) : 0;
}

std::vector<int16_t> Decode(const std::string& command)
{
    std::vector<int16_t> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    int16_t buffer[4096];
    size_t n;
    // The decoders write raw 16-bit samples to standard output, and fread counts two-byte items,
    // so an odd trailing byte is dropped. If popen fails, the result is empty.
    while ((n = fread(buffer, 2, 4096, p)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    pclose(p);
    return out;
}

} // namespace

class EndToEnd : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        if (!fs::exists(kPlugin))
            GTEST_SKIP() << "the capture plug-in is not built";
        if (!replayedcall::Have("python3") || !replayedcall::Have("ffmpeg") || !replayedcall::Have("sox"))
            GTEST_SKIP() << "python3, ffmpeg or sox missing";
        recordings_ = tree_ / "recordings";
        fs::create_directories(recordings_);
        WriteSettings();
    }

    void WriteSettings()
    {
        const std::string settings = (tree_ / "common/Quorvane/Configuration/voip-sip.xml").string();
        fs::create_directories(fs::path(settings).parent_path());
        ASSERT_TRUE(replayedcall::WritePluginSettings(
            std::string(ZYR_SOURCE_DIR) + "/samples/sample-call.json", kSample, settings));
        // DiscardShort 0 keeps calls however short they are, Compress takes the test's parameter,
        // and the Path ends with a slash.
        TempTree::WriteAll(
            tree_ / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
            "<profile version=\"1\"><section name=\"settings\"><DiscardShort>0</DiscardShort><Compress>" +
                std::to_string(GetParam()) + "</Compress><Path>" + recordings_.string() +
                "/</Path></section></profile>");
    }

    std::vector<std::string> Kept() { return RecordingsIn(recordings_.string()); }

    TempTree tree_;
    fs::path recordings_;
};

TEST_P(EndToEnd, SampleCaptureGivesTwoKeptRecordingsWithTheCallsTones)
{
    platform::Process recorder =
        platform::Process::Spawn(ZYR_RECORDER_EXE, {}, {"ZYR_PREFIX=" + std::string(ZYR_BINARY_DIR)});
    ASSERT_TRUE(recorder.Valid());
    ChildReaper children;
    children.Add(recorder.Pid());
    // Polls every 100 ms for up to a minute until two recordings are kept, because the replay
    // delivers the calls in real time.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Kept().size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A second run of the recorder with "stop" asks the running one to end. If it has not exited
    // within 5 s, it is killed so that the test never hangs; the ChildReaper holds both processes.
    platform::Process stop = platform::Process::Spawn(ZYR_RECORDER_EXE, {"stop"});
    children.Add(stop.Pid());
    EXPECT_EQ(stop.Wait(30000), 0);
    if (recorder.Wait(5000) != 0) {
        recorder.Signal(SIGKILL);
        recorder.Wait(5000);
    }

    std::vector<std::string> kept = Kept();
    ASSERT_GE(kept.size(), 2u);
    kept.resize(2); // the replay starts over; a third call may have begun
    // No recording may still be open as a .tmp file once the recorder has stopped.
    for (auto& e : fs::directory_iterator(recordings_))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    const char* callers[2] = {"4711", "6135550123"};
    const char* directions[2] = {"outgoing", "incoming"};
    const int types[2] = {3, 2};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kept[i]);
        EXPECT_TRUE(
            std::regex_match(fs::path(kept[i]).filename().string(),
                             std::regex(R"(.+-\d{4}-[A-Z][a-z]{2}-\d{2}-\d{2}\.\d{2}\.\d{2}(-\d+)?\.zyr)")));
        CQVRecordFileHdr header;
        ASSERT_EQ(header.Load(kept[i], ""), 1440);
        EXPECT_EQ(header.hdr.version, 4);
        // Compress 1 gives format 49, which is GSM and decoded with ffmpeg below; Compress 0 gives
        // format 6, which is A-law and decoded with sox.
        EXPECT_EQ(header.hdr.format, GetParam() ? 49 : 6);
        EXPECT_EQ(header.hdr.partFlag, 0);
        EXPECT_EQ(LegacyHeader::Text(header.hdr.callerId), callers[i]);
        EXPECT_EQ(header.hdr.callType, types[i]);
        auto summary = SummariseRecording(kept[i]);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->direction, directions[i]);

        const std::string audio = (tree_ / ("audio" + std::to_string(i))).string();
        std::string bytes = TempTree::ReadAll(kept[i]).substr(1440);
        TempTree::WriteAll(audio, bytes);
        std::vector<int16_t> pcm =
            GetParam() ? Decode("ffmpeg -v error -f gsm -ar 8000 -i '" + audio + "' -f s16le -ac 1 -")
                       : Decode("sox -t al -r 8000 -c 1 '" + audio + "' -t s16 -");
        const double seconds = pcm.size() / 8000.0;
        EXPECT_NEAR(seconds, 3.0, 0.5);
        EXPECT_GT(ToneShare(pcm, 440), 0.3) << "local side";
        EXPECT_GT(ToneShare(pcm, 1000), 0.3) << "remote side";
        // The 700 Hz check is a control: a frequency carried by neither side must stay near zero,
        // which shows the two tones above are not just broadband noise.
        EXPECT_LT(ToneShare(pcm, 700), 0.01);
    }
}

namespace {

// A main window that keeps nothing: the engine's messages are not looked at here.
class QuietWindow : public RecorderWindow
{
public:
    void PostState(int, int) override {}
    void PostSavedFile(const std::string&) override {}
    void SendTransferError() override {}
    // Hands out distinct nonzero timer ids, starting at 1.
    int StartTimer(int, std::function<void()>) override { return ++timers_; }
    void StopTimer(int) override {}

private:
    std::atomic<int> timers_{0};
};

// The version number in the system's capture library's own text.
std::string CaptureLibraryVersion()
{
    platform::DynamicLibrary library;
    // Two library names are tried, and an empty string means no library was found, which the test
    // then reports.
    if (!library.OpenSystem("libpcap.so.1") && !library.OpenSystem("libpcap.so.0.8"))
        return {};
    auto version = reinterpret_cast<const char* (*)()>(library.Symbol("pcap_lib_version"));
    std::smatch number;
    const std::string text = version ? version() : "";
    // Takes the first number made of digits with at least one dot-separated part from the
    // library's version text.
    return std::regex_search(text, number, std::regex(R"(\d+(\.\d+)+)")) ? number.str() : std::string();
}

} // namespace

// The about box of the recorder on the real plug-in replaying the sample capture names the
// capture library with its whole version number.
TEST_P(EndToEnd, TheAboutBoxNamesTheCaptureLibraryWithItsVersion)
{
    const std::string version = CaptureLibraryVersion();
    ASSERT_FALSE(version.empty()) << "no capture library with a version";
    QuietWindow window;
    CRecordManager manager(RecorderPaths{kPlugin, "/nonexistent/libCloudServices_QVN.so"});
    manager.Init(&window);
    ManagerControl control(manager);
    CAboutDlg about(control, "1.0.0.0");
    std::string shown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The about box is filled again every 100 ms until the interface text names the Ethernet
    // capture, since the plug-in reports its interface only once it has started.
    while (std::chrono::steady_clock::now() < end) {
        about.OnInitDialog();
        shown = about.Controls().Text(CAboutDlg::kInterface);
        if (shown.find("Ether") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(shown.find("Ether libpcap - " + version), std::string::npos) << shown;
    EXPECT_EQ(shown.find("vers -"), std::string::npos) << shown;
    manager.Shutdown();
}

// Each test runs once with compression (named Gsm) and once without (named ALaw).
INSTANTIATE_TEST_SUITE_P(Compress, EndToEnd, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param ? "Gsm" : "ALaw"; });
