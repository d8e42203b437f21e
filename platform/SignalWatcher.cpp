#include "platform/SignalWatcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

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
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    thread_ = std::thread([this] { Watch(); });
}

SignalWatcher::~SignalWatcher()
{
    stop_ = true;
    thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

// The thread waits until a signal is there without taking it, and takes it with the lock held:
// a signal is either still there for TakePending or being handled under the lock.
void SignalWatcher::Watch()
{
    while (!stop_) {
        if (fd_ >= 0) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 200) > 0)
                TakePending();
            continue;
        }
        // No descriptor was left for it at the start: the signals are waited for and taken in
        // one step, with the lock held, so that none is taken and not yet handled.
        std::lock_guard<std::mutex> g(handling_);
        const timespec interval{0, 200 * 1000 * 1000};
        const int sig = sigtimedwait(&set_, nullptr, &interval);
        if (sig > 0)
            handler_(sig);
    }
}

void SignalWatcher::TakePending()
{
    std::lock_guard<std::mutex> g(handling_);
    if (fd_ < 0) {
        const timespec now{0, 0};
        for (int sig; (sig = sigtimedwait(&set_, nullptr, &now)) > 0;)
            handler_(sig);
        return;
    }
    signalfd_siginfo info{};
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        handler_(static_cast<int>(info.ssi_signo));
}

} // namespace platform
