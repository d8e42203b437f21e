#include "platform/SignalWatcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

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
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 200) > 0)
            TakePending();
    }
}

void SignalWatcher::TakePending()
{
    std::lock_guard<std::mutex> g(handling_);
    signalfd_siginfo info{};
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        handler_(static_cast<int>(info.ssi_signo));
}

} // namespace platform
