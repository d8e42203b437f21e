// The recorder on the real plug-in replaying a generated call, ended in the middle of the
// call. Killed with SIGKILL at moments across the call: the next start recovers each
// unfinished recording with its caller ID, call type and duration, and a kill loses at most
// what the plug-in and the engine hold. Stopped cleanly ("ZyRecorder stop"): the kept
// recording holds the call up to the stop.
//
// The loss is measured against what the plug-in had been handed. It logs (with the wall
// clock, to the millisecond) the moment the replay hands on the capture file's first packet,
// and the replay hands every later packet on at its place in the file's schedule from there
// (over and over, a pass after the other). It also logs the moment it starts a call and the
// moment it is handed the call's first audio. So the call's audio due at a moment of the
// wall clock is the time since the first audio's place in the pass of the recorded call, or
// since the first audio's line when that came later. The loss is the audio due at the end
// (the kill, or the plug-in's close for a stop) less the audio in the recording. (The test's
// own clock is no such mark: on a loaded machine the recorder's start and the test's own look
// at the recordings run late, and the recording killed may be the next pass's call.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "capture/PortManager.h"
#include "capture/TerminalManager.h"
#include "capture/sip/pcap_capture.h"
#include "common/QVRecordFileHdr.h"
#include "platform/Process.h"
#include "recorder/RecordEngineMultiZYR.h"
#include "recorder/tests/PluginRecorder.h"
#include "recorder/tests/ReplayedCall.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/ForwardedDisplay.h"
#include "tests/support/HeadlessWeston.h"
#include "tests/support/RecordingFiles.h"
#include "tests/support/ShellOutput.h"
#include "tests/support/TempTree.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace pluginrecorder;

