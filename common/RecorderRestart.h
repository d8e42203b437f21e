#pragma once
// After OK the recorder is restarted so that it takes the new settings: a start with
// "stop" closes the running recorder; the editor waits (bounded) for that start to end,
// keeps at least a second between the two starts, then starts the recorder plainly.
// A stop that does not end, or ends reporting failure, gives a warning.
#include <sys/types.h>

#include <string>

namespace zyrconfig {

class RecorderRestart
{
public:
    struct Options
    {
        std::string program = DefaultProgram();
        int stopWaitMs = 65000;  // the recorder's own stop waits up to 60 s
        int pauseMs = 1000;      // the least time from the stop start to the plain start
    };
    struct Result
    {
        bool stopped = false;  // the "stop" start ended and reported success
        pid_t stopper = -1;    // the "stop" start; still running when it did not end in time
        pid_t started = -1;    // the plain start; not waited for
        std::string warning;   // empty when all went well
    };

    // ZyRecorder in this program's own folder.
    static std::string DefaultProgram();
    static Result Run(const Options& options);
};

}  // namespace zyrconfig
