#include "platform/SignalWatcher.h"

#include <pthread.h>

#include <ctime>

namespace platform {

SignalWatcher::SignalWatcher(std::function<void(int)> handler) : handler_(std::move(handler))
{
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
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
        if (sig > 0)
            handler_(sig);
    }
}

} // namespace platform
