// The recorder (headless ZyRecorder) on the real plug-in and the real capture helper,
// capturing a live adapter: one end of a veth pair in a network namespace of the test's own,
// calls sent on the other end at their recorded pace, as a mirrored switch port hands them
// over. Root only (a namespace and a veth); without root every case skips.
//  - An adapter that comes after the recorder started (a USB adapter plugged in later, a VLAN
//    brought up later) is captured once it is there, and its calls are recorded.
//  - One phone's call that ends a moment before its next call begins is two recordings,
//    each with its own caller ID, direction and audio, all of it: also when the next call's
//    first audio reaches the plug-in together with the last call's end.
//  - An adapter taken away in the middle of a call (a USB adapter or dock pulled, a bridge or
//    VLAN taken down) ends the call as a stop does: kept with its direction, its caller and
//    the audio that crossed the adapter. Once it is back, the phone's next call is recorded.
//  - An adapter that comes just after the recorder started is waited for, not reloaded: calls
//    that begin at once are recorded whole.
//  - A call whose start reaches the plug-in seconds late (the capture helper held up, the
//    frames waiting in the kernel) is recorded whole: also when the call's end comes with it,
//    or more of its talk than the plug-in holds for the recorder as a rule; held beyond the
//    bound of what the plug-in keeps, it keeps that much, and its log says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/tests/support/BusyAdapter.h"
#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "recorder/tests/BackToBackCalls.h"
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
const std::string kCallEnd = "******* Call End *********";
// When the late adapter comes after the recorder has looked for it: part of the scenario.
constexpr auto kPluggedInLater = std::chrono::seconds(5);
constexpr double kBackToBackSeconds = 2;
constexpr double kOtherFramesPerSecond = 5000;

using Frame = replayedcall::PacedFrame;

// Sends the frames at their pace; how far behind it the sender fell at most (seconds): a
// sender held up by a loaded machine puts a pause on the wire, which the recording keeps as
// the silence a late network gives.
double SendAtPace(const busy::PrivateVeth& link, const std::vector<Frame>& frames)
{
    const double start = Now() + 0.1;
    double behind = 0;
    for (const Frame& f : frames) {
        SleepUntil(start + f.at);
        link.Inject(f.bytes);
        behind = std::max(behind, Now() - (start + f.at));
    }
    return behind;
}

// The plug-in's settings of a generated capture's calls, capturing the namespace's veth (or
// another adapter of the namespace).
std::string SettingsFor(const fs::path& manifest, const fs::path& folder,
                        const std::string& adapter = busy::PrivateVeth::kCaptureSide)
{
    const fs::path settings = folder / ("voip-sip-" + adapter + ".xml");
    if (!replayedcall::WritePluginSettings(manifest, adapter, settings))
        return {};
    return TempTree::ReadAll(settings);
}

// Once the capture's calls have all ended in the plug-in, the recorder has closed the last
// recording when no recording is being written.
bool WaitForCallsClosed(const fs::path& root, size_t calls)
{
    return WaitUntil(
        [&] {
            return LogTimes(PluginLogPath(root), kCallEnd).size() >= calls &&
                   RecordingFiles(root / "recordings", ".zyr.tmp").empty();
        },
        std::chrono::seconds(30));
}

class LiveCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string missing = replayedcall::Missing(kPlugin); !missing.empty())
            GTEST_SKIP() << missing;
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a private network namespace and a veth pair";
    }
    TempTree tree_;
};

struct BackToBackRun
{
    fs::path root;
    double gap = 0;
    std::string error;
};

fs::path RecorderLogPath(const fs::path& root)
{
    return root / "common/Quorvane/Zy Recorder/Log/ZyrRecorder-log.txt";
}

// One recorder on its own namespace's veth, the two calls sent at their pace.
void RunBackToBack(BackToBackRun& run, const std::string& settings, const std::vector<Frame>& frames)
{
    busy::PrivateVeth link;
    if (!link.Ready()) {
        run.error = link.Why();
        return;
    }
    ChildReaper children;
    platform::Process recorder;
    if (!StartCapturing(run.root, settings, children, recorder, run.error))
        return;
    {
        // Other hosts' traffic that the capture takes in: the plug-in's queue is never empty.
        busy::Background others(link, kOtherFramesPerSecond, true);
        SendAtPace(link, frames);
    }
    if (!WaitForCallsClosed(run.root, 2))
        run.error = "the calls were not closed; ";
    if (!EndRecorder(recorder))
        run.error += "the recorder did not end cleanly; ";
    run.error += backtoback::CheckTwoCalls(run.root / "recordings", kBackToBackSeconds);
}

// Where the call's talk begins in the replay: its first RTP frame (UDP, version 2, a 20 ms
// A-law block).
double FirstAudioAt(const std::vector<Frame>& frames)
{
    constexpr size_t kRtpAt = 14 + 20 + 8, kBlock = 12 + 160;
    for (const Frame& f : frames)
        if (f.bytes.size() == kRtpAt + kBlock && f.bytes[23] == 17 && (f.bytes[kRtpAt] & 0xC0) == 0x80)
            return f.at;
    return -1;
}

} // namespace

