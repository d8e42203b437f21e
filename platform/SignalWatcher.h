#pragma once
// Turns the signals that ask a program to end into a call of the handler on a thread of its
// own, so that a program exits as on its own Exit: SIGTERM and SIGHUP (the desktop session
// ending: systemd sends both at once, and a closing terminal sends SIGHUP), SIGINT (Ctrl+C)
// and SIGQUIT. The signals are blocked in the constructing thread and in every thread
// started after it: construct it before the program's other threads, or call
// HoldQuitSignals first.
#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

// The signals above.
sigset_t QuitSignals();
// Blocks them in the calling thread, and so in every thread it starts from now on: one that
// comes before the watcher runs waits for it instead of ending the process.
void HoldQuitSignals();

class SignalWatcher
{
public:
    explicit SignalWatcher(std::function<void(int signal)> handler);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Calls the handler here for the signals already sent that the watcher's thread has not
    // taken yet (a loaded machine may leave it unscheduled), and returns once a signal that
    // thread has taken is handled: what was asked before now has been heard.
    void TakePending();

private:
    void Watch();

    std::function<void(int)> handler_;
    std::mutex handling_; // held while a signal taken is handled
    sigset_t set_;
    int fd_ = -1; // the signals, read as they come
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace platform
