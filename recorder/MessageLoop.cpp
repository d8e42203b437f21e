/*
 * Implements the loop with one mutex guarding the message queue, the timer map and the quit flag.
 * Each handler runs with the mutex released, so it may Post, start or stop timers, or Quit without
 * deadlocking.
 */
#include "recorder/MessageLoop.h"

void MessageLoop::Post(std::function<void()> message)
{
    std::lock_guard<std::mutex> g(lock_);
    messages_.push_back(std::move(message));
    wake_.notify_one();
}

int MessageLoop::StartTimer(int periodMs, std::function<void()> onTick)
{
    std::lock_guard<std::mutex> g(lock_);
    const auto period = std::chrono::milliseconds(periodMs);
    // Timer ids start at 1 and are never reused.
    timers_[++nextTimer_] = {period, Clock::now() + period, std::move(onTick)};
    wake_.notify_one();
    return nextTimer_;
}

void MessageLoop::StopTimer(int id)
{
    std::lock_guard<std::mutex> g(lock_);
    timers_.erase(id);
}

void MessageLoop::Quit(int code)
{
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    code_ = code;
    wake_.notify_one();
}

bool MessageLoop::RunOne(std::unique_lock<std::mutex>& lock, bool wait)
{
    // Queued messages always run before due timers, so a steady stream of posts holds timers back.
    if (!messages_.empty()) {
        auto message = std::move(messages_.front());
        messages_.pop_front();
        lock.unlock();
        message();
        lock.lock();
        return true;
    }
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (next == timers_.end() || it->second.due < next->second.due)
            next = it;
    if (next != timers_.end() && next->second.due <= Clock::now()) {
        // The next due time counts from now, not from the missed one, so a late timer fires once
        // and does not catch up.
        next->second.due = Clock::now() + next->second.period;
        auto tick = next->second.onTick; // a copy: the handler may stop its own timer
        lock.unlock();
        tick();
        lock.lock();
        return true;
    }
    if (!wait)
        return false;
    // A wake-up, whether early, spurious or from notify, just returns true so the caller loops and
    // checks again.
    if (next == timers_.end())
        wake_.wait(lock);
    else
        wake_.wait_until(lock, next->second.due);
    return true;
}

int MessageLoop::Run()
{
    std::unique_lock<std::mutex> lock(lock_);
    while (!quit_)
        RunOne(lock, true);
    return code_;
}

void MessageLoop::RunPending()
{
    std::unique_lock<std::mutex> lock(lock_);
    while (RunOne(lock, false)) {
    }
}