// The recorder is started (and has looked for its adapter) before the adapter exists; the
// adapter comes, and the call sent on it is recorded.
TEST_F(LiveCalls, AnAdapterMadeAfterTheRecorderStartedIsCapturedAndItsCallRecorded)
{
    const fs::path capture = tree_ / "call.pcap";
    ASSERT_TRUE(replayedcall::Generate(capture, 3));
    const std::string settings = SettingsFor(tree_ / "call.json", tree_.Root());
    ASSERT_FALSE(settings.empty());
    const std::vector<Frame> frames = replayedcall::PacedFrames(capture);
    const fs::path root = tree_ / "late";
    std::string error;
    std::thread([&] {
        busy::PrivateVeth link(busy::PrivateVeth::kLater);
        if (!link.Entered()) {
            error = link.Why();
            return;
        }
        Prepare(root, settings);
        ChildReaper children;
        platform::Process recorder = StartRecorder(root, children);
        // The recorder has been told that there is no adapter before it comes; the adapter
        // is plugged in some seconds later, as a user does after logging in.
        const bool looked = WaitUntil(
            [&] {
                const fs::path log = PluginLogPath(root);
                return !LogTimes(log, "*** MP_Open - Exit").empty() &&
                       !LogTimes(log, "there is no adapter").empty() &&
                       TempTree::ReadAll(RecorderLogPath(root)).find("NewState=-1") != std::string::npos;
            },
            std::chrono::seconds(60));
        std::this_thread::sleep_for(kPluggedInLater);
        if (!looked || !link.Make()) {
            error = looked ? link.Why() : "the plug-in did not look for its capture";
            EndRecorder(recorder);
            return;
        }
        if (!WaitUntil([&] { return !LogTimes(PluginLogPath(root), kCapturing).empty(); },
                       std::chrono::seconds(20))) {
            error = "the adapter made after the recorder's start was not captured";
            EndRecorder(recorder);
            return;
        }
        SendAtPace(link, frames);
        if (!WaitForCallsClosed(root, 1) || RecordingFiles(root / "recordings").size() != 1)
            error = "the call was not recorded; ";
        if (!EndRecorder(recorder))
            error += "the recorder did not end cleanly";
    }).join();
    ASSERT_EQ(error, "") << PluginLogPath(root);
    bool ok = false;
    const auto kept = backtoback::ListRecordings(root / "recordings", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].caller, "4711");
    EXPECT_EQ(backtoback::CallType(kept[0].path), 3); // outgoing
}

// A call that ends as the next one begins: 2, 10 and 20 ms from the first call's close to the
// second one's open (within one poll of the port), recorders side by side, beside other hosts'
// UDP traffic.
TEST_F(LiveCalls, CallsThatFollowEachOtherAtOnceAreRecordedApart)
{
    std::vector<BackToBackRun> runs;
    for (double gap : {0.002, 0.002, 0.010, 0.010, 0.020, 0.020})
        runs.push_back({tree_ / ("gap-" + std::to_string(runs.size())), gap, {}});
    std::vector<std::vector<Frame>> frames;
    std::vector<std::string> settings;
    for (const BackToBackRun& run : runs) {
        const fs::path capture = tree_ / ("calls-" + std::to_string(frames.size()) + ".pcap");
        ASSERT_TRUE(backtoback::Generate(capture, run.gap, kBackToBackSeconds));
        frames.push_back(replayedcall::PacedFrames(capture));
        settings.push_back(SettingsFor(fs::path(capture).replace_extension(".json"), tree_.Root()));
        ASSERT_FALSE(settings.back().empty());
    }
    std::vector<std::thread> running;
    for (size_t i = 0; i < runs.size(); ++i)
        running.emplace_back(RunBackToBack, std::ref(runs[i]), std::cref(settings[i]), std::cref(frames[i]));
    for (auto& r : running)
        r.join();
    for (const BackToBackRun& run : runs)
        EXPECT_EQ(run.error, "") << run.gap * 1000 << " ms apart: " << run.root;
}