namespace {

const std::string kPlugin = std::string(ZYR_BINARY_DIR) + "/lib/zyr/libMultiZyR.so";
// The plug-in's log lines that mark the replay's opening, its first packet (each pass's)
// and the host's close.
const std::string kReplayOpened = "QVPCapDevice::Start: Attempting opening file:";
const std::string kReplayBegins = "' begins with its first packet.";
const std::string kPluginClosing = "*** MP_Close - Entry";
const std::string kPluginClosed = "*** MP_Close - Exit";
// The plug-in's log lines as it starts a call and as it is handed each stream's first audio.
const std::string kCallStarts = "******* Call Start *********";
const std::string kFirstAudio = "': Received first audio block.";
constexpr const char* kOpenbox = "/usr/bin/openbox";
constexpr const char* kTrayer = "/usr/bin/trayer";
constexpr const char* kXdotool = "/usr/bin/xdotool";
// The recorder's log lines once its windows are on an X display or a Wayland compositor.
const std::string kOnX = "The recorder's windows are on the xcb display";
const std::string kOnWayland = "The recorder's windows are on the wayland display";

// The generated call: no jitter extension in its settings.
constexpr int kJitterExtension = 0;
constexpr double kCallSeconds = 10;

// What a kill may cost, from the sizes in the code: the replay hands its packets over once
// every kReplayHandOverMs (as a live helper does), a stream holds up to the jitter extension plus
// kPumpAheadSamples before it is pumped into the port, the port is polled for the host
// every kPollIntervalMs, and the engine writes whole blocks of kBlockBytes (one byte a
// sample). Everything before that is in the file at the kill. The measure itself is good to
// the log's millisecond and the moment a loaded machine runs the kill: kMeasure.
constexpr double kReplayHandOver = qvn::net::pcap_capture::kReplayHandOverMs / 1000.0;
constexpr double kStreamHold = (kJitterExtension + TerminalManager::kPumpAheadSamples) / kRate;
constexpr double kPoll = CPortManager::kPollIntervalMs / 1000.0;
constexpr double kEngineBlock = CRecordEngineMultiZYR::kBlockBytes / kRate;
constexpr double kMeasure = 0.05;
constexpr double kKillBound = kReplayHandOver + kStreamHold + kPoll + kEngineBlock + kMeasure;
// A clean stop hands all of that to the file: what is left is the time the close takes.
constexpr double kStopBound = 0.1;

// 50 kills: chains of a few kills each, run side by side. In a chain every start recovers
// the recording of the kill before it and records the replayed call anew for the next kill.
constexpr int kChains = 10;
constexpr int kKillsPerChain = 5;

uint32_t Le32(const std::string& d, size_t at)
{
    return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8 | uint8_t(d[at + 2]) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}

// Whether the UNISTIM packet in the UDP datagram at `udp` opens an audio stream (manager
// 0x16, command 0x30): the plug-in starts the call there.
bool OpensAudioStream(const std::string& d, size_t udp, size_t end)
{
    size_t at = udp + 8 + 6; // the sequence number, the packet type, the aggregate's byte
    if (at > end || d[udp + 8 + 4] != 2)
        return false;
    for (; at + 3 <= end && uint8_t(d[at + 1]) >= 3; at += uint8_t(d[at + 1]))
        if (uint8_t(d[at]) == 0x16 && uint8_t(d[at + 2]) == 0x30)
            return true;
    return false;
}

// Places in the replay's schedule (seconds after the file's first packet; gaps counted as
// the replay counts them, 0 to 2 s).
enum class Place {
    kFirstAudio, // the first UDP packet to one of the call's RTP ports
    kCallStart,  // the packet that starts the call
    kLastPacket, // the file's last packet: the next pass begins there
};

// The place of that packet in the replay's schedule; -1 when there is none.
double PlaceInSchedule(const fs::path& capture, Place place = Place::kFirstAudio)
{
    const std::string d = TempTree::ReadAll(capture);
    double offset = 0, previous = -1;
    for (size_t at = 24; at + 16 <= d.size();) {
        const double time = Le32(d, at) + Le32(d, at + 4) / 1e6;
        const size_t length = Le32(d, at + 8), frame = at + 16;
        if (frame + length > d.size())
            break;
        if (previous >= 0)
            offset += std::clamp(time - previous, 0.0, 2.0);
        previous = time;
        at = frame + length;
        if (place == Place::kLastPacket) {
            if (at + 16 > d.size())
                return offset;
            continue;
        }
        if (length < 14 + 20 + 8 || uint8_t(d[frame + 12]) != 0x08 || d[frame + 13] != 0 ||
            d[frame + 23] != 17)
            continue;
        const size_t udp = frame + 14 + (uint8_t(d[frame + 14]) & 0x0F) * 4;
        const int port = uint8_t(d[udp + 2]) << 8 | uint8_t(d[udp + 3]);
        if (place == Place::kCallStart ? OpensAudioStream(d, udp, frame + length)
                                       : (port == 20000 || port == 30000))
            return offset;
    }
    return -1;
}

// The replayed call's places in the replay's schedule (seconds after its first packet).
struct Schedule
{
    double audioStart = 0; // the call's first audio
    double callStart = 0;  // the packet that starts the call
    double pass = 0;       // a pass of the replay: its next pass begins there
    double nextCall = 0;   // the call's start in the replay's second pass
};

// Seconds of the call's audio handed to the recorder by a moment of the wall clock, its first
// audio handed over at `audioFrom`: none is sent after the call's end (a stop that comes after
// it, late on a loaded machine, finds the whole call).
double AudioDue(double moment, double audioFrom)
{
    return std::clamp(moment - audioFrom, 0.0, kCallSeconds);
}

// The moment of the wall clock from which the plug-in was handed the audio of a call it started
// from `since` (its start's replay) to `moment`: the last such call, or the first. The replay
// hands each packet on at its place in the schedule from its first packet (`since`), never
// earlier, and catches up at once when its thread ran late: the call's audio is due from its
// place in the pass the call is of (a recording may be the replay's next pass's call, on a
// loaded machine). The plug-in's own line for the call's first audio packet says when the
// first audio was handed over: later than one hand-over after its place (a start or a thread
// not run on a loaded machine), nothing of the call was due before it. Without a call start
// logged by then: the first pass's audio.
enum class Call { kFirst, kLast };
double AudioHandedFrom(const fs::path& log, double since, double moment, const Schedule& schedule, Call which)
{
    std::vector<double> starts;
    for (double t : LogTimes(log, kCallStarts))
        if (t >= since && t <= moment)
            starts.push_back(t);
    if (starts.empty())
        return since + schedule.audioStart;
    const double call = which == Call::kFirst ? starts.front() : starts.back();
    // Its pass: a log's millisecond of slack, a call start line never before its place.
    const double pass = std::max(0.0, std::floor((call - since - schedule.callStart + 0.05) / schedule.pass));
    const double placed = since + pass * schedule.pass + schedule.audioStart;
    for (double t : LogTimes(log, kFirstAudio))
        if (t >= call && t <= moment)
            return std::max(placed, t - kReplayHandOver);
    return placed;
}

void KillAndWait(platform::Process& p)
{
    p.Signal(SIGKILL);
    p.Wait(10000);
}

// Waits for the replay of the recorder started last (its opening is the log's opened-th
// line of that kind) to hand on its first packet; the wall-clock moment it did, or -1.
double WaitForReplay(const fs::path& root, size_t opened)
{
    const fs::path log = PluginLogPath(root);
    double begun = -1;
    WaitUntil([&] { return (begun = LogTimeAfter(log, kReplayOpened, opened, kReplayBegins)) >= 0; },
              std::chrono::seconds(60));
    return begun;
}

struct Kill
{
    double delay = 0;     // seconds of the call's audio when the kill is due
    double written = 0;   // seconds of audio in the file just before the kill
    double recovered = 0; // seconds of audio in the recovered recording
    double lost = 0;      // audio due at the kill less the recovered audio
    bool done = false;    // killed and recovered (or failed with an error)
    std::string error;
};

struct Chain
{
    fs::path root;
    std::vector<Kill> kills;
    std::string error;
};

// The recovered recording of a kill: its header and figures.
void CheckRecovered(const fs::path& kept, Kill& k)
{
    CQVRecordFileHdr header;
    if (header.Load(kept.string(), "") != LegacyHeader::kSize) {
        k.error = "recovered recording does not load";
        return;
    }
    k.recovered = AudioSeconds(kept);
    const int64_t audio = static_cast<int64_t>(k.recovered * kRate);
    const LegacyHeader& h = header.hdr;
    // Caller ID and call type are known at the call's start: a recording killed before its
    // first block of audio names its call too.
    if (LegacyHeader::Text(h.callerId) != "4711" || h.callType != 3 || h.duration != audio / 8000 ||
        LegacyHeader::Text(h.comment).find("recovered from an incomplete") == std::string::npos)
        k.error = "header: caller '" + LegacyHeader::Text(h.callerId) + "' type " +
                  std::to_string(h.callType) + " duration " + std::to_string(h.duration) + " of " +
                  std::to_string(audio);
}

// A kill at a moment of the replay's schedule (seconds after its first packet), whether a
// recording has begun or not; the next start recovers what there is. The first pass's call
// has been kept by then, if the moment is in a later pass.
void RunKillAt(const fs::path& root, double at, Kill& k)
{
    ChildReaper children;
    const fs::path calls = root / "recordings";
    platform::Process recorder = StartRecorder(root, children);
    const double replayed = WaitForReplay(root, 1);
    if (replayed < 0) {
        k.error = "the replay did not begin";
        KillAndWait(recorder);
        return;
    }
    SleepUntil(replayed + at);
    KillAndWait(recorder);
    const std::vector<fs::path> begun = RecordingFiles(calls, ".zyr.tmp");
    if (begun.size() != 1) {
        KillAndWait(recorder);
        k.error = std::to_string(begun.size()) + " recordings begun at the kill";
        return;
    }
    recorder = StartRecorder(root, children);
    const fs::path kept = calls / fs::path(begun.front()).replace_extension().filename();
    if (!WaitUntil([&] { return fs::exists(kept) && !fs::exists(begun.front()); }, std::chrono::seconds(60)))
        k.error = "not recovered: " + begun.front().string();
    else
        CheckRecovered(kept, k);
    KillAndWait(recorder);
}

// A chain of kills, each at its delay into the replayed call, each recovered by the next start.
void RunChain(Chain& c, const Schedule& schedule)
{
    ChildReaper children;
    const fs::path calls = c.root / "recordings";
    platform::Process recorder = StartRecorder(c.root, children);
    fs::path temp;
    double killed = 0, due = 0;
    for (size_t i = 0; i <= c.kills.size(); ++i) {
        const double replayed = WaitForReplay(c.root, i + 1);
        if (replayed < 0) {
            c.error = "the replay of start " + std::to_string(i + 1) + " did not begin";
            break;
        }
        if (i > 0) {
            Kill& k = c.kills[i - 1];
            const fs::path kept = calls / temp.filename().replace_extension();
            if (!WaitUntil([&] { return fs::exists(kept) && !fs::exists(temp); }, std::chrono::seconds(60))) {
                k.error = "not recovered: " + temp.string();
                k.done = true;
                break;
            }
            CheckRecovered(kept, k);
            k.lost = due - k.recovered;
            k.done = true;
        }
        if (i == c.kills.size())
            break;
        if (!WaitUntil([&] { return !RecordingFiles(calls, ".zyr.tmp").empty(); },
                       std::chrono::seconds(60))) {
            c.error = "no recording began";
            break;
        }
        temp = RecordingFiles(calls, ".zyr.tmp").front();
        Kill& k = c.kills[i];
        SleepUntil(replayed + schedule.audioStart + k.delay);
        struct stat st
        {
        };
        stat(temp.c_str(), &st);
        recorder.Signal(SIGKILL);
        killed = Now();
        recorder.Wait(10000);
        due =
            AudioDue(killed, AudioHandedFrom(PluginLogPath(c.root), replayed, killed, schedule, Call::kLast));
        k.written = std::max<double>(0, static_cast<double>(st.st_size) - LegacyHeader::kSize) / kRate;
        recorder = StartRecorder(c.root, children);
    }
    // The last start has done its part once the last recording is recovered.
    KillAndWait(recorder);
}

// Whether the process has windows on the display (its tray icon at least).
bool HasWindows(const std::string& display, pid_t pid)
{
    return WaitUntil(
        [&] {
            return !Shell("DISPLAY=" + display + " " + kXdotool + " search --pid " + std::to_string(pid))
                        .text.empty();
        },
        std::chrono::seconds(20));
}

// Whether the recorder's log says the text, once it does.
bool LogSays(const fs::path& root, const std::string& text)
{
    return WaitUntil([&] { return RecorderLog(root).find(text) != std::string::npos; },
                     std::chrono::seconds(20));
}

// A desktop as a user's session has one: a virtual X display with a window manager
// (openbox) and a tray host (trayer). Missing() names a program that is not installed.
class TestDesktop
{
public:
    // tray: whether the desktop has a tray host (a desktop without one: GNOME's).
    explicit TestDesktop(bool tray = true)
    {
        for (const char* tool : {kOpenbox, kTrayer, kXdotool, VirtualDisplay::kXvfb})
            if (!fs::exists(tool))
                missing_ = tool;
        if (!missing_.empty())
            return;
        display_ = std::make_unique<VirtualDisplay>("1024x768");
        if (display_->Name().empty())
            return;
        const std::vector<std::string> env = {"DISPLAY=" + display_->Name()};
        openbox_ = platform::Process::Spawn(kOpenbox, {"--sm-disable"}, env);
        children_.Add(openbox_.Pid());
        if (!tray) {
            // The window manager is up once it says so on the root window.
            ready_ = WaitUntil(
                [&] {
                    return Shell("DISPLAY=" + display_->Name() + " xprop -root _NET_SUPPORTING_WM_CHECK")
                               .text.find("window id") != std::string::npos;
                },
                std::chrono::seconds(30));
            return;
        }
        trayer_ = platform::Process::Spawn(
            kTrayer, {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"},
            env);
        children_.Add(trayer_.Pid());
        // The tray host is up once its panel is mapped.
        ready_ = HasWindows(display_->Name(), trayer_.Pid());
    }
    ~TestDesktop()
    {
        for (platform::Process* p : {&trayer_, &openbox_})
            if (p->Valid()) {
                p->Signal(SIGTERM);
                p->Wait(10000);
            }
    }
    const std::string& Missing() const { return missing_; }
    std::string Name() const { return ready_ ? display_->Name() : std::string(); }
    void KillServer() { display_->KillServer(); }

private:
    std::string missing_;
    ChildReaper children_;
    std::unique_ptr<VirtualDisplay> display_;
    platform::Process openbox_, trayer_;
    bool ready_ = false;
};

struct Stop
{
    fs::path root;
    double delay = 0;                 // seconds of the call's audio when the stop is sent
    std::vector<int> signals;         // sent together for the stop; none: a "stop" start
    std::function<void()> end;        // what ends the recorder; the signals, if any, follow it
    std::function<void()> then;       // after the signals: what comes next in the session's end
    std::string display;              // the recorder's X display (windows and tray); empty: none
    bool tray = true;                 // the X display has a tray host
    std::vector<std::string> wayland; // the recorder's Wayland desktop (its environment); empty: none
    std::vector<std::string> env;     // more of the recorder's environment
    bool anyStatus = false;           // the recorder may end with a status of its own (not a signal)
    bool early = false;               // sent without waiting for the recording to begin
    bool begunAtSignal = false;       // a recording was being written when the stop was sent
    double kept = 0;                  // seconds of audio in the kept recording
    double lost = 0;                  // audio due at the plug-in's close less the kept audio
    double lostAtSignal = 0;          // audio due when the signals were sent less the kept audio
    double lostAtExit = 0;            // audio due as the plug-in's close ended less the kept audio
    std::string error;
};

// The start of a recording's call, as its header says; 0 when it cannot be read.
int64_t StartTime(const fs::path& recording)
{
    CQVRecordFileHdr header;
    return header.Load(recording.string(), "") == LegacyHeader::kSize ? header.hdr.startTime : 0;
}

// Ends the recorder as asked: a "stop" start, or the signals at once (as systemd ends a
// desktop session's processes: SIGTERM, then SIGHUP right after). The moment it was asked.
double SendStop(Stop& s, platform::Process& recorder, ChildReaper& children)
{
    const double sent = Now();
    if (s.end) {
        s.end();
        for (int sig : s.signals)
            recorder.Signal(sig);
        return sent;
    }
    if (!s.signals.empty()) {
        for (int sig : s.signals)
            recorder.Signal(sig);
        if (s.then)
            s.then();
        return sent;
    }
    platform::Process stop = StartRecorder(s.root, children, {"stop"});
    if (stop.Wait(60000) != 0)
        s.error = "the stop did not end the recorder";
    return sent;
}

// One clean stop in the middle of the call. The stop's moment is the plug-in's close (logged
// as it begins): a recorder stopping keeps what the plug-in has of the call then.
void RunStop(Stop& s, const Schedule& schedule)
{
    ChildReaper children;
    const fs::path calls = s.root / "recordings";
    std::vector<std::string> env = s.wayland;
    env.insert(env.end(), s.env.begin(), s.env.end());
    platform::Process recorder = StartRecorder(s.root, children, {}, s.display, env);
    const double replayed = WaitForReplay(s.root, 1);
    if (replayed < 0 || (!s.early && !WaitUntil([&] { return !RecordingFiles(calls, ".zyr.tmp").empty(); },
                                                std::chrono::seconds(60)))) {
        s.error = "no recording began";
        KillAndWait(recorder);
        return;
    }
    // Its icon in the tray; without a tray, its windows ready for one that comes.
    if (!s.display.empty() && s.tray && !HasWindows(s.display, recorder.Pid()))
        s.error = "the recorder has no window on the desktop";
    if (!s.display.empty() && !s.tray && !LogSays(s.root, kOnX))
        s.error = "the recorder has no windows on the display";
    if (!s.wayland.empty() && !LogSays(s.root, kOnWayland))
        s.error = "the recorder has no windows on the compositor";
    SleepUntil(replayed + schedule.audioStart + s.delay);
    s.begunAtSignal = !RecordingFiles(calls, ".zyr.tmp").empty();
    const double sent = SendStop(s, recorder, children);
    const std::optional<int> status = recorder.Wait(60000);
    if (!status || (*status != 0 && !(s.anyStatus && *status < 128))) {
        KillAndWait(recorder);
        s.error +=
            " the recorder did not end cleanly (" + (status ? std::to_string(*status) : "running") + ")";
    }
    std::vector<fs::path> recordings = RecordingFiles(calls);
    const std::vector<double> closed = LogTimes(PluginLogPath(s.root), kPluginClosing);
    // A close as the replay's next pass begins its call (a stop late on a loaded machine)
    // keeps that call's start too, recorded apart: the first call is the one measured.
    const size_t most = !closed.empty() && closed.back() - replayed > schedule.nextCall - kStopBound ? 2 : 1;
    if (recordings.empty() || recordings.size() > most || !RecordingFiles(calls, ".zyr.tmp").empty() ||
        closed.empty()) {
        s.error += " not kept: " + std::to_string(recordings.size()) + " recordings in " + calls.string();
        return;
    }
    std::sort(recordings.begin(), recordings.end(),
              [](const fs::path& a, const fs::path& b) { return StartTime(a) < StartTime(b); });
    const fs::path kept = recordings.front();
    CQVRecordFileHdr header;
    if (header.Load(kept.string(), "") != LegacyHeader::kSize) {
        s.error = "kept recording does not load";
        return;
    }
    s.kept = AudioSeconds(kept);
    // The measured call's audio from the moment the plug-in was handed its first packet.
    const std::vector<double> ended = LogTimes(PluginLogPath(s.root), kPluginClosed);
    const double audioFrom =
        AudioHandedFrom(PluginLogPath(s.root), replayed, ended.empty() ? closed.back() : ended.back(),
                        schedule, Call::kFirst);
    s.lost = AudioDue(closed.back(), audioFrom) - s.kept;
    s.lostAtSignal = AudioDue(sent, audioFrom) - s.kept;
    s.lostAtExit = ended.empty() ? s.lost : AudioDue(ended.back(), audioFrom) - s.kept;
    if (LegacyHeader::Text(header.hdr.callerId) != "4711" || header.hdr.callType != 3)
        s.error = "caller '" + LegacyHeader::Text(header.hdr.callerId) + "' type " +
                  std::to_string(header.hdr.callType);
}

// The stops run side by side, each on a recorder of its own.
void RunStops(std::vector<Stop>& stops, const Schedule& schedule)
{
    std::vector<std::thread> running;
    for (Stop& s : stops)
        running.emplace_back(RunStop, std::ref(s), std::cref(schedule));
    for (auto& r : running)
        r.join();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The displays of a test's stops, kept until the test ends: a headless weston or an X desktop
// for a stop, and how to end it as a crash ends it.
class StopDisplays
{
public:
    // Empty, with the reason in `skip` (a tool not installed) or `failure`, when none started.
    std::function<void()> Give(Stop& s, bool wayland, std::string& skip, std::string& failure)
    {
        if (wayland) {
            compositors_.push_back(std::make_unique<HeadlessWeston>(s.root / "run"));
            HeadlessWeston& weston = *compositors_.back();
            if (!weston.Up()) {
                failure = "weston did not start";
                return {};
            }
            s.wayland = weston.Environment();
            s.wayland.insert(s.wayland.end(),
                             {"DISPLAY=", "QT_QPA_PLATFORM=",
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (s.root / "no-bus").string()});
            return [&weston] { weston.Kill(SIGKILL); };
        }
        desktops_.push_back(std::make_unique<TestDesktop>());
        TestDesktop& desktop = *desktops_.back();
        if (!desktop.Missing().empty()) {
            skip = desktop.Missing() + " is not installed";
            return {};
        }
        s.display = desktop.Name();
        if (s.display.empty()) {
            failure = "the desktop did not start";
            return {};
        }
        return [&desktop] { desktop.KillServer(); };
    }

private:
    std::vector<std::unique_ptr<HeadlessWeston>> compositors_;
    std::vector<std::unique_ptr<TestDesktop>> desktops_;
};

} // namespace

class KillRecovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string missing = replayedcall::Missing(kPlugin); !missing.empty())
            GTEST_SKIP() << missing;
        capture_ = tree_ / "call.pcap";
        ASSERT_TRUE(replayedcall::Generate(capture_, kCallSeconds));
        schedule_.audioStart = PlaceInSchedule(capture_);
        ASSERT_GE(schedule_.audioStart, 0) << "the generated call has no audio";
        schedule_.callStart = PlaceInSchedule(capture_, Place::kCallStart);
        ASSERT_GE(schedule_.callStart, 0) << "the generated call opens no audio stream";
        schedule_.pass = PlaceInSchedule(capture_, Place::kLastPacket);
        ASSERT_GT(schedule_.pass, schedule_.audioStart);
        schedule_.nextCall = schedule_.pass + schedule_.callStart;
        // The plug-in's settings of the call, replaying its capture: the same for every recorder.
        const fs::path settings = tree_ / "voip-sip.xml";
        ASSERT_TRUE(replayedcall::WritePluginSettings(tree_ / "call.json", capture_, settings));
        pluginSettings_ = TempTree::ReadAll(settings);
    }

    void Prepare(const fs::path& root) { pluginrecorder::Prepare(root, pluginSettings_); }

    TempTree tree_;
    fs::path capture_;
    Schedule schedule_;
    std::string pluginSettings_;
};

