#pragma once
// A child process started with posix_spawn from an absolute path and an argument list,
// never through a shell. The object owns the child's id; it neither kills nor waits for
// the child when it goes away (a started player outlives the recorder).
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

class Process
{
public:
    Process() = default;
    Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() = default;

    // Starts path (absolute) with args (argv[1..]); env entries "NAME=value" replace or add
    // to the current environment. Invalid on failure, with error set.
    static Process Spawn(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, int* error = nullptr);

    bool Valid() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Waits up to timeoutMs (negative: no limit) and returns the exit status (a signal's
    // number + 128 when it was killed); nothing while it still runs.
    std::optional<int> Wait(int timeoutMs);
    bool Signal(int signal) const;

private:
    pid_t pid_ = -1;
};

} // namespace platform
