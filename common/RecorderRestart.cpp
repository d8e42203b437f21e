#include "common/RecorderRestart.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/QVLogger.h"
#include "platform/Process.h"

namespace {

void LogWarning(const RecorderRestart::Options& options, const std::string& warning)
{
    if (!warning.empty())
        AppLog().Printf("%s - ### WARNING ### %s\n", options.logName.c_str(), warning.c_str());
}

} // namespace

std::string RecorderRestart::DefaultProgram()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("ZyRecorder") : (self.parent_path() / "ZyRecorder").string();
}

RecorderRestart::Result RecorderRestart::Stop(const Options& options)
{
    Result result;
    int error = 0;
    platform::Process stop = platform::Process::Spawn(options.program, {"stop"}, {}, &error);
    result.stopper = stop.Pid();
    if (!stop.Valid()) {
        result.warning = "The recorder could not be stopped: " + options.program + " does not start.";
    } else if (auto status = stop.Wait(options.stopWaitMs); !status) {
        result.warning = "The recorder has not stopped in time; it may not take the new settings until it is "
                         "started again.";
    } else if (*status != 0) {
        result.warning =
            "The recorder reported that it could not be stopped; it may not take the new settings "
            "until it is started again.";
    } else {
        result.stopped = true;
    }
    LogWarning(options, result.warning);
    return result;
}

RecorderRestart::Result RecorderRestart::Start(const Options& options)
{
    Result result;
    int error = 0;
    platform::Process start = platform::Process::Spawn(options.program, {}, {}, &error);
    result.started = start.Pid();
    if (!start.Valid())
        result.warning = "The recorder could not be started: " + options.program + " does not start.";
    LogWarning(options, result.warning);
    return result;
}

RecorderRestart::Result RecorderRestart::Run(const Options& options)
{
    const auto begun = std::chrono::steady_clock::now();
    Result result = Stop(options);
    std::this_thread::sleep_until(begun + std::chrono::milliseconds(options.pauseMs));
    Result start = Start(options);
    result.started = start.started;
    if (result.warning.empty())
        result.warning = start.warning;
    return result;
}