TEST_F(KillRecovery, FiftyKillsDuringACallLoseNoRecording)
{
    std::mt19937 random(1214);
    std::vector<Chain> chains(kChains);
    for (int i = 0; i < kChains; ++i) {
        chains[i].root = tree_ / ("chain-" + std::to_string(i));
        Prepare(chains[i].root);
        chains[i].kills.resize(kKillsPerChain);
        // Anywhere in the call's audio, up to half a second before its end; each chain's
        // first kill early, before or about the first block of audio reaches the file.
        for (Kill& k : chains[i].kills)
            k.delay = 0.2 + (random() % static_cast<int>((kCallSeconds - 0.7) * 1000)) / 1000.0;
        chains[i].kills.front().delay = 0.5 + (random() % 3000) / 1000.0;
    }
    std::vector<std::thread> running;
    for (Chain& c : chains)
        running.emplace_back(RunChain, std::ref(c), std::cref(schedule_));
    for (auto& r : running)
        r.join();
    std::vector<double> lost;
    for (const Chain& c : chains) {
        EXPECT_EQ(c.error, "") << c.root;
        for (const Kill& k : c.kills) {
            if (!k.done)
                continue; // the chain ended before this kill
            EXPECT_EQ(k.error, "") << c.root << " kill at " << k.delay << " s";
            if (!k.error.empty())
                continue;
            // Everything the file held at the kill is in the recovered recording, and at most
            // what the plug-in and the engine hold is lost.
            EXPECT_GE(k.recovered, k.written) << c.root;
            EXPECT_LE(k.lost, kKillBound) << c.root << " kill at " << k.delay << " s";
            lost.push_back(k.lost);
        }
    }
    ASSERT_EQ(lost.size(), static_cast<size_t>(kChains * kKillsPerChain));
    std::printf("kill trials: %zu recovered; audio lost per kill: median %.2f s, max %.2f s (bound %.2f s)\n",
                lost.size(), Median(lost), *std::max_element(lost.begin(), lost.end()), kKillBound);
}

