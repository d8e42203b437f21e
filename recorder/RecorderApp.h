#pragma once
// The recorder program: a "stop" start closes the running recorder and waits until it
// has gone; a second plain start leaves the running one alone; otherwise the recorder
// sets up its folders, log and settings, runs the record engine until it is stopped
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT or a "stop" start) and saves its settings.
#include <string>
#include <vector>

class RecorderFrontEnd;

// Exit codes: 0 done, 1 a "stop" whose recorder did not exit in time, 2 the instance
// could not be registered. frontEnd: the windows, used where there is a display.
int RunZyRecorder(const std::vector<std::string>& args, RecorderFrontEnd* frontEnd = nullptr);

// Whether the command line asks to stop the running recorder ("stop" in any case).
bool IsStopCommand(const std::vector<std::string>& args);
// The first log's name: the UTC date as year-month-day without leading zeros.
std::string StartLogName(long long utcSeconds);
