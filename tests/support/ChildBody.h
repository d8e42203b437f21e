#pragma once
// Runs a piece of a test in a child process, so that what the child takes on (another user,
// a mount namespace, fewer capabilities) never reaches the test process itself.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace childbody {

// Code of a body that threw.
constexpr int kThrew = 99;

// The child first runs setUp; when it fails the child exits with refused, else with the body's
// result. -1 when there is no child or it did not exit by itself.
inline int Run(const std::function<bool()>& setUp, int refused, const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int code = refused;
        if (setUp()) {
            try {
                code = body();
            } catch (...) {
                code = kThrew;
            }
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace childbody
