#pragma once
// A door before a fake card's Read or Write: the device thread waits there until Interrupt
// opens it, as a thread held up between taking its buffer and the call into the card would.
// Every wait is bounded, so a stop that never interrupts fails the case instead of hanging it.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devicedoor {

class DeviceThreadDoor
{
public:
    // On the device thread: true once Interrupt opened the door (false after 10 s).
    bool WaitToEnter()
    {
        std::unique_lock<std::mutex> lk(m_);
        atTheDoor_ = true;
        cv_.notify_all();
        const bool opened = cv_.wait_for(lk, std::chrono::seconds(10), [&] { return opened_; });
        atTheDoor_ = opened_ = false;
        return opened;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lk(m_);
        opened_ = true;
        cv_.notify_all();
    }
    // True once the device thread waits at the door (bounded wait).
    bool WaitForTheThread()
    {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return atTheDoor_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool atTheDoor_ = false;
    bool opened_ = false;
};

} // namespace devicedoor
