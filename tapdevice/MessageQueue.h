#pragma once
// A ring of 4096 message references (4095 usable) with a manual-reset event that is set
// while it holds messages, so that a tap's control thread can wait on several queues and its
// stop event at once.
//
// One popping thread. Pushes are serialised by a lock of their own, so that any number of
// threads may push (the transmit queue has several senders); the pop side takes no lock.
// No wake-up is lost: a pop that empties the ring resets the event and then looks again, and
// sets it back when a push slipped in between.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/Event.h"
#include "tapdevice/CommsMessage.h"

class TapLog;

class MessageQueue
{
public:
    static constexpr int kSlots = 4096;

    explicit MessageQueue(TapLog& log, std::string name = {}) : log_(log), name_(std::move(name)) {}
    ~MessageQueue() { Clear(); }
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void SetName(const std::string& name) { name_ = name; }
    const std::string& Name() const { return name_; }

    // False when the queue was full and the message was dropped.
    bool Push(CommsMessagePtr message);
    // False when the queue was empty (out left as it was).
    bool Pop(CommsMessagePtr& out);
    void Clear();

    platform::Event& WaitHandle() { return event_; }

private:
    TapLog& log_;
    std::string name_;
    std::array<CommsMessagePtr, kSlots> slots_;
    std::atomic<int> read_{0};
    std::atomic<int> write_{0};
    bool full_ = false; // guarded by pushLock_
    std::mutex pushLock_;
    platform::Event event_{true, false};
};