namespace {

// A call's frame to one of its RTP ports (the phone's or the far end's audio: the generator's
// 2000x and 3000x).
bool IsAudio(const Frame& f)
{
    const auto& b = f.bytes;
    if (b.size() < 14 + 20 + 8 || b[12] != 0x08 || b[13] != 0 || b[23] != 17)
        return false;
    const size_t udp = 14 + (b[14] & 0x0F) * 4;
    const int port = b[udp + 2] << 8 | b[udp + 3];
    return (port >= 20000 && port < 20100) || (port >= 30000 && port < 30100);
}

// A bridge over the veth's capture side (the rest of the call's frames cross the veth into it).
constexpr const char* kBridge = "zyrbr0";
const std::string kMakeBridge = std::string("ip link add ") + kBridge + " type bridge && ip link set " +
                                busy::PrivateVeth::kCaptureSide + " master " + kBridge +
                                " && ip link set up dev " + kBridge;

// How the adapter goes away in a call.
struct Going
{
    // Set down (`ip link set down`) and up again rather than deleted and made again: the rest
    // of the call, its end included, is sent while the adapter is down.
    bool setDown = false;
    // Set down and then deleted this many seconds later, as ifdown and NetworkManager take a
    // bridge or VLAN away, and made again; none when negative.
    double deletedAfter = -1;
    // The incoming call's adapter is a bridge over the veth, not the veth itself.
    bool incomingOnBridge = false;
};

struct PulledAdapter
{
    const char* scenario = ""; // the generator's: "outgoing" or "incoming"
    int callType = 0;          // the call type the recording keeps
    Going going;
    bool bridge = false;
    fs::path root;
    double sent = 0; // seconds of the call's audio that crossed the adapter
    double kept = 0; // seconds of audio in the recording
    // How far behind their pace the call's and the next call's frames went at most.
    double behind = 0, nextBehind = 0;
    int keptType = -1;
    std::string caller, error;
    // The phone's next call, once the adapter is back: its call type, caller and audio.
    int nextType = -1;
    std::string nextCaller;
    double nextKept = 0;
};

// How often the recorder reloaded its plug-in.
size_t Reloads(const fs::path& root)
{
    const std::string log = TempTree::ReadAll(RecorderLogPath(root));
    size_t count = 0;
    for (size_t at = 0; (at = log.find("reloading the capture plug-in", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

// One recorder on its own namespace's veth; the call sent at its pace until `sent` seconds of
// its audio have crossed the adapter, then the adapter goes.
void RunPulledAdapter(PulledAdapter& run, const std::string& settings, const std::vector<Frame>& frames,
                      const std::vector<Frame>& next)
{
    busy::PrivateVeth link;
    if (!link.Ready()) {
        run.error = link.Why();
        return;
    }
    if (run.bridge && !busy::PrivateVeth::Run(kMakeBridge)) {
        run.error = "cannot make a bridge";
        return;
    }
    ChildReaper children;
    platform::Process recorder;
    if (!StartCapturing(run.root, settings, children, recorder, run.error))
        return;
    double firstAudio = -1;
    const double start = Now() + 0.1;
    for (const Frame& f : frames) {
        if (firstAudio < 0 && IsAudio(f))
            firstAudio = f.at;
        if (firstAudio >= 0 && f.at - firstAudio >= 2.5)
            break;
        SleepUntil(start + f.at);
        link.Inject(f.bytes);
        run.behind = std::max(run.behind, Now() - (start + f.at));
    }
    SleepUntil(start + firstAudio + 2.5);
    run.sent = 2.5;
    const std::string adapter = run.bridge ? kBridge : busy::PrivateVeth::kCaptureSide;
    const bool deleted = run.going.deletedAfter >= 0 || !run.going.setDown;
    std::string away = run.going.setDown ? "ip link set down dev " + adapter : "";
    if (deleted)
        away += (away.empty() ? "" : " && sleep " + std::to_string(run.going.deletedAfter) + " && ") +
                "ip link del dev " + adapter;
    if (!busy::PrivateVeth::Run(away))
        run.error = "the adapter could not be taken away; ";
    if (!deleted)
        for (const Frame& f : frames)
            if (f.at - firstAudio >= 2.5) {
                SleepUntil(start + f.at);
                link.Inject(f.bytes);
            }
    const fs::path calls = run.root / "recordings";
    if (!WaitUntil(
            [&] { return RecordingFiles(calls).size() == 1 && RecordingFiles(calls, ".zyr.tmp").empty(); },
            std::chrono::seconds(20)))
        run.error += "the call was not kept when its adapter went; ";
    // A call cut short by the outage has the recorder reload its plug-in, which a loaded
    // machine puts off past the call's keeping: the adapter comes back once the reload is
    // done, as a user plugs it in again some seconds later, so that the capture that the
    // next call meets is the reloaded plug-in's, not one the reload then ends.
    if (!WaitUntil(
            [&] {
                return Reloads(run.root) >= 1 &&
                       LogTimes(PluginLogPath(run.root), "*** MP_Open - Exit").size() >= 2;
            },
            std::chrono::seconds(20)))
        run.error += "the recorder did not reload its plug-in for the call cut short; ";
    const size_t capturedBefore = LogTimes(PluginLogPath(run.root), kCapturing).size();
    // The adapter is plugged in again (or brought up), and the phone makes its next call.
    const bool back = !deleted     ? busy::PrivateVeth::Run("ip link set up dev " + adapter)
                      : run.bridge ? busy::PrivateVeth::Run(kMakeBridge)
                                   : link.Remake();
    if (!back)
        run.error += "the adapter could not be made again; ";
    else {
        if (!WaitUntil([&] { return LogTimes(PluginLogPath(run.root), kCapturing).size() > capturedBefore; },
                       std::chrono::seconds(30)))
            run.error += "the adapter that came back was not captured anew; ";
        run.nextBehind = SendAtPace(link, next);
    }
    if (!WaitUntil(
            [&] { return RecordingFiles(calls).size() == 2 && RecordingFiles(calls, ".zyr.tmp").empty(); },
            std::chrono::seconds(30)))
        run.error += "the next call was not recorded; ";
    if (!EndRecorder(recorder))
        run.error += "the recorder did not end cleanly; ";
    bool ok = false;
    const auto kept = backtoback::ListRecordings(calls, ok);
    if (!ok || kept.size() != 2) {
        run.error += "zyr-recordings lists " + std::to_string(kept.size()) + " recordings:";
        for (const auto& r : kept)
            run.error += " " + std::to_string(AudioSeconds(r.path)) + " s of audio";
        return;
    }
    run.caller = kept[0].caller;
    run.keptType = backtoback::CallType(kept[0].path);
    run.kept = AudioSeconds(kept[0].path);
    run.nextCaller = kept[1].caller;
    run.nextType = backtoback::CallType(kept[1].path);
    run.nextKept = AudioSeconds(kept[1].path);
}

// An outgoing and an incoming call, each on a recorder and veth of its own, side by side: the
// adapter goes 2.5 s into the call's audio and comes back, and the phone's next call is the
// other direction's. Empty when the captures could not be made, with the reason.
std::vector<PulledAdapter> TakeAwayInBothDirections(const TempTree& tree, const Going& going,
                                                    std::string& failure)
{
    std::vector<PulledAdapter> runs(2);
    runs[0].scenario = "outgoing", runs[0].callType = 3, runs[0].root = tree / "outgoing";
    runs[1].scenario = "incoming", runs[1].callType = 2, runs[1].root = tree / "incoming";
    std::vector<std::vector<Frame>> frames;
    std::vector<std::string> settings;
    for (PulledAdapter& run : runs) {
        run.going = going;
        run.bridge = going.incomingOnBridge && run.callType == 2;
        const fs::path capture = tree / (std::string(run.scenario) + ".pcap");
        const std::string tool = std::string(ZYR_SOURCE_DIR) + "/tests/tools/unistim_capture.py";
        if (std::system(("python3 '" + tool + "' " + run.scenario +
                         " --codec PCMA --seconds 6 --number 4711 --caller 5551234 --out '" +
                         capture.string() + "' >/dev/null")
                            .c_str()) != 0) {
            failure = "the call could not be generated";
            return {};
        }
        frames.push_back(replayedcall::PacedFrames(capture));
        settings.push_back(SettingsFor(fs::path(capture).replace_extension(".json"), tree.Root(),
                                       run.bridge ? kBridge : busy::PrivateVeth::kCaptureSide));
        if (settings.back().empty()) {
            failure = "the plug-in's settings could not be written";
            return {};
        }
    }
    std::vector<std::thread> running;
    for (size_t i = 0; i < runs.size(); ++i)
        running.emplace_back(RunPulledAdapter, std::ref(runs[i]), std::cref(settings[i]),
                             std::cref(frames[i]), std::cref(frames[1 - i]));
    for (auto& r : running)
        r.join();
    return runs;
}

// The call cut short is kept with its direction, its caller and the audio that crossed the
// adapter (none of the audio the plug-in still held is lost), and the phone's next call once
// the adapter is back is recorded whole.
void ExpectKeptAndNextRecorded(const PulledAdapter& run)
{
    SCOPED_TRACE(run.scenario);
    ASSERT_EQ(run.error, "") << run.root;
    EXPECT_EQ(run.keptType, run.callType);
    EXPECT_EQ(run.caller, run.callType == 3 ? "4711" : "5551234");
    // What crossed the adapter, give or take a packet's and the call start's moments, and
    // the silence of the pauses a held-up sender put on the wire.
    EXPECT_GE(run.kept, run.sent - 0.25) << run.root;
    EXPECT_LE(run.kept, run.sent + 0.25 + run.behind) << run.root;
    EXPECT_EQ(run.nextType, 5 - run.callType);
    EXPECT_EQ(run.nextCaller, run.callType == 3 ? "5551234" : "4711");
    EXPECT_GE(run.nextKept, 6.0 - 0.25) << run.root;
    EXPECT_LE(run.nextKept, 6.0 + 0.25 + run.nextBehind)
        << run.root << ", the sender up to " << run.nextBehind << " s behind";
}

} // namespace

// The adapter is taken away (deleted, as a USB adapter or dock pulled) 2.5 s into the call's
// audio, in either direction, and made again: the call cut short does not hold the phone's port.
TEST_F(LiveCalls, AnAdapterTakenAwayInACallKeepsTheCallWithItsDirectionAndAudio)
{
    std::string failure;
    const std::vector<PulledAdapter> runs = TakeAwayInBothDirections(tree_, Going{}, failure);
    ASSERT_EQ(runs.size(), 2u) << failure;
    for (const PulledAdapter& run : runs)
        ExpectKeptAndNextRecorded(run);
}

// The adapter is set down 2.5 s into the call's audio (a bridge or VLAN taken down, a link
// switched off), and the rest of the call, its end included, goes while it is down: the call
// is kept while the adapter is still down, and once it is brought up the phone's next call is
// recorded apart, not taken for more of the call. The plug-in is reloaded once for the outage,
// not again while it waits for the adapter.
TEST_F(LiveCalls, AnAdapterSetDownInACallKeepsTheCallAndRecordsTheNextOneApart)
{
    std::string failure;
    const std::vector<PulledAdapter> runs = TakeAwayInBothDirections(tree_, Going{true}, failure);
    ASSERT_EQ(runs.size(), 2u) << failure;
    for (const PulledAdapter& run : runs) {
        ExpectKeptAndNextRecorded(run);
        EXPECT_EQ(Reloads(run.root), 1u) << RecorderLogPath(run.root);
    }
}

// The adapter is set down 2.5 s into the call's audio and deleted 0-0.3 s later, as ifdown and
// NetworkManager take a bridge or VLAN away, then made again: the call is kept with the audio
// that crossed the adapter, and the phone's next call once it is back is recorded. On a veth
// (the outgoing call) and a bridge over one (the incoming call).
TEST_F(LiveCalls, AnAdapterSetDownAndThenDeletedInACallKeepsTheCallAndRecordsTheNextOne)
{
    for (const double after : {0.0, 0.1, 0.3}) {
        SCOPED_TRACE("deleted " + std::to_string(after) + " s after the set-down");
        TempTree tree;
        std::string failure;
        const std::vector<PulledAdapter> runs =
            TakeAwayInBothDirections(tree, Going{true, after, true}, failure);
        ASSERT_EQ(runs.size(), 2u) << failure;
        for (const PulledAdapter& run : runs)
            ExpectKeptAndNextRecorded(run);
    }
}

namespace {

// What a link set down and up again without cutting a call short leaves behind.
struct Outage
{
    fs::path root;
    std::string error;
    size_t recordings = 0;
    double audio = 0, tones = 0; // of the one recording
    size_t captures = 0;         // capture starts the plug-in logged
    double behind = 0;           // how far the sender fell behind its pace, by the machine
};

void NoteOutcome(Outage& run)
{
    const auto kept = RecordingFiles(run.root / "recordings");
    run.recordings = kept.size();
    if (kept.size() == 1) {
        run.audio = AudioSeconds(kept[0]);
        run.tones = backtoback::ToneSeconds(kept[0], 1);
    }
    run.captures = LogTimes(PluginLogPath(run.root), kCapturing).size();
}

// No call: the adapter is set down until the recorder has heard that it is not connected,
// stays down a while, and is brought up; then a call.
void RunDownBetweenCalls(Outage& run, const std::string& settings, const std::vector<Frame>& call)
{
    busy::PrivateVeth link;
    if (!link.Ready()) {
        run.error = link.Why();
        return;
    }
    ChildReaper children;
    platform::Process recorder;
    if (!StartCapturing(run.root, settings, children, recorder, run.error))
        return;
    const std::string adapter = busy::PrivateVeth::kCaptureSide;
    if (!busy::PrivateVeth::Run("ip link set down dev " + adapter))
        run.error += "the adapter could not be set down; ";
    if (!WaitUntil(
            [&] {
                return TempTree::ReadAll(RecorderLogPath(run.root)).find("NewState=-1") != std::string::npos;
            },
            std::chrono::seconds(20)))
        run.error += "the recorder was not told that the adapter is not connected; ";
    // Long enough for any reload or restart that a wait would cause to show in the logs.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (!busy::PrivateVeth::Run("ip link set up dev " + adapter))
        run.error += "the adapter could not be brought up; ";
    if (!WaitUntil([&] { return LogTimes(PluginLogPath(run.root), kCapturing).size() >= 2; },
                   std::chrono::seconds(20)))
        run.error += "the adapter brought up was not captured; ";
    run.behind = SendAtPace(link, call);
    if (!WaitForCallsClosed(run.root, 1))
        run.error += "the call was not closed; ";
    if (!EndRecorder(recorder))
        run.error += "the recorder did not end cleanly; ";
    NoteOutcome(run);
}

// In a call: the adapter is set down 2.5 s into its audio and up again `flap` seconds later;
// the frames due meanwhile go as soon as it is up (they still arrive).
void RunFlapInCall(Outage& run, const std::string& settings, const std::vector<Frame>& call, double flap)
{
    busy::PrivateVeth link;
    if (!link.Ready()) {
        run.error = link.Why();
        return;
    }
    ChildReaper children;
    platform::Process recorder;
    if (!StartCapturing(run.root, settings, children, recorder, run.error))
        return;
    const double talk = FirstAudioAt(call);
    const std::string adapter = busy::PrivateVeth::kCaptureSide;
    bool flapped = false;
    size_t refused = 0;
    const double start = Now() + 0.1;
    double up = 0; // when the adapter was up again
    for (const Frame& f : call) {
        SleepUntil(start + f.at);
        if (!flapped && talk >= 0 && f.at >= talk + 2.5) {
            flapped = true;
            if (!busy::PrivateVeth::Run("ip link set down dev " + adapter + " && sleep " +
                                        std::to_string(flap) + " && ip link set up dev " + adapter))
                run.error += "the adapter could not be set down and up; ";
            up = Now();
        }
        if (!link.Inject(f.bytes))
            ++refused;
        // The frames due while the adapter was down are late by design, not by the machine.
        if (!flapped || start + f.at >= up)
            run.behind = std::max(run.behind, Now() - (start + f.at));
    }
    if (refused > 0)
        run.error += std::to_string(refused) + " frames could not be sent; ";
    if (!flapped)
        run.error += "the call has no audio to flap in; ";
    if (!WaitForCallsClosed(run.root, 1))
        run.error += "the call was not closed; ";
    if (!EndRecorder(recorder))
        run.error += "the recorder did not end cleanly; ";
    NoteOutcome(run);
}

} // namespace

// A link set down with no call in progress, and a brief flap in a call. Down without a call,
// the status reads not connected until the adapter is up; nothing is reloaded, and the call
// after it is recorded whole. A flap of a moment (NetworkManager reapplying a link) ends
// nothing: the call across it is one recording with all its audio, the late frames included.
TEST_F(LiveCalls, ALinkSetDownWithoutACallOrBrieflyInACallReloadsNothingAndLosesNothing)
{
    constexpr int kSeconds = 6;
    constexpr double kFlap = 0.3;
    const fs::path capture = tree_ / "call.pcap";
    ASSERT_TRUE(replayedcall::Generate(capture, kSeconds));
    const std::string settings = SettingsFor(tree_ / "call.json", tree_.Root());
    ASSERT_FALSE(settings.empty());
    const std::vector<Frame> frames = replayedcall::PacedFrames(capture);
    Outage between, flap;
    between.root = tree_ / "between", flap.root = tree_ / "flap";
    std::thread a(RunDownBetweenCalls, std::ref(between), std::cref(settings), std::cref(frames));
    std::thread b(RunFlapInCall, std::ref(flap), std::cref(settings), std::cref(frames), kFlap);
    a.join();
    b.join();
    for (const Outage* run : {&between, &flap}) {
        SCOPED_TRACE(run->root.filename().string());
        ASSERT_EQ(run->error, "") << PluginLogPath(run->root);
        EXPECT_EQ(Reloads(run->root), 0u) << RecorderLogPath(run->root);
        ASSERT_EQ(run->recordings, 1u) << PluginLogPath(run->root);
        EXPECT_GE(run->tones, kSeconds - 0.1) << PluginLogPath(run->root);
        EXPECT_LE(run->audio, kSeconds + 1.0 + run->behind)
            << PluginLogPath(run->root) << ", the sender up to " << run->behind << " s behind";
    }
    // Opened once more after the outage, not tried again and again while it lasted; a flap
    // keeps the capture it had.
    EXPECT_EQ(between.captures, 2u) << PluginLogPath(between.root);
    EXPECT_EQ(flap.captures, 1u) << PluginLogPath(flap.root);
}

// The adapter comes as the recorder starts, the moment the plug-in has said it is not there
// (a dock that comes up with the session), and calls begin at once: the plug-in opens the
// adapter itself, at one of its next looks for it, nothing is reloaded, and each call is
// recorded whole. Judged by the plug-in's own log: the look that found the adapter, not the
// capture helper's start after it, which a loaded machine slows as it slows any program.
TEST_F(LiveCalls, AnAdapterThatComesAsTheRecorderStartsLosesNoCall)
{
    // The plug-in looks for an awaited adapter twice a second: the look that finds it comes
    // within a few of those after the adapter is there, also on a loaded machine. One that
    // looked only every few seconds, or only when reloaded, would find it seconds later.
    constexpr double kLooksFindIt = 2.5;
    const fs::path capture = tree_ / "calls.pcap";
    ASSERT_TRUE(backtoback::Generate(capture, 0.5, kBackToBackSeconds));
    const std::string settings = SettingsFor(fs::path(capture).replace_extension(".json"), tree_.Root());
    ASSERT_FALSE(settings.empty());
    const std::vector<Frame> frames = replayedcall::PacedFrames(capture);
    const fs::path root = tree_ / "start";
    const fs::path log = PluginLogPath(root);
    const std::string adapter = std::string("adapter '") + busy::PrivateVeth::kCaptureSide + "' is ";
    // When the plug-in logged that it found the adapter (there, or brought up after it saw it
    // set down); -1 while it has not.
    const auto foundAt = [&] {
        std::vector<double> found = LogTimes(log, adapter + "there now.");
        for (double t : LogTimes(log, adapter + "up now."))
            found.push_back(t);
        return found.empty() ? -1.0 : *std::min_element(found.begin(), found.end());
    };
    std::string error;
    double made = -1, behind = 0;
    std::thread([&] {
        busy::PrivateVeth link(busy::PrivateVeth::kLater);
        if (!link.Entered()) {
            error = link.Why();
            return;
        }
        Prepare(root, settings);
        ChildReaper children;
        platform::Process recorder = StartRecorder(root, children);
        if (!WaitUntil([&] { return !LogTimes(log, "there is no adapter").empty(); },
                       std::chrono::seconds(60)) ||
            !link.Make()) {
            error = "the plug-in did not look for its adapter, or it could not be made";
            EndRecorder(recorder);
            return;
        }
        made = Now();
        if (!WaitUntil([&] { return !LogTimes(log, kCapturing).empty(); }, std::chrono::seconds(20))) {
            error = "the adapter was not captured";
            EndRecorder(recorder);
            return;
        }
        // The calls as soon as the capture runs, while the recorder hears that it is ready.
        behind = SendAtPace(link, frames);
        if (!WaitForCallsClosed(root, 2))
            error = "the calls were not closed; ";
        if (!EndRecorder(recorder))
            error += "the recorder did not end cleanly; ";
        error += backtoback::CheckTwoCalls(root / "recordings");
    }).join();
    ASSERT_EQ(error, "") << root;
    // The plug-in itself found the adapter and opened it from that look: no reload.
    const std::string recorderLog = TempTree::ReadAll(RecorderLogPath(root));
    EXPECT_EQ(recorderLog.find("reloading the capture plug-in"), std::string::npos) << recorderLog;
    const double found = foundAt();
    ASSERT_GE(found, 0) << "the plug-in never said it found its adapter: " << log;
    EXPECT_LT(found - made, kLooksFindIt)
        << "seconds from the adapter's coming to the plug-in's look that found it: " << log;
    EXPECT_GE(LogTimes(log, kCapturing).front(), found) << log;
    bool ok = false;
    // Each call's audio, and the silence of the pauses a held-up sender put on the wire.
    for (const auto& r : backtoback::ListRecordings(root / "recordings", ok)) {
        EXPECT_GE(AudioSeconds(r.path), kBackToBackSeconds - 0.25) << r.path;
        EXPECT_LE(AudioSeconds(r.path), kBackToBackSeconds + 0.25 + behind)
            << r.path << ", the sender up to " << behind << " s behind";
    }
}

namespace {

// A call of `seconds` whose frames the capture helper does not read (it is held up with
// SIGSTOP, as a starved or stalled process is) from just before the call's start until `hold`
// seconds into its talk: the frames wait in the kernel's ring and reach the plug-in late, all
// at once. Empty when its one recording holds all the call's audio (at least `least` seconds
// of its tones, where given), the reason otherwise. env: added to the recorder's environment.
std::string RecordHeldCall(const fs::path& folder, int seconds, double hold,
                           const std::vector<std::string>& env = {}, double least = -1)
{
    fs::create_directories(folder);
    const fs::path capture = folder / "call.pcap";
    if (!replayedcall::Generate(capture, seconds))
        return "the call was not generated";
    const std::string settings = SettingsFor(folder / "call.json", folder);
    if (settings.empty())
        return "no settings";
    const std::vector<Frame> frames = replayedcall::PacedFrames(capture);
    const double talk = FirstAudioAt(frames);
    if (talk < 0)
        return "the call has no audio";
    busy::PrivateVeth link;
    if (!link.Ready())
        return "skip: " + link.Why();
    const fs::path root = folder / "root";
    Prepare(root, settings);
    ChildReaper children;
    platform::Process recorder = StartRecorder(root, children, {}, {}, env);
    const std::string log = " (" + PluginLogPath(root).string() + ")";
    if (!WaitUntil([&] { return !LogTimes(PluginLogPath(root), kCapturing).empty(); },
                   std::chrono::seconds(60))) {
        EndRecorder(recorder);
        return "the capture did not start" + log;
    }
    const pid_t helper = HelperOf(recorder.Pid());
    if (helper <= 0 || kill(helper, SIGSTOP) != 0) {
        EndRecorder(recorder);
        return "the capture helper was not held" + log;
    }
    // Resumed `hold` seconds into the talk: while the call's frames are still being sent, or
    // after its end.
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(0.1 + talk + hold));
        kill(helper, SIGCONT);
    });
    const double behind = SendAtPace(link, frames);
    resume.join();
    // The call's end may reach the plug-in before the recorder opened the call's recording.
    const bool closed =
        WaitForCallsClosed(root, 1) &&
        WaitUntil([&] { return !RecordingFiles(root / "recordings").empty(); }, std::chrono::seconds(30)) &&
        WaitForCallsClosed(root, 1);
    std::string error = EndRecorder(recorder) ? "" : "the recorder did not end cleanly; ";
    if (!closed)
        return error + "the call was not closed" + log;
    const auto kept = RecordingFiles(root / "recordings");
    if (kept.size() != 1)
        return error + std::to_string(kept.size()) + " recordings" + log;
    const double tones = backtoback::ToneSeconds(kept[0], 1), audio = AudioSeconds(kept[0]);
    // The silence of the pauses a held-up sender put on the wire is no fault of the recorder's.
    if (tones < (least < 0 ? seconds - 0.1 : least) || audio > seconds + 1.0 + behind)
        error +=
            FormatText("%.2f s of the call's tones kept in %.2f s of audio, of %d s sent (the sender up to "
                       "%.2f s behind)",
                       tones, audio, seconds, behind);
    return error.empty() ? "" : error + log;
}

} // namespace

// The capture helper held up from just before a call's start until seconds into its talk:
// the call's recording holds all its audio, as the same hold in the middle of a call does.
TEST_F(LiveCalls, ACallWhoseStartReachesThePlugInLateIsRecordedWhole)
{
    for (const double hold : {3.0, 5.5}) {
        SCOPED_TRACE(hold);
        const std::string error = RecordHeldCall(tree_ / ("hold-" + std::to_string(int(hold * 10))), 6, hold);
        if (error.starts_with("skip: "))
            GTEST_SKIP() << error;
        EXPECT_EQ(error, "");
    }
}

// The capture helper held up across a whole call, its end too (a 6 s call held 8 s): the
// plug-in gets the call's start, its audio and its end at once, before the recorder could start
// recording. The recording still holds all the call's audio.
TEST_F(LiveCalls, ACallHeldUpLongerThanItsTalkIsRecordedWhole)
{
    const std::string error = RecordHeldCall(tree_ / "held-6-8", 6, 8.0);
    if (error.starts_with("skip: "))
        GTEST_SKIP() << error;
    EXPECT_EQ(error, "");
}

// The helper held for more of a long call's talk than the plug-in holds for its host as a rule
// (a 20 s call held 10 s, a 40 s call held 30 s): the held audio reaches the port at once,
// faster than it plays, and more of it than the port's buffer holds before the recorder has
// drained it. The recording still holds all the call's audio.
TEST_F(LiveCalls, ACallHeldUpForSecondsOfItsTalkIsRecordedWhole)
{
    struct Case
    {
        int seconds;
        double hold;
    };
    for (const Case c : {Case{20, 10.0}, Case{40, 30.0}}) {
        SCOPED_TRACE(FormatText("%d s call held %.1f s", c.seconds, c.hold));
        const std::string error =
            RecordHeldCall(tree_ / FormatText("held-%d-%d", c.seconds, int(c.hold)), c.seconds, c.hold);
        if (error.starts_with("skip: "))
            GTEST_SKIP() << error;
        EXPECT_EQ(error, "");
    }
}

// The audio a port keeps for its host is bounded (120 s of a call; the environment lowers it
// to 2 s here, so that a short call reaches it): a call held up longer than the bound keeps at
// least the bound's worth, and the plug-in's log says the bound was reached. Where the recorder
// answered the call's start before the bound's worth of the held audio had been kept for it (a
// loaded machine can decode the held frames slower than the recorder answers), the rest went
// to it as it came: nothing was kept back, nothing is said, and the call is whole.
TEST_F(LiveCalls, ACallHeldUpBeyondTheKeptAudioBoundKeepsTheBoundAndSaysSo)
{
    constexpr int kBound = 2;
    constexpr int kSeconds = 12;
    const fs::path folder = tree_ / "held-bound";
    const std::string error = RecordHeldCall(
        folder, kSeconds, 14.0, {"ZYR_KEPT_CALL_SECONDS=" + std::to_string(kBound)}, kBound - 0.1);
    if (error.starts_with("skip: "))
        GTEST_SKIP() << error;
    EXPECT_EQ(error, "");
    const std::string said = "(the bound is " + std::to_string(kBound) + " s a call";
    if (!LogTimes(PluginLogPath(folder / "root"), said).empty())
        return;
    const auto kept = RecordingFiles(folder / "root" / "recordings");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_GE(backtoback::ToneSeconds(kept[0], 1), kSeconds - 0.1)
        << "the bound was not said, and the call was not kept whole: " << PluginLogPath(folder / "root");
}

// A call whose RTP stops on both sides for 1.5 s and resumes (no word from the signalling),
// sent at its pace beside other hosts' traffic: the kernel's capture times of its frames put the
// gap's silence in where it came, whether the phones ran their time stamps on through it or
// held them, and every packet after it is kept. (The pace shortens longer pauses to 2 s.)
TEST_F(LiveCalls, ACallWhoseRtpPausesKeepsItsTimeLine)
{
    for (const rtpgap::Gap gap : {rtpgap::Gap{1.5, 1, "held"}, rtpgap::Gap{1.5, 1, "running"}}) {
        SCOPED_TRACE(rtpgap::Name(gap));
        // A short name: the recorder's lasting runtime folder lies below it, and a socket's path
        // must fit (a longer one sends it to /tmp/zyr-<uid>).
        const fs::path folder = tree_ / gap.stamps;
        fs::create_directories(folder);
        const fs::path capture = folder / "call.pcap";
        ASSERT_TRUE(rtpgap::Generate(capture, gap));
        const std::string settings = SettingsFor(folder / "call.json", folder);
        ASSERT_FALSE(settings.empty());
        const std::vector<Frame> frames = replayedcall::PacedFrames(capture);
        busy::PrivateVeth link;
        if (!link.Ready())
            GTEST_SKIP() << link.Why();
        const fs::path root = folder / "root";
        ChildReaper children;
        platform::Process recorder;
        std::string error;
        ASSERT_TRUE(StartCapturing(root, settings, children, recorder, error)) << error;
        {
            busy::Background others(link, kOtherFramesPerSecond, true);
            SendAtPace(link, frames);
        }
        const bool closed = WaitForCallsClosed(root, 1);
        EXPECT_TRUE(EndRecorder(recorder));
        ASSERT_TRUE(closed) << PluginLogPath(root);
        const auto kept = RecordingFiles(root / "recordings");
        ASSERT_EQ(kept.size(), 1u) << PluginLogPath(root);
        EXPECT_EQ(rtpgap::Check(kept[0], gap), "") << PluginLogPath(root);
    }
}

namespace {

// Seconds into the replay of the first and the last audio frame to or from `port` (the
// generator's RTP ports: the first back-to-back call's 20000 and 30000, the second's 20002
// and 30002); -1 when there is none.
std::pair<double, double> AudioSpan(const std::vector<Frame>& frames, int port)
{
    std::pair<double, double> span{-1, -1};
    for (const Frame& f : frames) {
        if (!IsAudio(f))
            continue;
        const auto& b = f.bytes;
        const size_t udp = 14 + (b[14] & 0x0F) * 4;
        if ((b[udp] << 8 | b[udp + 1]) != port && (b[udp + 2] << 8 | b[udp + 3]) != port)
            continue;
        if (span.first < 0)
            span.first = f.at;
        span.second = f.at;
    }
    return span;
}

} // namespace

// Two calls of one phone a moment apart, and the capture helper held up (SIGSTOP, as a
// starved process is) from a moment before the first call's end until half a second into
// the second call's talk: the plug-in gets the first call's end, the second call's start and
// its first half second of audio at once, and the recorder stops the first call's recording
// while the second call's audio is in the plug-in already. Each recording holds its call's
// audio whole.
TEST_F(LiveCalls, TheNextCallsAudioThatCameWithTheLastCallsEndIsKept)
{
    constexpr double kHeldBefore = 0.2, kHeldInto = 0.5;
    for (const double gap : {0.002, 0.010, 0.100}) {
        SCOPED_TRACE(gap);
        const fs::path folder = tree_ / ("gap-" + std::to_string(int(gap * 1000)));
        fs::create_directories(folder);
        const fs::path capture = folder / "calls.pcap";
        ASSERT_TRUE(backtoback::Generate(capture, gap, kBackToBackSeconds));
        const std::string settings = SettingsFor(folder / "calls.json", folder);
        ASSERT_FALSE(settings.empty());
        const std::vector<Frame> frames = replayedcall::PacedFrames(capture);
        const double firstEnds = AudioSpan(frames, 20000).second,
                     secondTalks = AudioSpan(frames, 20002).first;
        ASSERT_GT(firstEnds, kHeldBefore);
        ASSERT_GT(secondTalks, firstEnds);
        busy::PrivateVeth link;
        if (!link.Ready())
            GTEST_SKIP() << link.Why();
        const fs::path root = folder / "root";
        ChildReaper children;
        platform::Process recorder;
        std::string error;
        ASSERT_TRUE(StartCapturing(root, settings, children, recorder, error)) << error;
        const pid_t helper = HelperOf(recorder.Pid());
        ASSERT_GT(helper, 0);
        bool held = false, resumed = false;
        const double start = Now() + 0.1;
        for (const Frame& f : frames) {
            SleepUntil(start + f.at);
            if (!held && f.at >= firstEnds - kHeldBefore)
                held = kill(helper, SIGSTOP) == 0;
            if (held && !resumed && f.at >= secondTalks + kHeldInto)
                resumed = kill(helper, SIGCONT) == 0;
            link.Inject(f.bytes);
        }
        if (held && !resumed)
            kill(helper, SIGCONT);
        const bool closed = WaitForCallsClosed(root, 2);
        EXPECT_TRUE(EndRecorder(recorder));
        ASSERT_TRUE(held && resumed);
        ASSERT_TRUE(closed) << PluginLogPath(root);
        EXPECT_EQ(backtoback::CheckTwoCalls(root / "recordings", kBackToBackSeconds), "")
            << PluginLogPath(root);
    }
}
