#pragma once
// Ends the child processes a test started and did not see end: a failed assertion must
// never leave a program running that holds CTest's output pipe open.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <vector>

class ChildReaper
{
public:
    ChildReaper() = default;
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;
    ~ChildReaper()
    {
        for (pid_t pid : pids_) {
            int status = 0;
            // 0: still running; the pid: it had ended and is reaped now; -1: reaped already.
            if (waitpid(pid, &status, WNOHANG) != 0)
                continue;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    void Add(pid_t pid)
    {
        if (pid > 0)
            pids_.push_back(pid);
    }

private:
    std::vector<pid_t> pids_;
};
