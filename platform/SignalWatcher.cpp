#include "platform/SignalWatcher.h"

#include <pthread.h>

#include <ctime>

namespace platform {

sigset_t QuitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaddset(&set, sig);
    return set;
}

void HoldQuitSignals()
{
    const sigset_t set = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void(int)> handler)
    : handler_(std::move(handler)), set_(QuitSignals())
{
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] { Watch(); });
}

SignalWatcher::~SignalWatcher()
{
    stop_ = true;
    thread_.join();
}

void SignalWatcher::Watch()
{
    const timespec interval{0, 200 * 1000 * 1000};
    while (!stop_) {
        const int sig = sigtimedwait(&set_, nullptr, &interval);
        if (sig > 0) {
            std::lock_guard<std::mutex> g(handling_);
            handler_(sig);
        }
    }
}

void SignalWatcher::TakePending()
{
    std::lock_guard<std::mutex> g(handling_);
    const timespec now{0, 0};
    for (int sig; (sig = sigtimedwait(&set_, nullptr, &now)) > 0;)
        handler_(sig);
}

} // namespace platform
