// The recorder on the real plug-in capturing a live adapter: one end of a veth pair in a
// network namespace the test makes, a generated call's frames sent on the other end at their
// recorded pace, as a mirrored switch port hands them over. The desktop session ends during
// the call (SIGTERM and SIGHUP at once, as systemd sends them): the recording holds the
// call's audio up to the signal, with its caller ID, also when the call is only a moment old.
// The recorder stopped while its capture helper is held up (SIGSTOP) since a moment before
// the call's start: what the helper hands over when it resumes during the close is recorded
// whole; a helper that never resumes costs the stop a bounded wait, and the log says what
// was not received.
//
// The loss is measured on the sender's clock: the audio due at the signal is the time since
// the call's first audio frame was sent, and the plug-in's close (logged with the wall clock)
// bounds what may be kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "capture/QVPCapDevice.h"
#include "capture/sip/capture_helper.h"
#include "capture/tests/support/BusyAdapter.h"
#include "common/QVRecordFileHdr.h"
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
const std::string kPluginClosing = "*** MP_Close - Entry";
// Where the close cut the capture: audio taken up to then (the hand-over's wait) is the call's.
const std::string kCaptureCut = "is cut for the close.";
constexpr double kCallSeconds = 10;
// A clean end hands everything the adapter received to the file: what is left is the time
// the close takes and the measure's own (the log's millisecond, a loaded machine's signal).
constexpr double kStopBound = 0.1;

// A frame of the call and its place in the call (seconds after its first frame, gaps of more
// than 2 s shortened as a replay shortens them).
struct Frame
{
    double at = 0;
    bool audio = false;       // to one of the call's RTP ports
    bool opensStream = false; // the server opens the phone's audio stream: the call starts
    std::vector<uint8_t> bytes;
};

// Whether the UNISTIM packet in the UDP datagram at `udp` opens an audio stream (manager
// 0x16, command 0x30): the plug-in starts the call there. The phone going off hook and
// dialling before it is no call yet.
bool OpensAudioStream(const std::vector<uint8_t>& b, size_t udp)
{
    if (b.size() < udp + 8)
        return false;
    const size_t end = std::min(b.size(), udp + (b[udp + 4] << 8 | b[udp + 5]));
    size_t at = udp + 8 + 6; // the sequence number, the packet type, the aggregate's byte
    if (at > end || b[udp + 8 + 4] != 2)
        return false;
    for (; at + 3 <= end && b[at + 1] >= 3; at += b[at + 1])
        if (b[at] == 0x16 && b[at + 2] == 0x30)
            return true;
    return false;
}

std::vector<Frame> CallFrames(const fs::path& capture)
{
    std::vector<Frame> frames;
    for (auto& [at, bytes] : replayedcall::PacedFrames(capture)) {
        const auto& b = bytes;
        bool audio = false, opens = false;
        if (b.size() >= 14 + 20 + 8 && b[12] == 0x08 && b[13] == 0 && b[23] == 17) {
            const size_t udp = 14 + (b[14] & 0x0F) * 4;
            const int port = b[udp + 2] << 8 | b[udp + 3];
            audio = port == 20000 || port == 30000;
            opens = !audio && OpensAudioStream(b, udp);
        }
        frames.push_back({at, audio, opens, std::move(bytes)});
    }
    return frames;
}

double FirstAudio(const std::vector<Frame>& frames)
{
    for (const Frame& f : frames)
        if (f.audio)
            return f.at;
    return -1;
}

double CallStart(const std::vector<Frame>& frames)
{
    for (const Frame& f : frames)
        if (f.opensStream)
            return f.at;
    return -1;
}

struct SessionEnd
{
    fs::path root;
    double delay = 0;        // seconds into the call (its first frame) when the signals are sent
    double kept = 0;         // seconds of audio in the kept recording
    double lostAtSignal = 0; // audio sent before the recorder heard the signal, less the kept audio
    double lostAtClose = 0;  // audio sent before the plug-in's close cut the capture, less the kept audio
    std::string error;
};

// Seconds of the call's audio sent before `when`: from the first audio frame to the end of
// the last one sent by then (20 ms), as the frames place them in the call. What was sent, not
// what the clock says was due: on a loaded machine the sender falls behind its pace.
double AudioSentBefore(const std::vector<std::pair<double, const Frame*>>& sent, double when)
{
    double first = -1, last = -1;
    for (const auto& [at, frame] : sent)
        if (at <= when) {
            first = first < 0 ? frame->at : first;
            last = frame->at;
        }
    return first < 0 ? 0.0 : last - first + 0.02;
}

