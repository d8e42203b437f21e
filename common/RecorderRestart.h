#pragma once
// Stopping and starting the recorder from another program, as the configuration editor
// and the setup wizard do: a start with "stop" closes the running recorder, and the caller
// waits (bounded) for that start to end, so that the recorder has let go of the capture
// plug-in and its settings before anything changes them; a plain start runs it again and
// is not waited for. A restart keeps at least a second between the two starts. A stop
// that does not end, or ends reporting failure, gives a warning.
#include <sys/types.h>

#include <functional>
#include <string>

class RecorderRestart
{
public:
    struct Options
    {
        std::string program = DefaultProgram();
        int stopWaitMs = 65000;                  // the recorder's own stop waits up to 60 s
        int pauseMs = 1000;                      // the least time from the stop start to the plain start
        std::string logName = "RecorderRestart"; // the caller's name in its log lines
        // True once the caller's program is ending (its session ends): the waits end and
        // nothing more is started, since a recorder started then would outlive the session.
        std::function<bool()> quitting;
    };
    struct Result
    {
        bool stopped = false; // the "stop" start ended and reported success
        pid_t stopper = -1;   // the "stop" start; still running when it did not end in time
        pid_t started = -1;   // the plain start; not waited for
        std::string warning;  // empty when all went well
        bool quit = false;    // the caller's program began to end: nothing was started
    };

    // ZyRecorder in this program's own folder.
    static std::string DefaultProgram();
    // The "stop" start, waited for; fills stopped, stopper and warning.
    static Result Stop(const Options& options);
    // The plain start, not waited for; fills started, and warning when it cannot start.
    static Result Start(const Options& options);
    // Stop, the pause, then Start.
    static Result Run(const Options& options);
};