// A kill a moment into a call, before its first audio reaches the file: the replay hands the
// call's start over within 100 ms of its time (as a live adapter's frame may come) and the
// recorder hears of it at once, so the call's recording has begun and is recovered by the
// next start, with its caller ID and call type. The call of the replay's second pass, so
// that the recorder is up and listening however slowly it started.
TEST_F(KillRecovery, KillInACallsFirstMomentLeavesItToRecover)
{
    const double secondPass = PlaceInSchedule(capture_, Place::kLastPacket);
    const double callStart = secondPass + PlaceInSchedule(capture_, Place::kCallStart);
    ASSERT_GT(callStart, secondPass) << "the generated call opens no audio stream";
    const double delays[] = {0.3, 0.3, 0.3, 0.5};
    std::vector<Kill> kills(std::size(delays));
    std::vector<std::thread> running;
    for (size_t i = 0; i < kills.size(); ++i) {
        const fs::path root = tree_ / ("first-moment-" + std::to_string(i));
        Prepare(root);
        kills[i].delay = delays[i];
        running.emplace_back(RunKillAt, root, callStart + delays[i], std::ref(kills[i]));
    }
    for (auto& r : running)
        r.join();
    for (const Kill& k : kills)
        EXPECT_EQ(k.error, "") << "killed " << k.delay << " s into the call";
}