// One recorder capturing its own veth; the call sent from its start at its pace, the
// signals at the delay, the rest of the call on until the recorder has ended.
void RunSessionEnd(SessionEnd& s, const std::vector<Frame>& frames)
{
    busy::PrivateVeth veth; // this thread's, and the recorder's it starts
    if (!veth.Ready()) {
        s.error = veth.Why();
        return;
    }
    ChildReaper children;
    const fs::path calls = s.root / "recordings";
    platform::Process recorder = StartRecorder(s.root, children);
    if (!WaitUntil([&] { return !LogTimes(PluginLogPath(s.root), kCapturing).empty(); },
                   std::chrono::seconds(60))) {
        s.error = "the capture did not start";
        recorder.Signal(SIGKILL);
        recorder.Wait(10000);
        return;
    }
    const double start = Now() + 0.2;
    double signalled = -1;
    std::vector<std::pair<double, const Frame*>> audioSent; // when each audio frame went
    for (const Frame& f : frames) {
        if (signalled < 0 && f.at >= s.delay) {
            SleepUntil(start + s.delay);
            signalled = Now();
            recorder.Signal(SIGTERM);
            recorder.Signal(SIGHUP);
        }
        if (signalled >= 0 && f.at > s.delay + 2)
            break; // the recorder has long ended
        SleepUntil(start + f.at);
        if (f.audio)
            audioSent.emplace_back(Now(), &f);
        veth.Inject(f.bytes);
    }
    if (recorder.Wait(60000) != 0) {
        recorder.Signal(SIGKILL);
        recorder.Wait(10000);
        s.error = "the recorder did not end cleanly";
    }
    const std::vector<fs::path> kept = RecordingFiles(calls);
    const std::vector<double> closed = LogTimes(PluginLogPath(s.root), kCaptureCut);
    if (kept.size() != 1 || !RecordingFiles(calls, ".zyr.tmp").empty() || closed.empty()) {
        s.error += " " + std::to_string(kept.size()) + " recordings kept";
        return;
    }
    CQVRecordFileHdr header;
    if (header.Load(kept.front().string(), "") != LegacyHeader::kSize) {
        s.error = "the kept recording does not load";
        return;
    }
    if (LegacyHeader::Text(header.hdr.callerId) != "4711")
        s.error = "caller '" + LegacyHeader::Text(header.hdr.callerId) + "'";
    s.kept = AudioSeconds(kept.front());
    // The recorder's own time of the signal: on a loaded machine it comes later than it was sent,
    // and the audio sent meanwhile is kept too.
    const std::vector<double> heard =
        LogTimes(s.root / "common/Quorvane/Zy Recorder/Log/ZyrRecorder-log.txt", ": the recorder stops");
    if (heard.empty()) {
        s.error = "the recorder's log does not say when it heard the signal";
        return;
    }
    s.lostAtSignal = AudioSentBefore(audioSent, heard.front()) - s.kept;
    s.lostAtClose = AudioSentBefore(audioSent, closed.back()) - s.kept;
}

// A stop that comes while the capture helper is held up (SIGSTOP, as a starved or stalled
// process is): since a moment before the call's start (the plug-in has not seen the call
// yet), or for a moment in the middle of the call.
struct HeldStop
{
    fs::path root;
    double heldFrom = 0;      // the place in the call's frames where the helper is held
    double stopAt = 0;        // the place where the sending ends and the stop is sent
    bool stopCommand = false; // "ZyRecorder stop"; otherwise SIGTERM
    double resumeAfter = -1;  // seconds after the plug-in's close began; below 0: never resumed
    bool goesOn = false;      // the call's frames go on crossing the adapter after the stop
    double sent = 0;          // seconds of the call's audio sent before the stop
    double kept = 0;          // seconds of audio in the kept recording
    double took = 0;          // seconds from the stop to the recorder's end
    size_t recordings = 0;
    std::string caller;
    int callType = -1;
    std::string error;
};

