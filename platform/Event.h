#pragma once
// Events that can be waited on together, in place of Windows events and
// WaitForMultipleObjects. Backed by eventfd + poll; any thread may set, reset or wait.
#include <cstddef>
#include <span>

namespace platform {

class Event
{
public:
    // A manual-reset event stays set until Reset; an auto-reset one is consumed by the
    // one waiter that wakes for it.
    explicit Event(bool manualReset = true, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits up to timeoutMs (negative: no limit); true when the event was set.
    bool Wait(int timeoutMs);
    // The same wait told apart: 0 when set, kWaitTimeout or kWaitFailed.
    int WaitFor(int timeoutMs);

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    bool ManualReset() const { return manual_; }

    // For WaitForAny: claims an auto-reset event after poll saw it readable; false when
    // another waiter took it first.
    bool TryConsume();

private:
    int fd_;
    bool manual_;
};

constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

// Waits until one of the events is set and returns its index; when several are set the
// lowest index wins, as WaitForMultipleObjects does. Returns kWaitTimeout on time-out
// (timeoutMs negative: no limit) and kWaitFailed at once when an event is unusable (its
// descriptor could not be made or is gone) or the system refuses the wait.
int WaitForAny(std::span<Event* const> events, int timeoutMs);
// The same with descriptors waited on after the events (poll readability): returns
// events.size() + j for descriptor j, kWaitTimeout and kWaitFailed as above (also for a
// descriptor that is negative or reports an error).
int WaitForAny(std::span<Event* const> events, std::span<const int> fds, int timeoutMs);

} // namespace platform
