/*
 * Pushes run under their own lock and store the write index last, so the single popping thread
 * sees a filled slot. A pop that empties the ring resets the event and then checks the write index
 * again, so a push that comes in between sets the event back and no wake-up is lost.
 */
#include "tapdevice/MessageQueue.h"

#include "tapdevice/TapLog.h"

bool MessageQueue::Push(CommsMessagePtr message)
{
    std::lock_guard<std::mutex> g(pushLock_);
    const int write = write_.load(std::memory_order_relaxed);
    const int next = (write + 1) % kSlots;
    // One slot always stays empty, so equal indices mean an empty ring and the ring holds at most
    // 4095 messages.
    if (next == read_.load(std::memory_order_acquire)) {
        // full_ limits the log line to once per run of failed pushes. The event is still set so
        // that the popper wakes up and drains the ring.
        if (!full_) {
            log_.Printf("ERROR: MessageQueue::PushElement Queue '%s' Full\n", name_.c_str());
            event_.Set();
            full_ = true;
        }
        return false;
    }
    full_ = false;
    slots_[static_cast<size_t>(write)] = std::move(message);
    // The release store comes after the slot is filled, so the popper's acquire load never sees
    // the index move before the message is in place.
    write_.store(next, std::memory_order_release);
    event_.Set();
    return true;
}

bool MessageQueue::Pop(CommsMessagePtr& out)
{
    const int read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire)) {
        event_.Reset();
        // A push between the look and the reset has set the event already: set it back.
        if (read != write_.load(std::memory_order_acquire))
            event_.Set();
        return false;
    }
    out = std::move(slots_[static_cast<size_t>(read)]);
    // Clearing the slot drops the ring's reference, so the message is not kept alive until its
    // slot is written again.
    slots_[static_cast<size_t>(read)].reset();
    const int next = (read + 1) % kSlots;
    read_.store(next, std::memory_order_release);
    // After the last message is taken, the same reset-and-recheck runs as on an empty pop.
    if (next == write_.load(std::memory_order_acquire)) {
        event_.Reset();
        if (next != write_.load(std::memory_order_acquire))
            event_.Set();
    }
    return true;
}

void MessageQueue::Clear()
{
    CommsMessagePtr dropped;
    while (Pop(dropped))
        dropped.reset();
}
