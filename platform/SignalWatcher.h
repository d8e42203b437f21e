#pragma once
// Turns SIGTERM and SIGINT (the desktop session ending, Ctrl+C) into a call of the handler
// on a thread of its own, so that a program exits as on its own Exit. The signals are
// blocked in the constructing thread and in every thread started after it: construct it
// before the program's other threads.
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

class SignalWatcher
{
public:
    explicit SignalWatcher(std::function<void(int signal)> handler);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    void Watch();

    std::function<void(int)> handler_;
    sigset_t set_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace platform