// One recorder capturing its own veth: the call's frames sent at their pace up to the stop,
// the helper held from its place on, then the stop and, as the close goes on, the resume.
void RunHeldStop(HeldStop& h, const std::vector<Frame>& frames, double audioStart)
{
    busy::PrivateVeth veth;
    if (!veth.Ready()) {
        h.error = veth.Why();
        return;
    }
    ChildReaper children;
    platform::Process recorder = StartRecorder(h.root, children);
    if (!WaitUntil([&] { return !LogTimes(PluginLogPath(h.root), kCapturing).empty(); },
                   std::chrono::seconds(60))) {
        h.error = "the capture did not start";
        recorder.Signal(SIGKILL);
        recorder.Wait(10000);
        return;
    }
    const pid_t helper = HelperOf(recorder.Pid());
    const double start = Now() + 0.2;
    bool held = false;
    for (const Frame& f : frames) {
        if (f.at > h.stopAt)
            break;
        SleepUntil(start + f.at);
        if (!held && f.at >= h.heldFrom)
            held = helper > 0 && kill(helper, SIGSTOP) == 0;
        veth.Inject(f.bytes);
        if (f.audio)
            h.sent = f.at + 0.02 - audioStart;
    }
    const double stopped = Now();
    std::atomic<bool> ended{false};
    std::thread rest([&] {
        for (const Frame& f : frames)
            if (h.goesOn && f.at > h.stopAt && !ended) {
                SleepUntil(start + f.at);
                veth.Inject(f.bytes);
            }
    });
    std::thread stop([&] {
        if (!h.stopCommand) {
            recorder.Signal(SIGTERM);
            return;
        }
        platform::Process command = StartRecorder(h.root, children, {"stop"});
        if (command.Wait(60000) != 0)
            h.error += "the stop command did not end; ";
    });
    if (h.resumeAfter >= 0) {
        WaitUntil([&] { return !LogTimes(PluginLogPath(h.root), kPluginClosing).empty(); },
                  std::chrono::seconds(60));
        std::this_thread::sleep_for(std::chrono::duration<double>(h.resumeAfter));
    }
    if (h.resumeAfter >= 0 && held)
        kill(helper, SIGCONT);
    const std::optional<int> status = recorder.Wait(60000);
    h.took = Now() - stopped;
    ended = true;
    rest.join();
    stop.join();
    if (helper > 0)
        kill(helper, SIGCONT); // never left stopped, whatever happened
    if (!held && h.heldFrom <= h.stopAt)
        h.error += "the helper was not held; ";
    if (status != 0) {
        recorder.Signal(SIGKILL);
        recorder.Wait(10000);
        h.error += "the recorder did not end cleanly; ";
    }
    const std::vector<fs::path> kept = RecordingFiles(h.root / "recordings");
    h.recordings = kept.size();
    if (!RecordingFiles(h.root / "recordings", ".zyr.tmp").empty())
        h.error += "a recording was left unfinished; ";
    if (kept.size() != 1)
        return;
    CQVRecordFileHdr header;
    if (header.Load(kept.front().string(), "") != LegacyHeader::kSize) {
        h.error += "the kept recording does not load; ";
        return;
    }
    h.caller = LegacyHeader::Text(header.hdr.callerId);
    h.callType = header.hdr.callType;
    h.kept = AudioSeconds(kept.front());
}

} // namespace

class LiveCaptureStop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string missing = replayedcall::Missing(kPlugin); !missing.empty())
            GTEST_SKIP() << missing;
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for a private network namespace";
        const fs::path capture = tree_ / "call.pcap";
        ASSERT_TRUE(replayedcall::Generate(capture, kCallSeconds));
        frames_ = CallFrames(capture);
        audioStart_ = FirstAudio(frames_);
        ASSERT_GE(audioStart_, 0) << "the generated call has no audio";
        callStart_ = CallStart(frames_);
        ASSERT_GE(callStart_, 0) << "the generated call opens no audio stream";
        ASSERT_LT(callStart_, audioStart_);
        // The call's settings, capturing the veth's end that each recorder's namespace has.
        const fs::path settings = tree_ / "voip-sip.xml";
        ASSERT_TRUE(replayedcall::WritePluginSettings(tree_ / "call.json", busy::PrivateVeth::kCaptureSide,
                                                      settings));
        pluginSettings_ = TempTree::ReadAll(settings);
    }

    // The session ends at each delay, side by side (a recorder and a namespace each).
    std::vector<SessionEnd> Run(const std::vector<double>& delays)
    {
        std::vector<SessionEnd> ends;
        for (size_t i = 0; i < delays.size(); ++i) {
            SessionEnd s;
            s.root = tree_ / ("end-" + std::to_string(i));
            s.delay = delays[i];
            Prepare(s.root, pluginSettings_);
            ends.push_back(s);
        }
        std::vector<std::thread> running;
        for (SessionEnd& s : ends)
            running.emplace_back(RunSessionEnd, std::ref(s), std::cref(frames_));
        for (auto& r : running)
            r.join();
        return ends;
    }

    // The held stops side by side (a recorder and a namespace each).
    void RunHeld(std::vector<HeldStop>& stops)
    {
        for (size_t i = 0; i < stops.size(); ++i) {
            stops[i].root = tree_ / ("held-" + std::to_string(i));
            Prepare(stops[i].root, pluginSettings_);
        }
        std::vector<std::thread> running;
        for (HeldStop& h : stops)
            running.emplace_back(RunHeldStop, std::ref(h), std::cref(frames_), audioStart_);
        for (auto& r : running)
            r.join();
    }

    TempTree tree_;
    std::vector<Frame> frames_;
    double audioStart_ = 0;
    double callStart_ = 0; // the frame that opens the call's audio stream
    std::string pluginSettings_;
};

