#pragma once
// The processor time another process has used, for benchmarks that weigh a helper or a peer
// program beside this one.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// utime + stime of a process, in seconds; 0 when it cannot be read.
inline double ProcessCpu(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields start after its last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The time every thread of a process has run so far, in seconds, to the nanosecond (the
// scheduler's own count, where utime and stime come in clock ticks); 0 when it cannot be read.
inline double ProcessRunSeconds(pid_t pid)
{
    double seconds = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (schedstat >> ns)
            seconds += double(ns) / 1e9;
    }
    return seconds;
}
