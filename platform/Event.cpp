/*
 * Builds events on eventfd counters: Set adds one, Reset and the auto-reset consume read the whole
 * count back to zero, and IsSet polls for readability. Every wait goes through WaitForAny, which
 * polls events and extra descriptors together, claims an auto-reset event only after poll reports
 * it, and retries until the deadline.
 */
#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace platform {

Event::Event(bool manualReset, bool initiallySet)
    : fd_(eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), manual_(manualReset)
{
}

Event::~Event()
{
    if (fd_ >= 0)
        close(fd_);
}

void Event::Set()
{
    // A manual event holds a count of one at most, so one Reset always clears it.
    if (manual_ && IsSet())
        return;
    uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::Reset()
{
    uint64_t value = 0;
    // The descriptor is non-blocking, so when the count is already zero the read fails with EAGAIN
    // and the loop ends.
    while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool Event::IsSet() const
{
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool Event::TryConsume()
{
    if (manual_)
        return IsSet();
    uint64_t value = 0;
    // Several Sets before a wait collapse into one, as with a Windows auto-reset event.
    return read(fd_, &value, sizeof value) == sizeof value;
}

bool Event::Wait(int timeoutMs)
{
    return WaitFor(timeoutMs) == 0;
}

int Event::WaitFor(int timeoutMs)
{
    Event* self = this;
    return WaitForAny(std::span<Event* const>(&self, 1), timeoutMs);
}

int WaitForAny(std::span<Event* const> events, int timeoutMs)
{
    return WaitForAny(events, std::span<const int>(), timeoutMs);
}

int WaitForAny(std::span<Event* const> events, std::span<const int> fds, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // A fixed deadline lets each retry, after EINTR or a lost event, poll only for the time still
    // left.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (const Event* event : events)
        if (!event || !event->Valid())
            return kWaitFailed; // poll would skip it and wait for nothing
    for (int fd : fds)
        if (fd < 0)
            return kWaitFailed;
    std::vector<pollfd> polled(events.size() + fds.size());
    for (;;) {
        for (size_t i = 0; i < events.size(); ++i)
            polled[i] = {events[i]->Fd(), POLLIN, 0};
        for (size_t j = 0; j < fds.size(); ++j)
            polled[events.size() + j] = {fds[j], POLLIN, 0};
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int n = poll(polled.data(), polled.size(), wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return kWaitFailed;
        for (const pollfd& p : polled)
            if (p.revents & (POLLNVAL | POLLERR))
                return kWaitFailed;
        // When another waiter has already drained a readable auto-reset event, TryConsume is
        // false, and the loop polls again instead of returning that index.
        for (size_t i = 0; i < events.size(); ++i)
            if ((polled[i].revents & POLLIN) && events[i]->TryConsume())
                return static_cast<int>(i);
        for (size_t j = 0; j < fds.size(); ++j)
            if (polled[events.size() + j].revents & (POLLIN | POLLHUP))
                return static_cast<int>(events.size() + j);
        // A time-out is reported only after a zero-length poll found nothing. A 50 ms poll that
        // ends empty loops again, and the recomputed wait is then 0, or the few ms that truncation
        // left. Only an empty poll with a wait of 0 returns kWaitTimeout.
        if (n == 0 && wait == 0 && timeoutMs >= 0)
            return kWaitTimeout;
    }
}

} // namespace platform