// Stops at moments spread over the call, the first ones before the plug-in pumped anything
// into the port, side by side (one recorder each).
TEST_F(KillRecovery, StopsDuringACallKeepTheCallUpToTheStop)
{
    const double delays[] = {0.7, 1.9, 3.4, 5.3, 7.1, 8.9};
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(delays); ++i) {
        Stop s;
        s.root = tree_ / ("stop-" + std::to_string(i));
        s.delay = delays[i];
        Prepare(s.root);
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    std::vector<double> lost;
    for (const Stop& s : stops) {
        EXPECT_EQ(s.error, "") << s.root;
        if (!s.error.empty())
            continue;
        // Nothing before the plug-in's close is lost, and nothing after it is kept. The close
        // hands over what is due as it takes the captured packets, and pumps what has reached
        // the streams by then: on a loaded machine that is later than its first line.
        EXPECT_LE(s.lost, kStopBound) << "stopped " << s.delay << " s into the call's audio";
        EXPECT_GE(s.lostAtExit, -kStopBound) << "stopped " << s.delay << " s into the call's audio";
        std::printf("stop %.1f s into the audio: kept %.3f s, lost %.3f s\n", s.delay, s.kept, s.lost);
        lost.push_back(s.lost);
    }
    ASSERT_FALSE(lost.empty());
    std::printf("stop trials: %zu kept; audio lost per stop: median %.3f s, max %.3f s (bound %.2f s)\n",
                lost.size(), Median(lost), *std::max_element(lost.begin(), lost.end()), kStopBound);
}

// The desktop session ending during a call (logout, shutdown, "loginctl terminate-session"):
// systemd sends SIGTERM and SIGHUP at once, and a closing terminal SIGHUP alone. The recorder
// ends as on its own exit: the call is kept up to the signal, with its caller ID.
TEST_F(KillRecovery, SessionEndSignalsDuringACallKeepTheCallUpToTheSignal)
{
    const struct
    {
        double delay;
        std::vector<int> signals;
        bool onTheDesktop;   // the recorder with its tray icon and windows, as a user runs it
        bool noTray = false; // on a desktop without a tray: its windows wait for one
    } cases[] = {{0.9, {SIGTERM, SIGHUP}, false}, {4.2, {SIGTERM, SIGHUP}, false},
                 {2.6, {SIGHUP}, false},          {6.1, {SIGQUIT}, false},
                 {3.3, {SIGTERM, SIGHUP}, true},  {2.2, {SIGTERM, SIGHUP}, true, true}};
    TestDesktop withTray, withoutTray(false);
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(cases); ++i) {
        TestDesktop& desktop = cases[i].noTray ? withoutTray : withTray;
        if (cases[i].onTheDesktop && !desktop.Missing().empty()) {
            std::printf("not on the desktop: %s is not installed\n", desktop.Missing().c_str());
            continue;
        }
        Stop s;
        s.root = tree_ / ("signal-" + std::to_string(i));
        s.delay = cases[i].delay;
        s.signals = cases[i].signals;
        if (cases[i].onTheDesktop) {
            s.display = desktop.Name();
            s.tray = !cases[i].noTray;
            ASSERT_FALSE(s.display.empty()) << "the desktop did not start";
        }
        Prepare(s.root);
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    for (const Stop& s : stops) {
        EXPECT_EQ(s.error, "") << s.root;
        if (!s.error.empty())
            continue;
        // Nothing before the signal is lost, and nothing after the plug-in's close is kept. The
        // close first tells the recorder of the call, and the audio is pumped after its answer:
        // on a loaded machine that is later than the close's first line.
        EXPECT_LE(s.lostAtSignal, kStopBound) << s.root << " signalled " << s.delay << " s into the audio";
        EXPECT_GE(s.lostAtExit, -kStopBound) << s.root << " signalled " << s.delay << " s into the audio";
        std::printf(
            "signals %.1f s into the audio%s: kept %.3f s, lost %.3f s of the audio due at the signal\n",
            s.delay, s.display.empty() ? "" : " on the desktop", s.kept, s.lostAtSignal);
    }
}

