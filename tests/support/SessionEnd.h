#pragma once
// The ways a user's programs are told to end from outside: systemd stops a desktop
// session's processes with SIGTERM and SIGHUP at once (logout, shutdown, "loginctl
// terminate-session"), a closing terminal sends SIGHUP, Ctrl+\ SIGQUIT.
#include <signal.h>

#include <vector>

#include "platform/Process.h"

struct SessionEnd
{
    const char* name;
    std::vector<int> sent; // back to back
};

inline const std::vector<SessionEnd>& SessionEnds()
{
    static const std::vector<SessionEnd> ends = {
        {"the desktop session ends", {SIGTERM, SIGHUP}},
        {"its terminal closes", {SIGHUP}},
        {"the quit key", {SIGQUIT}},
    };
    return ends;
}

inline void Send(platform::Process& process, const SessionEnd& end)
{
    for (int sig : end.sent)
        process.Signal(sig);
}
