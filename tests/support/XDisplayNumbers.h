#pragma once
// Whether an X display number is taken on this machine. A server listens on a socket file
// under /tmp/.X11-unix and, on Linux, on an abstract socket of the same name, which clients
// try first. Where the tests have a /tmp of their own (CI's private mount), another
// program's server leaves no file there, yet its abstract socket still answers for the number.
#include <filesystem>
#include <fstream>
#include <string>

inline bool XDisplayNumberTaken(int n)
{
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        return true;
    // /proc/net/unix lists bound sockets by path; an abstract one is shown with a leading '@'.
    std::ifstream sockets("/proc/net/unix");
    const std::string abstract = "@" + socket;
    for (std::string line; std::getline(sockets, line);) {
        const size_t at = line.rfind(' ');
        if (at != std::string::npos && line.compare(at + 1, std::string::npos, abstract) == 0)
            return true;
    }
    return false;
}