// The session ending in the first moments of a call, before the replay has handed the call's
// start to the plug-in (it hands packets over every 100 ms, as late as a live adapter's
// frames may come): the plug-in hears of the call as it closes, and tells the recorder, which still
// listens and keeps the call up to the signal with its caller ID. (It had stopped listening
// before the close, and no recording was left at all; then the plug-in pumped the call's
// streams into its port before the recorder had switched the port's audio on.)
TEST_F(KillRecovery, SessionEndSignalsAtACallsStartKeepTheCall)
{
    const double delays[] = {0.1, 0.2, 0.3, 0.4, 0.5};
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(delays); ++i) {
        Stop s;
        s.root = tree_ / ("early-" + std::to_string(i));
        s.delay = delays[i];
        s.signals = {SIGTERM, SIGHUP};
        s.early = true;
        Prepare(s.root);
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    for (const Stop& s : stops) {
        EXPECT_EQ(s.error, "") << s.root << " signalled " << s.delay << " s into the call's audio";
        if (!s.error.empty())
            continue;
        // Nothing before the signal is lost, and nothing after the plug-in's close is kept. The
        // close first tells the recorder of the call, and the audio is pumped after its answer:
        // on a loaded machine that is later than the close's first line.
        EXPECT_LE(s.lostAtSignal, kStopBound) << s.root << " signalled " << s.delay << " s into the audio";
        EXPECT_GE(s.lostAtExit, -kStopBound) << s.root << " signalled " << s.delay << " s into the audio";
        std::printf("signals %.1f s into the audio%s: kept %.3f s of %.3f s due at the signal\n", s.delay,
                    s.begunAtSignal ? " (recording already begun)" : "", s.kept, s.kept + s.lostAtSignal);
    }
}

// The recorder's X display going away in the middle of a call (a logout whose X server ends
// first, a dropped ssh -X): the recorder ends as at a session's end, the call kept up to then
// and named, the log says why, and the process ends with a status, not a signal; on a desktop
// with a tray, on one without (where the recorder keeps its windows for a tray that may
// come), and on one reached as over ssh -X whose connection drops while the X server runs on. (Qt ended the
// process with exit() on its "The X11 connection broke"; the plug-in's unload crashed there, the call was
// left as .zyr.tmp with part of its audio, and nothing recorded until a restart.)
TEST_F(KillRecovery, ADisplayThatGoesAwayDuringACallEndsTheRecorderAsASessionEnd)
{
    const struct
    {
        double delay;
        bool tray;      // the desktop has a tray host; without one the recorder keeps its windows
        bool forwarded; // the display reached as over ssh -X, whose connection drops
    } cases[] = {{1.7, true, false}, {4.4, true, false}, {3.1, false, false}, {2.6, true, true}};
    std::vector<std::unique_ptr<TestDesktop>> desktops;
    std::vector<std::unique_ptr<ForwardedDisplay>> forwards;
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(cases); ++i) {
        desktops.push_back(std::make_unique<TestDesktop>(cases[i].tray));
        TestDesktop& desktop = *desktops.back();
        if (!desktop.Missing().empty())
            GTEST_SKIP() << desktop.Missing() << " is not installed";
        Stop s;
        s.root = tree_ / ("display-" + std::to_string(i));
        s.delay = cases[i].delay;
        s.display = desktop.Name();
        s.tray = cases[i].tray;
        ASSERT_FALSE(s.display.empty()) << "the desktop did not start";
        s.end = [&desktop] { desktop.KillServer(); };
        if (cases[i].forwarded) {
            forwards.push_back(std::make_unique<ForwardedDisplay>(s.display));
            ForwardedDisplay& forward = *forwards.back();
            s.display = forward.Name();
            ASSERT_FALSE(s.display.empty()) << "no display name for the forwarding";
            s.end = [&forward] { forward.Drop(); };
        }
        s.anyStatus = true;
        Prepare(s.root);
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    for (const Stop& s : stops) {
        EXPECT_EQ(s.error, "") << s.root << "\n" << RecorderLog(s.root);
        if (!s.error.empty())
            continue;
        EXPECT_LE(s.lostAtSignal, kStopBound) << s.root << " display lost " << s.delay << " s into the audio";
        EXPECT_GE(s.lostAtExit, -kStopBound) << s.root << " display lost " << s.delay << " s into the audio";
        EXPECT_NE(RecorderLog(s.root).find("The display is gone (The X11 connection broke"),
                  std::string::npos)
            << RecorderLog(s.root);
        std::printf("display lost %.1f s into the audio: kept %.3f s, lost %.3f s of the audio due then\n",
                    s.delay, s.kept, s.lostAtSignal);
    }
}

// The Wayland compositor ending in the middle of a call (a logout whose compositor ends first,
// a compositor that crashes), with the recorder's windows on it: the recorder ends as at a
// session's end, the call kept up to then and named, and the log says why. With the tray icon
// hidden, and with the icon asked for where the compositor offers no tray (the recorder keeps
// its windows there for a tray that may come). (Qt's Wayland plug-in ended the process with _exit(1) at once:
// nothing was logged and the call was left as .zyr.tmp with part of its audio.)
TEST_F(KillRecovery, AWaylandCompositorThatEndsDuringACallEndsTheRecorderAsASessionEnd)
{
    if (!HeadlessWeston::Available())
        GTEST_SKIP() << HeadlessWeston::kWeston << " is not installed (scripts/install-deps.sh)";
    const struct
    {
        double delay;
        bool hideTray;
        int signal; // that ends the compositor: SIGKILL as a crash, SIGTERM as a logout
    } cases[] = {{1.7, true, SIGKILL}, {4.4, true, SIGTERM}, {3.1, false, SIGKILL}};
    std::vector<std::unique_ptr<HeadlessWeston>> compositors;
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Stop s;
        s.root = tree_ / ("wayland-" + std::to_string(i));
        s.delay = cases[i].delay;
        Prepare(s.root);
        if (cases[i].hideTray)
            WriteEditorSettings(s.root, "<HideSystray>1</HideSystray>");
        compositors.push_back(std::make_unique<HeadlessWeston>(s.root / "run"));
        HeadlessWeston& weston = *compositors.back();
        ASSERT_TRUE(weston.Up()) << "weston did not start";
        // Qt chooses the compositor by itself, as on a Wayland desktop; no desktop bus.
        s.wayland = weston.Environment();
        s.wayland.insert(s.wayland.end(),
                         {"DISPLAY=", "QT_QPA_PLATFORM=",
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (s.root / "no-bus").string()});
        s.end = [&weston, signal = cases[i].signal] { weston.Kill(signal); };
        s.anyStatus = true;
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    for (size_t i = 0; i < stops.size(); ++i) {
        const Stop& s = stops[i];
        SCOPED_TRACE(cases[i].hideTray ? "tray icon hidden" : "tray icon asked for");
        EXPECT_EQ(s.error, "") << s.root << "\n" << RecorderLog(s.root);
        if (!s.error.empty())
            continue;
        EXPECT_LE(s.lostAtSignal, kStopBound)
            << s.root << " compositor ended " << s.delay << " s into the audio";
        EXPECT_GE(s.lostAtExit, -kStopBound)
            << s.root << " compositor ended " << s.delay << " s into the audio";
        EXPECT_NE(RecorderLog(s.root).find("The display is gone (The Wayland connection broke"),
                  std::string::npos)
            << RecorderLog(s.root);
        std::printf(
            "compositor ended %.1f s into the audio: kept %.3f s, lost %.3f s of the audio due then\n",
            s.delay, s.kept, s.lostAtSignal);
    }
}

