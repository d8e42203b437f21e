#pragma once
// Reads a process's signal masks as /proc/<pid>/status shows them ("SigBlk:\t0000000000004003"):
// whether a program blocks or ignores a signal that asks it to end (SIGTERM, SIGHUP, SIGINT,
// SIGQUIT), and so would outlive the desktop session.
#include <signal.h>

#include <cstdlib>
#include <string>

namespace quitmask {

// Whether the mask line (e.g. "SigBlk", "SigIgn") of the status text holds a quit signal;
// true also when the text has no such line.
inline bool HoldsQuitSignal(const std::string& status, const std::string& line)
{
    const size_t at = status.find(line + ":");
    if (at == std::string::npos)
        return true;
    const unsigned long long mask = std::strtoull(status.c_str() + at + line.size() + 1, nullptr, 16);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        if ((mask >> (sig - 1)) & 1)
            return true;
    return false;
}

} // namespace quitmask
