/*
 * A lock guards each operation. The event is set on every push and reset when a pop takes the last
 * element, when a pop finds the list empty, or on Clear. count_ follows the list's size, and a
 * push is refused once count_ reaches the capacity given at construction.
 */
#pragma once
// A bounded first-in-first-out queue whose event is set while it holds elements, so that a
// consumer can wait for it beside other events. Every operation is atomic.
#include <cstddef>
#include <list>
#include <mutex>
#include <string>

#include "platform/Event.h"

template <class T, class Container = std::list<T>> class CQVWaitableQueue
{
public:
    // A capacity of 0 makes every TryPush fail.
    explicit CQVWaitableQueue(size_t capacity) : capacity_(capacity) {}
    virtual ~CQVWaitableQueue() = default;
    CQVWaitableQueue(const CQVWaitableQueue&) = delete;
    CQVWaitableQueue& operator=(const CQVWaitableQueue&) = delete;

    bool TryPush(const T& element)
    {
        std::lock_guard<std::mutex> g(lock_);
        // When the queue is full the event is still set, so a waiting consumer wakes up and makes
        // room.
        if (count_ >= capacity_) {
            event_.Set();
            return false;
        }
        ++count_;
        list_.push_back(element);
        event_.Set();
        return true;
    }

    bool TryPop(T& out)
    {
        std::lock_guard<std::mutex> g(lock_);
        // An empty list forces count_ back to 0 so that the count and the event agree with it.
        if (list_.empty()) {
            count_ = 0;
            event_.Reset();
            return false;
        }
        // With count_ at 1, this pop takes it to 0 and resets the event before handing out the
        // last element.
        if (--count_ == 0)
            event_.Reset();
        out = list_.front();
        list_.pop_front();
        return true;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        event_.Reset();
        list_.clear();
        count_ = 0;
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return count_;
    }
    platform::Event& WaitHandle() { return event_; }
    std::string name;

private:
    const size_t capacity_;
    size_t count_ = 0;
    Container list_;
    mutable std::mutex lock_;
    platform::Event event_{true, false};
};
