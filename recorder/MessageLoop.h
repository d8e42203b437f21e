#pragma once
// The user-interface loop of the headless recorder: posted messages run in order on the
// thread that calls Run, and repeating timers fire there too. Post and the timer calls
// may come from any thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

class MessageLoop
{
public:
    using Clock = std::chrono::steady_clock;

    void Post(std::function<void()> message);
    int StartTimer(int periodMs, std::function<void()> onTick);
    void StopTimer(int id);
    // Runs until Quit; returns the code given to Quit.
    int Run();
    void Quit(int code = 0);
    // Runs what is due now without waiting; for tests.
    void RunPending();

private:
    struct Timer
    {
        std::chrono::milliseconds period;
        Clock::time_point due;
        std::function<void()> onTick;
    };
    bool RunOne(std::unique_lock<std::mutex>& lock, bool wait);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> messages_;
    std::map<int, Timer> timers_;
    int nextTimer_ = 0;
    bool quit_ = false;
    int code_ = 0;
};