// Across the call's audio: nothing before the signal is lost, nothing after the close's cut kept.
TEST_F(LiveCaptureStop, SessionEndDuringACallKeepsTheCallUpToTheSignal)
{
    std::vector<double> delays;
    for (double intoAudio : {0.3, 1.7, 3.9, 6.2})
        delays.push_back(audioStart_ + intoAudio);
    for (const SessionEnd& s : Run(delays)) {
        EXPECT_EQ(s.error, "") << s.root;
        EXPECT_LE(s.lostAtSignal, kStopBound) << "signalled " << s.delay - audioStart_ << " s into the audio";
        EXPECT_GE(s.lostAtClose, -kStopBound) << "signalled " << s.delay - audioStart_ << " s into the audio";
        std::printf("signals %.1f s into the audio: kept %.3f s, lost %.3f s of the audio sent before the "
                    "recorder heard them\n",
                    s.delay - audioStart_, s.kept, s.lostAtSignal);
    }
}

// A call a moment old, the first two signals before any of its audio: the recording is
// there, with its caller ID. The call starts where the server opens the phone's audio
// stream; the phone going off hook and dialling before it is no call yet, and a session end
// then leaves no recording. Ten milliseconds in, the recorder may not have heard of the call
// (the capture helper may still hold its start, the plug-in tells its host on its next poll):
// the plug-in's close takes it and tells the recorder, which still listens.
TEST_F(LiveCaptureStop, SessionEndEarlyInACallKeepsTheCall)
{
    std::vector<double> delays;
    for (double intoCall : {0.01, 0.1, 0.3, 0.5})
        delays.push_back(callStart_ + intoCall);
    for (const SessionEnd& s : Run(delays))
        EXPECT_EQ(s.error, "") << "signalled " << s.delay - callStart_ << " s into the call";
}

// The helper held since a moment before the call's start, and the stop (SIGTERM or
// "ZyRecorder stop") sent 1.5 s into the call's audio, while it is held; it resumes as the
// plug-in closes: after a moment, and after half a second and more (a helper that gets the
// processor back late). What it hands over then reaches the plug-in before its close ends:
// the call is recorded, with its caller, its direction and all the audio that crossed the
// adapter before the stop.
TEST_F(LiveCaptureStop, AStopWhileTheHelperHoldsACallsStartKeepsWhatTheHelperHandsOver)
{
    std::vector<HeldStop> stops;
    for (const auto& [command, resume] : {std::pair{false, 0.3}, {true, 0.55}, {false, 0.7}, {true, 1.2}}) {
        HeldStop h;
        h.heldFrom = callStart_ - 0.2;
        h.stopAt = audioStart_ + 1.5;
        h.stopCommand = command;
        h.resumeAfter = resume;
        stops.push_back(h);
    }
    RunHeld(stops);
    for (const HeldStop& h : stops) {
        SCOPED_TRACE((h.stopCommand ? "stop command, " : "SIGTERM, ") + std::string("resumed ") +
                     std::to_string(h.resumeAfter) + " s into the close: " + h.root.string());
        EXPECT_EQ(h.error, "");
        EXPECT_EQ(h.recordings, 1u);
        if (h.recordings != 1)
            continue;
        EXPECT_EQ(h.caller, "4711");
        EXPECT_EQ(h.callType, 3);
        EXPECT_NEAR(h.kept, h.sent, kStopBound);
        std::printf("held from the call's start, resumed %.2f s into the close: kept %.3f s of %.3f s sent; "
                    "the stop took %.2f s\n",
                    h.resumeAfter, h.kept, h.sent, h.took);
    }
}