// A logout that ends the recorder and then its compositor: the compositor goes while the
// recorder is already ending by the session's signals. The recorder ends once, by the signals,
// the call kept up to them. (Qt's Wayland reader heard the loss then and ran the end a second
// time beside the one in progress: the recorder crashed, or hung for good in Qt's close-down.)
TEST_F(KillRecovery, AWaylandCompositorThatEndsWhileTheRecorderEndsEndsItOnce)
{
    if (!HeadlessWeston::Available())
        GTEST_SKIP() << HeadlessWeston::kWeston << " is not installed (scripts/install-deps.sh)";
    const double delays[] = {1.3, 2.6, 3.9};
    std::vector<std::unique_ptr<HeadlessWeston>> compositors;
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(delays); ++i) {
        Stop s;
        s.root = tree_ / ("ending-" + std::to_string(i));
        s.delay = delays[i];
        s.signals = {SIGTERM, SIGHUP};
        Prepare(s.root);
        compositors.push_back(std::make_unique<HeadlessWeston>(s.root / "run"));
        HeadlessWeston& weston = *compositors.back();
        ASSERT_TRUE(weston.Up()) << "weston did not start";
        s.wayland = weston.Environment();
        s.wayland.insert(s.wayland.end(),
                         {"DISPLAY=", "QT_QPA_PLATFORM=",
                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (s.root / "no-bus").string()});
        s.then = [&weston, root = s.root] {
            LogSays(root, "Signal 15: the recorder stops");
            weston.Kill(SIGKILL);
        };
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    for (const Stop& s : stops) {
        EXPECT_EQ(s.error, "") << s.root << "\n" << RecorderLog(s.root);
        if (!s.error.empty())
            continue;
        EXPECT_LE(s.lostAtSignal, kStopBound) << s.root << " ended " << s.delay << " s into the audio";
        EXPECT_EQ(RecorderLog(s.root).find("The display is gone"), std::string::npos)
            << "the end ran twice:\n"
            << RecorderLog(s.root);
    }
}

// The same logout on a loaded machine: the signals are heard and logged, and the display goes
// before the recorder's event loop has acted on them (the loop held from the first signal's line
// until the compositor or X server is gone); and the same for Ctrl+C and a "stop" start. On Wayland, Qt's
// reading thread hears the loss while the loop is held and, the loop not taking it, ends the recorder itself;
// or the loop is let go as soon as the compositor is gone, and meets the quit and the loss in either order.
// On X the loop finds both at once (it alone hears X's loss). The recorder ends once, as the signals end it:
// the call kept up to them, the signals' status, and no second end for the display. (The display's end ran in
// place of the signals' one: the log said "The display is gone" and the recorder ended with Qt's status 1.)
TEST_F(KillRecovery, ADisplayThatGoesBeforeTheLoopActsOnTheSignalsEndsTheRecorderOnceAsTheSignalsDo)
{
    enum class Display { kWayland, kX };
    const struct
    {
        Display display;
        bool holdToTheEnd;        // the loop held until the recorder has ended (or for 30 s at most)
        std::vector<int> signals; // none: a "stop" start asks for the end
        const char* name;
    } cases[] = {
        {Display::kWayland, true, {SIGTERM, SIGHUP}, "Wayland, the loop held to the end"},
        {Display::kWayland, false, {SIGTERM, SIGHUP}, "Wayland, the loop let go once the compositor is gone"},
        {Display::kX, false, {SIGTERM, SIGHUP}, "X, the loop let go once the X server is gone"},
        {Display::kX, false, {SIGINT}, "X, Ctrl+C in the recorder's terminal"},
        {Display::kWayland, true, {}, "Wayland, a \"stop\" start"},
    };
    if (!HeadlessWeston::Available())
        GTEST_SKIP() << HeadlessWeston::kWeston << " is not installed (scripts/install-deps.sh)";
    StopDisplays displays;
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Stop s;
        s.root = tree_ / ("held-" + std::to_string(i));
        s.delay = 1.9 + 0.8 * static_cast<double>(i);
        s.signals = cases[i].signals;
        Prepare(s.root);
        std::string skip, failure;
        const std::function<void()> endDisplay =
            displays.Give(s, cases[i].display == Display::kWayland, skip, failure);
        if (!skip.empty())
            GTEST_SKIP() << skip;
        ASSERT_TRUE(endDisplay) << failure;
        const fs::path held = s.root / "loop-held", release = s.root / "loop-release";
        // The loop is held from the line that says the end was asked for.
        s.env = {"LD_PRELOAD=" ZYR_LOOP_HOLD_PRELOAD,
                 s.signals.empty() ? "ZYR_LOOP_HOLD_AFTER=asks the recorder to stop\n"
                                   : "ZYR_LOOP_HOLD_AFTER=: the recorder stops\n",
                 "ZYR_LOOP_HOLD_MARK=" + held.string(), "ZYR_LOOP_HOLD_RELEASE=" + release.string()};
        const bool holdToTheEnd = cases[i].holdToTheEnd;
        auto endWhileHeld = [held, release, endDisplay, holdToTheEnd, root = s.root] {
            const bool wasHeld = WaitUntil([&] { return fs::exists(held); }, std::chrono::seconds(30));
            endDisplay();
            // Held to the end: until the plug-in has closed, the recorder's end all but done;
            // let go after a while in any case, so that a recorder that cannot end without its
            // loop still ends.
            if (wasHeld && holdToTheEnd)
                WaitUntil([&] { return !LogTimes(PluginLogPath(root), kPluginClosed).empty(); },
                          std::chrono::seconds(30));
            std::ofstream(release).put('\n');
        };
        if (s.signals.empty())
            s.end = [endWhileHeld, root = s.root] {
                ChildReaper children;
                platform::Process stop = StartRecorder(root, children, {"stop"});
                endWhileHeld();
                stop.Wait(60000);
            };
        else
            s.then = endWhileHeld;
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    for (size_t i = 0; i < stops.size(); ++i) {
        const Stop& s = stops[i];
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(fs::exists(s.root / "loop-held")) << "the loop was not held";
        EXPECT_EQ(s.error, "") << s.root << "\n" << RecorderLog(s.root);
        if (!s.error.empty())
            continue;
        EXPECT_LE(s.lostAtSignal, kStopBound) << s.root << " ended " << s.delay << " s into the audio";
        const std::string log = RecorderLog(s.root);
        // Let go at once on Wayland, the loop may meet the quit before the reading thread's news
        // of the loss (the loop's own end then parks that thread): the end is single either way.
        if (cases[i].holdToTheEnd || cases[i].display == Display::kX) {
            EXPECT_NE(log.find("while the recorder stops as asked"), std::string::npos)
                << "the display's loss was not heard before the end:\n"
                << log;
        }
        EXPECT_EQ(log.find("The display is gone"), std::string::npos) << "the end ran twice:\n" << log;
    }
}

