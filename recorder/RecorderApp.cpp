#include "recorder/RecorderApp.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <thread>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/SingleInstance.h"
#include "recorder/HeadlessFrame.h"
#include "recorder/MessageLoop.h"
#include "recorder/RecordManager.h"
#include "recorder/Settings.h"

namespace {

const char* const kProgram = "ZyRecorder";
// How long a "stop" start, or a start behind a closing recorder, waits for it to exit.
constexpr int kExitWaitMs = 60000;

int StopRunningRecorder()
{
    platform::SingleInstance instance(kProgram);
    if (!instance.OtherRunning())
        return 0;
    instance.Send("stop");
    return instance.WaitForExit(kExitWaitMs) ? 0 : 1;
}

// Turns SIGTERM and SIGINT into a quit of the loop; blocked in every other thread.
class SignalWatcher
{
public:
    explicit SignalWatcher(MessageLoop& loop) : loop_(loop)
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this] { Watch(); });
    }
    ~SignalWatcher()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Watch()
    {
        timespec interval{0, 200 * 1000 * 1000};
        while (!stop_) {
            int sig = sigtimedwait(&set_, nullptr, &interval);
            if (sig > 0) {
                AppLog().Printf("Signal %d: the recorder stops\n", sig);
                loop_.Quit(0);
            }
        }
    }

    MessageLoop& loop_;
    sigset_t set_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void StartLog()
{
    QVSysUtils::SetCompanyAndProduct("Quorvane", "Zy Recorder");
    AppLog().SetFolder(QVSysUtils::GetLogFolder());
    AppLog().SetName(StartLogName(static_cast<long long>(std::time(nullptr))));
    AppLog().SetSizeLimit(0x1400000);
}

int RunRecorder(platform::SingleInstance& instance)
{
    MessageLoop loop;
    SignalWatcher signals(loop);
    StartLog();
    CSettings& settings = *Singleton<CSettings>::Instance();
    if (!settings.Load())
        AppLog().Printf("First run: the recorder starts with its default settings\n");
    int code = 0;
    {
        CRecordManager manager;
        HeadlessFrame frame(loop, manager);
        instance.Serve([&loop](const std::string& command) {
            if (command != "stop")
                return;
            AppLog().Printf("A \"stop\" start asks the recorder to stop\n");
            loop.Quit(0);
        });
        frame.Create();
        code = loop.Run();
        instance.SetClosing();
        manager.Shutdown();
        frame.StopNotifier();
    }
    if (!settings.Save())
        AppLog().Printf("The settings could not be saved\n");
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

int RunZyRecorder(const std::vector<std::string>& args)
{
    if (IsStopCommand(args))
        return StopRunningRecorder();
    platform::SingleInstance instance(kProgram);
    if (!instance.Acquire()) {
        // A running recorder is left alone; one that is closing is waited for.
        if (instance.Send("activate") == "ok")
            return 0;
        if (!instance.WaitForExit(kExitWaitMs) || !instance.Acquire())
            return 2;
    }
    return RunRecorder(instance);
}