// The helper held for a moment in the middle of the call, from half a second before the stop
// until after the close's first half second (a starved helper on a loaded machine): the
// recording keeps the call up to the stop, the audio of the held moment too.
TEST_F(LiveCaptureStop, AHelperHeldAcrossAStopInACallKeepsTheCallUpToTheStop)
{
    std::vector<HeldStop> stops;
    for (const auto& [command, resume] : {std::pair{false, 0.7}, {true, 0.7}, {false, 1.2}}) {
        HeldStop h;
        h.heldFrom = audioStart_ + 2.0;
        h.stopAt = audioStart_ + 2.5;
        h.stopCommand = command;
        h.resumeAfter = resume;
        stops.push_back(h);
    }
    RunHeld(stops);
    for (const HeldStop& h : stops) {
        SCOPED_TRACE((h.stopCommand ? "stop command, " : "SIGTERM, ") + std::string("resumed ") +
                     std::to_string(h.resumeAfter) + " s into the close: " + h.root.string());
        EXPECT_EQ(h.error, "");
        EXPECT_EQ(h.recordings, 1u);
        EXPECT_EQ(h.caller, "4711");
        EXPECT_NEAR(h.kept, h.sent, kStopBound);
        std::printf("held in the call, resumed %.2f s into the close: kept %.3f s of %.3f s sent; the stop "
                    "took %.2f s\n",
                    h.resumeAfter, h.kept, h.sent, h.took);
    }
}

// A stop in a call that goes on, its frames still crossing the adapter as the plug-in closes,
// with no helper held up: the call is kept up to the stop at least, and the log tells of no capture
// held up past the close's wait (the packets after the cut were taken after it).
TEST_F(LiveCaptureStop, AStopInACallThatGoesOnTellsOfNoHeldUpCapture)
{
    std::vector<HeldStop> stops(2);
    for (HeldStop& h : stops) {
        h.heldFrom = kCallSeconds * 2; // never
        h.stopAt = audioStart_ + 1.5;
        h.goesOn = true;
    }
    stops[1].stopCommand = true;
    RunHeld(stops);
    for (const HeldStop& h : stops) {
        SCOPED_TRACE(h.root.string());
        EXPECT_EQ(h.error, "");
        EXPECT_EQ(h.recordings, 1u);
        // What came while the stop reached the plug-in may be kept too.
        EXPECT_GE(h.kept, h.sent - kStopBound);
        EXPECT_LE(h.kept, h.sent + h.took);
        const std::string log = TempTree::ReadAll(PluginLogPath(h.root));
        EXPECT_EQ(log.find("held up past the close's wait"), std::string::npos)
            << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        EXPECT_EQ(log.find("taken before the close began"), std::string::npos);
    }
}

// The helper held since a moment before the call's start and never resumed: the plug-in has
// not seen the call, and nothing of it is recorded. The stop still ends the recorder, within
// the bounds of the close's wait for the helper and of its end; no recording claims the call,
// and the plug-in's log says that the helper is stopped and that what the adapter received
// after its last hand-over is not recorded.
TEST_F(LiveCaptureStop, AStopWhileTheHelperStaysHeldEndsAndSaysWhatWasNotReceived)
{
    std::vector<HeldStop> stops(2);
    for (HeldStop& h : stops) {
        h.heldFrom = callStart_ - 0.2;
        h.stopAt = audioStart_ + 1.5;
    }
    stops[1].stopCommand = true;
    RunHeld(stops);
    // No hang: the close waits at most its hand-over's longest for the helper, then ends it by
    // force kEndBound after asking it to end (about 4 s on an idle machine); the margin is a
    // loaded machine's, for the rest of the recorder's end.
    const double bound =
        std::chrono::duration<double>(QVPCapDevice::kCloseHandOver.most + qvn::net::capture_helper::kEndBound)
            .count() +
        10;
    for (const HeldStop& h : stops) {
        SCOPED_TRACE(h.root.string());
        EXPECT_EQ(h.error, "");
        EXPECT_EQ(h.recordings, 0u);
        EXPECT_LT(h.took, bound);
        const std::string log = TempTree::ReadAll(PluginLogPath(h.root));
        EXPECT_NE(log.find("its helper is stopped"), std::string::npos);
        EXPECT_NE(log.find("calls and audio it received after its last hand-over are not recorded"),
                  std::string::npos);
        std::printf("never resumed: the stop took %.2f s\n", h.took);
    }
}