// The other order: the display goes first, and the session's signals come while the recorder
// ends for it. The recorder ends once, by the display's loss (Qt's status), the call kept.
TEST_F(KillRecovery, SignalsThatComeWhileTheRecorderEndsForItsLostDisplayEndItOnce)
{
    if (!HeadlessWeston::Available())
        GTEST_SKIP() << HeadlessWeston::kWeston << " is not installed (scripts/install-deps.sh)";
    const bool wayland[] = {true, false};
    StopDisplays displays;
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(wayland); ++i) {
        Stop s;
        s.root = tree_ / ("lost-first-" + std::to_string(i));
        s.delay = 2.3 + 1.1 * static_cast<double>(i);
        s.signals = {SIGTERM, SIGHUP};
        s.anyStatus = true;
        Prepare(s.root);
        std::string skip, failure;
        const std::function<void()> endDisplay = displays.Give(s, wayland[i], skip, failure);
        if (!skip.empty())
            GTEST_SKIP() << skip;
        ASSERT_TRUE(endDisplay) << failure;
        // The signals follow once the recorder has begun its end for the display.
        s.end = [endDisplay, root = s.root] {
            endDisplay();
            LogSays(root, "The display is gone");
        };
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    for (size_t i = 0; i < stops.size(); ++i) {
        const Stop& s = stops[i];
        SCOPED_TRACE(wayland[i] ? "Wayland" : "X");
        const std::string log = RecorderLog(s.root);
        EXPECT_EQ(s.error, "") << s.root << "\n" << log;
        if (!s.error.empty())
            continue;
        EXPECT_LE(s.lostAtSignal, kStopBound) << s.root << " display lost " << s.delay << " s into the audio";
        EXPECT_GE(s.lostAtExit, -kStopBound) << s.root << " display lost " << s.delay << " s into the audio";
        const size_t gone = log.find("The display is gone");
        EXPECT_NE(gone, std::string::npos) << log;
        EXPECT_EQ(log.find("The display is gone", gone + 1), std::string::npos) << "the end ran twice:\n"
                                                                                << log;
        EXPECT_EQ(log.find("while the recorder stops as asked"), std::string::npos) << log;
        std::printf("%s: the signals %s heard during the display's end\n", wayland[i] ? "Wayland" : "X",
                    log.find("Signal 15: the recorder stops", gone) != std::string::npos ? "were"
                                                                                         : "were not");
    }
}

// The session's signal is sent and its display goes after it, while the recorder's signal
// watcher has not taken the signal yet (a loaded machine leaves it unscheduled: here it is held
// before it waits). The recorder ends once, as the signal ends it: the call kept, status 0, the
// signal logged. (The display's end ran in its place: "The display is gone" and Qt's status 1.)
TEST_F(KillRecovery, ASignalSentBeforeTheDisplayGoesEndsTheRecorderAsTheSignalDoesThoughNotTakenYet)
{
    if (!HeadlessWeston::Available())
        GTEST_SKIP() << HeadlessWeston::kWeston << " is not installed (scripts/install-deps.sh)";
    const struct
    {
        bool wayland;
        int signal;
        const char* name;
    } cases[] = {
        {true, SIGTERM, "Wayland, the session's end"},
        {true, SIGINT, "Wayland, Ctrl+C"},
        {false, SIGTERM, "X, the session's end"},
        {false, SIGHUP, "X, the terminal closed"},
    };
    StopDisplays displays;
    std::vector<Stop> stops;
    for (size_t i = 0; i < std::size(cases); ++i) {
        Stop s;
        s.root = tree_ / ("pending-" + std::to_string(i));
        s.delay = 1.9 + 0.7 * static_cast<double>(i);
        s.signals = {cases[i].signal};
        Prepare(s.root);
        std::string skip, failure;
        const std::function<void()> endDisplay = displays.Give(s, cases[i].wayland, skip, failure);
        if (!skip.empty())
            GTEST_SKIP() << skip;
        ASSERT_TRUE(endDisplay) << failure;
        // The watcher held from its first wait: the signal stays pending until the recorder ends.
        const fs::path hold = s.root / "signal-watch-hold";
        TempTree::WriteAll(hold, "\n");
        s.env = {"LD_PRELOAD=" ZYR_LOOP_HOLD_PRELOAD, "ZYR_SIGNAL_WATCH_HOLD=" + hold.string()};
        s.then = endDisplay; // the signal pending in the recorder before its display goes
        stops.push_back(s);
    }
    RunStops(stops, schedule_);
    for (size_t i = 0; i < stops.size(); ++i) {
        const Stop& s = stops[i];
        SCOPED_TRACE(cases[i].name);
        const std::string log = RecorderLog(s.root);
        EXPECT_EQ(s.error, "") << s.root << "\n" << log;
        if (!s.error.empty())
            continue;
        EXPECT_LE(s.lostAtSignal, kStopBound) << s.root << " signalled " << s.delay << " s into the audio";
        EXPECT_NE(log.find("Signal " + std::to_string(cases[i].signal) + ": the recorder stops"),
                  std::string::npos)
            << "the signal was not heard:\n"
            << log;
        EXPECT_NE(log.find("while the recorder stops as asked"), std::string::npos) << log;
        EXPECT_EQ(log.find("The display is gone"), std::string::npos) << "the display's end ran:\n" << log;
    }
}
