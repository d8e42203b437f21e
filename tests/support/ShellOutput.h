#pragma once
// For the install tests, which drive cmake and the installed programs as an administrator
// would: runs a shell command line of the test's own making and keeps what it printed.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

struct ShellOutput
{
    int code = -1; // the exit code; 128 when the command did not exit by itself
    std::string text;
};

inline ShellOutput Shell(const std::string& command)
{
    ShellOutput out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return out;
}
