/*
 * Runs the recorder program as child processes: Stop starts it with "stop" and waits for it to
 * end, Start starts it with no arguments and does not wait, and Run chains the two with a pause
 * between. Every wait goes in steps of at most 50 ms and polls the caller's quitting callback
 * between steps, so an ending program is held up by no more than one step. Each public method logs
 * its own warning under logName and also returns it in Result.
 */
#include "common/RecorderRestart.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/QVLogger.h"
#include "platform/Process.h"

namespace {

// A missing callback counts as "not quitting", so the waits then run to their full length.
bool Quitting(const RecorderRestart::Options& options)
{
    return options.quitting && options.quitting();
}

// Waits up to ms for the process, in short steps so that the caller's end is not held up.
std::optional<int> WaitUnlessQuitting(platform::Process& process, int ms,
                                      const RecorderRestart::Options& options)
{
    // The deadline is fixed once, so slow Wait calls shorten the remaining steps instead of adding
    // to the total. With ms = 65000, this makes about 1300 waits of 50 ms each.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Once the deadline has passed, left clamps to 0, so the last step is a check that does
        // not block: a process that ended at the deadline is still reported with its status.
        if (auto status = process.Wait(static_cast<int>(std::clamp<long long>(left.count(), 0, 50))))
            return status;
        // This test comes after the Wait, so that every call looks at the process at least once,
        // even with ms = 0.
        if (Quitting(options) || left.count() <= 0)
            return std::nullopt;
    }
}

// Sleeps until the time, or until the caller's program begins to end.
void PauseUnlessQuitting(std::chrono::steady_clock::time_point until, const RecorderRestart::Options& options)
{
    // Each sleep lasts at most 20 ms, and no longer than the time left, so a quit is seen within
    // about 20 ms and the deadline is not overshot. A deadline already past returns at once.
    while (!Quitting(options) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
}

void LogWarning(const RecorderRestart::Options& options, const std::string& warning)
{
    // An empty warning means the step succeeded, and it logs nothing.
    if (!warning.empty())
        AppLog().Printf("%s - ### WARNING ### %s\n", options.logName.c_str(), warning.c_str());
}

} // namespace

std::string RecorderRestart::DefaultProgram()
{
    std::error_code ec;
    // /proc/self/exe links to the running executable, so the recorder is looked for next to it. If
    // the link cannot be read, the bare program name is returned.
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
    } else if (auto status = WaitUnlessQuitting(stop, options.stopWaitMs, options); !status) {
        result.quit = Quitting(options);
        if (!result.quit)
            result.warning = "The recorder has not stopped in time; it may not take the new settings until "
                             "it is started again.";
    } else if (*status != 0) {
        // The stopper ended but returned a nonzero exit status.
        result.warning =
            "The recorder reported that it could not be stopped; it may not take the new settings "
            "until it is started again.";
    } else {
        // stopped is set only on exit status 0.
        result.stopped = true;
    }
    LogWarning(options, result.warning);
    return result;
}

RecorderRestart::Result RecorderRestart::Start(const Options& options)
{
    Result result;
    // Checked before spawning, so nothing is started while the caller's session ends.
    if (Quitting(options)) {
        AppLog().Printf("%s - The program is ending: the recorder is not started\n", options.logName.c_str());
        result.quit = true;
        return result;
    }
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
    // The pause is measured from before the stop. If the stop took 300 ms and pauseMs is 1000,
    // about 700 ms more is slept; if the stop took 5 s, there is no sleep.
    const auto begun = std::chrono::steady_clock::now();
    Result result = Stop(options);
    PauseUnlessQuitting(begun + std::chrono::milliseconds(options.pauseMs), options);
    // The start happens even when the stop failed or timed out. A quit seen during the stop still
    // stops it here, in Start's own check.
    Result start = Start(options);
    result.started = start.started;
    result.quit = result.quit || start.quit;
    // Only the stop's warning is returned when both steps warn, although each step has already
    // logged its own.
    if (result.warning.empty())
        result.warning = start.warning;
    return result;
}
