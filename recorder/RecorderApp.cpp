#include "recorder/RecorderApp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/SignalWatcher.h"
#include "platform/SingleInstance.h"
#include "recorder/AutoDelete.h"
#include "recorder/HeadlessFrame.h"
#include "recorder/MessageLoop.h"
#include "recorder/RecordManager.h"
#include "recorder/RecorderFrontEnd.h"
#include "recorder/Settings.h"

namespace {

const char* const kProgram = "ZyRecorder";
// How long a "stop" start, or a start behind a closing recorder, waits for it to exit.
constexpr int kExitWaitMs = 60000;

using Clock = std::chrono::steady_clock;

// Sends the command to the running recorder until it answers, while one runs: a recorder
// that is starting has its lock an instant before it listens. Empty when none answered.
std::string SendWhileRunning(const platform::SingleInstance& instance, const std::string& command,
                             Clock::time_point end)
{
    for (;;) {
        const std::string reply = instance.Send(command, 2000);
        if (!reply.empty() || !instance.OtherRunning() || Clock::now() >= end)
            return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int StopRunningRecorder()
{
    platform::SingleInstance instance(kProgram);
    instance.NoteStop(); // before the look: a start still on its way must see it
    if (!instance.OtherRunning())
        return 0;
    const auto end = Clock::now() + std::chrono::milliseconds(kExitWaitMs);
    SendWhileRunning(instance, "stop", end);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return instance.WaitForExit(std::max<int>(0, static_cast<int>(left.count()))) ? 0 : 1;
}

enum class Start {
    Run,        // this start holds the instance
    OtherRuns,  // another recorder runs on; it was asked to come to the front
    GaveUp,     // a closing recorder did not go in time
    NoInstance, // no place for the instance: Problem() says why
};

// A start that finds another recorder leaves it alone, however close behind it this start
// comes. A recorder that answers that it is closing is waited for, and this start then runs
// in its place.
Start TakeOver(platform::SingleInstance& instance)
{
    const auto end = Clock::now() + std::chrono::milliseconds(kExitWaitMs);
    while (!instance.Acquire()) {
        if (!instance.Problem().empty())
            return Start::NoInstance;
        const std::string reply = SendWhileRunning(instance, "activate", end);
        if (reply == "ok")
            return Start::OtherRuns;
        if (Clock::now() >= end)
            return Start::GaveUp;
        if (reply == "closing") {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (!instance.WaitForExit(static_cast<int>(left.count())))
                return Start::GaveUp;
        }
    }
    return Start::Run;
}

void StartLog()
{
    QVSysUtils::SetCompanyAndProduct("Quorvane", "Zy Recorder");
    AppLog().SetFolder(QVSysUtils::GetLogFolder());
    AppLog().SetName(StartLogName(static_cast<long long>(std::time(nullptr))));
    AppLog().SetSizeLimit(0x1400000);
}

// A start that cannot run at all says why, on standard error and in the log.
int RefuseStart(const std::string& why)
{
    StartLog();
    AppLog().Printf("The recorder cannot start: %s\n", why.c_str());
    std::fprintf(stderr, "ZyRecorder: %s\n", why.c_str());
    return 2;
}

// From the moment the instance is held, whatever the recorder is doing (starting, asking
// its first-run question, showing a dialog): a "stop" ends it as the close box would, and
// a second start is answered at once and brings the windows to the front.
void ServeStop(platform::SingleInstance& instance, QuitHook& quit, RecorderFrontEnd* frontEnd)
{
    instance.Serve([&quit, frontEnd](const std::string& command) {
        if (command == "activate" && frontEnd)
            frontEnd->Activate();
        if (command != "stop")
            return;
        AppLog().Printf("A \"stop\" start asks the recorder to stop\n");
        quit.Request();
    });
}

int RunHeadless(platform::SingleInstance& instance, QuitHook& quit)
{
    MessageLoop loop;
    quit.Set([&loop] { loop.Quit(0); });
    CRecordManager manager;
    HeadlessFrame frame(loop, manager);
    frame.Create();
    const int code = loop.Run();
    instance.SetClosing();
    manager.Shutdown();
    CAutoDelete::Destroy();
    frame.StopNotifier();
    quit.Set({});
    return code;
}

void SaveSettings(CSettings& settings)
{
    if (!settings.Save())
        AppLog().Printf("The settings could not be saved\n");
}

int RunWindowed(platform::SingleInstance& instance, QuitHook& quit, RecorderFrontEnd& frontEnd,
                CSettings& settings)
{
    CRecordManager manager;
    auto end = [&] {
        instance.SetClosing();
        manager.Shutdown();
        CAutoDelete::Destroy();
        quit.Set({});
    };
    // The process ends where the front end calls it: what follows Run is done there.
    const int code = frontEnd.Run(manager, settings, quit, [&] {
        end();
        SaveSettings(settings);
    });
    end();
    return code;
}

int RunRecorder(platform::SingleInstance& instance, RecorderFrontEnd* frontEnd)
{
    QuitHook quit;
    // The desktop session's end sends SIGTERM and SIGHUP at once: both quit the loop, so
    // the call in progress is closed and kept as on the tray's exit.
    platform::SignalWatcher signals([&quit](int sig) {
        AppLog().Printf("Signal %d: the recorder stops\n", sig);
        quit.Request();
    });
    // A display that goes while a signal sent before it waits for its watcher ends the
    // recorder as that signal does.
    quit.SetCatchUp([&signals] { signals.TakePending(); });
    StartLog();
    ServeStop(instance, quit, frontEnd);
    if (!instance.PassedOver().empty())
        AppLog().Printf("Runtime folder %s, passed over: %s\n",
                        std::filesystem::path(instance.LockPath()).parent_path().c_str(),
                        instance.PassedOver().c_str());
    CSettings& settings = *Singleton<CSettings>::Instance();
    const bool firstRun = !settings.Load();
    const bool windowed = frontEnd && frontEnd->Available(settings);
    if (firstRun && windowed && !frontEnd->ChooseDefaults(settings, quit)) {
        instance.SetClosing();
        AppLog().Printf("First run: the defaults were not chosen; the recorder does not start\n");
        return 0;
    }
    if (firstRun && !windowed)
        AppLog().Printf("First run: the recorder starts with its default settings\n");
    const int code =
        windowed ? RunWindowed(instance, quit, *frontEnd, settings) : RunHeadless(instance, quit);
    instance.SetClosing(); // before quit goes
    SaveSettings(settings);
    return code;
}

} // namespace

bool IsStopCommand(const std::vector<std::string>& args)
{
    for (std::string a : args) {
        std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
        if (a.find("stop") != std::string::npos)
            return true;
    }
    return false;
}

std::string StartLogName(long long utcSeconds)
{
    std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return std::to_string(utc.tm_year + 1900) + "-" + std::to_string(utc.tm_mon + 1) + "-" +
           std::to_string(utc.tm_mday);
}

int RunZyRecorder(const std::vector<std::string>& args, RecorderFrontEnd* frontEnd)
{
    if (IsStopCommand(args))
        return StopRunningRecorder();
    // Held from before the single-instance lock can be seen, and so in every thread: a
    // signal that comes while the recorder starts waits for the watcher instead of killing it.
    platform::HoldQuitSignals();
    platform::SingleInstance instance(kProgram);
    switch (TakeOver(instance)) {
    case Start::Run:
        // Begun before a "stop" that has come since: the stop ended the recorder this start
        // came behind, and ends it too, rather than leave one running after it.
        if (instance.StoppedSinceStart())
            return 0;
        break;
    case Start::OtherRuns:
        return 0;
    case Start::GaveUp:
        return 2;
    case Start::NoInstance:
        return RefuseStart(instance.Problem());
    }
    // A "stop" start returns once this process has ended, windows and all, not before
    // its teardown.
    instance.HoldUntilExit();
    return RunRecorder(instance, frontEnd);
}
