#pragma once
// The real recorder on the real capture plug-in, each in a tree of its own: its folders, its
// settings and the plug-in's, its environment, and what the plug-in's log and the recording
// tell afterwards.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/QVRecordFileHdr.h"
#include "platform/Process.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/TempTree.h"
#include "tests/support/WaitUntil.h"

namespace pluginrecorder {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

// The generated calls are A-law at 8000 samples a second.
constexpr double kRate = 8000;

// The plug-in's log line once its capture has started.
inline const std::string kCapturing = "QVPCapDevice::Start: WinPCap driver loaded and running.";

inline double Now()
{
    return std::chrono::duration<double>(SystemClock::now().time_since_epoch()).count();
}

inline void SleepUntil(double when)
{
    std::this_thread::sleep_until(SystemClock::time_point(
        std::chrono::duration_cast<SystemClock::duration>(std::chrono::duration<double>(when))));
}

// Each recorder its own cache folder, where its lasting instance lock lies, so that recorders
// run at once do not take each other for the account's one recorder.
inline std::vector<std::string> Env(const fs::path& root)
{
    return {"HOME=" + (root / "home").string(),
            "XDG_CONFIG_HOME=" + (root / "home/.config").string(),
            "XDG_DATA_HOME=" + (root / "home/.local/share").string(),
            "XDG_CACHE_HOME=" + (root / "home/.cache").string(),
            "XDG_DOCUMENTS_DIR=" + (root / "home/Documents").string(),
            "ZYR_COMMON_APPDATA=" + (root / "common").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string(),
            "TMPDIR=" + (root / "tmp").string(),
            "ZYR_PREFIX=" + std::string(ZYR_BINARY_DIR),
            "TZ=UTC"}; // the log's local time is the wall clock's UTC
}

inline fs::path PluginLogPath(const fs::path& root)
{
    return root / "common/Quorvane/Log/VOIP.txt";
}

// The recorder's own log, all its files.
inline std::string RecorderLog(const fs::path& root)
{
    std::string text;
    std::error_code ec;
    for (const auto& log : fs::directory_iterator(root / "common/Quorvane/Zy Recorder/Log", ec))
        text += TempTree::ReadAll(log.path());
    return text;
}

// The recorder's settings that an administrator gives in the editor's common settings file
// (HideSystray, say): the keys as XML elements.
inline void WriteEditorSettings(const fs::path& root, const std::string& keys)
{
    TempTree::WriteAll(root / "common/Quorvane/ZyR Config/Configuration/config.xml",
                       "<profile version=\"1\"><section name=\"settings\">" + keys + "</section></profile>");
}

// The recorder's folders, the plug-in's settings (as given) and the recorder's own: every
// call kept, uncompressed, in root/recordings.
inline void Prepare(const fs::path& root, const std::string& pluginSettings)
{
    for (const char* d :
         {"home/.config", "home/.local/share", "home/Documents", "common", "tmp", "recordings"})
        fs::create_directories(root / d);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    TempTree::WriteAll(root / "common/Quorvane/Configuration/voip-sip.xml", pluginSettings);
    TempTree::WriteAll(root / "home/.config/Quorvane/Zy Recorder/Configuration/config.xml",
                       "<profile version=\"1\"><section name=\"settings\"><DiscardShort>0</DiscardShort>"
                       "<Compress>0</Compress><Path>" +
                           (root / "recordings").string() + "/</Path></section></profile>");
}

// The wall-clock time (seconds since 1970) of a line of the plug-in's log; false when the
// line has none.
inline bool LineTime(const std::string& line, double& time)
{
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    time = static_cast<double>(timegm(&tm)) + ms / 1000.0;
    return true;
}

// Wall-clock times of the plug-in log's lines that hold the text.
inline std::vector<double> LogTimes(const fs::path& log, const std::string& text)
{
    std::vector<double> times;
    std::ifstream in(log);
    double time = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos && LineTime(line, time))
            times.push_back(time);
    return times;
}

// The first of the log's times of `text` at or after the time of its nth line (from 1)
// holding `after`; -1 while there is none. By time, not by place: a thread's burst of
// lines reaches the file together as it ends, behind the lines other threads made meanwhile.
inline double LogTimeAfter(const fs::path& log, const std::string& after, size_t nth, const std::string& text)
{
    const std::vector<double> marks = LogTimes(log, after);
    if (marks.size() < nth)
        return -1;
    const std::vector<double> times = LogTimes(log, text);
    const auto at = std::find_if(times.begin(), times.end(), [&](double t) { return t >= marks[nth - 1]; });
    return at == times.end() ? -1 : *at;
}

// Seconds of audio in a recording (its 1440-byte header, then a byte a sample).
inline double AudioSeconds(const fs::path& recording)
{
    std::error_code ec;
    const auto size = fs::file_size(recording, ec);
    return ec ? 0.0 : std::max<double>(0, static_cast<double>(size) - LegacyHeader::kSize) / kRate;
}

// display: an X display for its windows and tray icon; more: environment added last (a
// Wayland desktop's, say).
inline platform::Process StartRecorder(const fs::path& root, ChildReaper& children,
                                       const std::vector<std::string>& args = {},
                                       const std::string& display = {},
                                       const std::vector<std::string>& more = {})
{
    std::vector<std::string> env = Env(root);
    if (!display.empty()) // its windows and tray icon there, the X tray rather than a desktop bus
        env.insert(env.end(), {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS="});
    env.insert(env.end(), more.begin(), more.end());
    platform::Process p = platform::Process::Spawn(ZYR_RECORDER_EXE, args, env);
    children.Add(p.Pid());
    return p;
}

// Ends the recorder as a user's session end does and waits for it; false when it did not end
// (it is killed then).
inline bool EndRecorder(platform::Process& recorder)
{
    recorder.Signal(SIGTERM);
    if (recorder.Wait(60000) == 0)
        return true;
    recorder.Signal(SIGKILL);
    recorder.Wait(10000);
    return false;
}

// Prepares the tree with the plug-in's settings, starts a recorder there and waits until the
// plug-in's log has a line holding `awaited`; false, with `failure` in `error` and the recorder
// ended, when none came within `limit`.
inline bool StartRecorderUntil(const fs::path& root, const std::string& pluginSettings, ChildReaper& children,
                               platform::Process& recorder, const std::string& awaited,
                               std::chrono::milliseconds limit, std::string& error,
                               const std::string& failure)
{
    Prepare(root, pluginSettings);
    recorder = StartRecorder(root, children);
    if (WaitUntil([&] { return !LogTimes(PluginLogPath(root), awaited).empty(); }, limit))
        return true;
    error = failure;
    EndRecorder(recorder);
    return false;
}

// A recorder started on the adapter that the settings name, once its capture has started.
inline bool StartCapturing(const fs::path& root, const std::string& pluginSettings, ChildReaper& children,
                           platform::Process& recorder, std::string& error,
                           std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return StartRecorderUntil(root, pluginSettings, children, recorder, kCapturing, limit, error,
                              "the capture did not start");
}

// The recorder's capture helper (its child "zyr-capture"), -1 when there is none.
inline pid_t HelperOf(pid_t recorder)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        if (stat >> pid >> comm >> state >> parent && parent == recorder && comm == "(zyr-capture)")
            return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

} // namespace pluginrecorder
