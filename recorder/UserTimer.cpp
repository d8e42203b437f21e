/*
 * Calls a weakly held target at a steady interval on its own thread while active. Start and Stop
 * swap the target and interval under lock_ and set wake_, so Run wakes at once and waits again
 * with the new interval. Run calls the target only when a wait times out, and then only if it is
 * active and the target still lives.
 */
#include "recorder/UserTimer.h"

#include "common/Singleton.h"

namespace {

SingletonEndsAtExit<CUserTimer> g_userTimerEndsAtExit;

} // namespace

CUserTimer::CUserTimer() : CQVThread("UserTimer")
{
    // The thread starts in the constructor, so Run is already waiting, with the default 5000 ms
    // interval and active_ false, before Start is called.
    CQVThread::Start();
}

CUserTimer::~CUserTimer()
{
    CQVThread::Stop();
}

std::shared_ptr<CUserTimer> CUserTimer::Instance()
{
    return Singleton<CUserTimer>::Shared();
}

void CUserTimer::DestroyInstance()
{
    Singleton<CUserTimer>::Release();
}

void CUserTimer::Start(std::weak_ptr<Target> target, int intervalMs)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        target_ = std::move(target);
        interval_ = intervalMs;
        active_ = true;
    }
    wake_.Set();
}

void CUserTimer::Stop(std::weak_ptr<Target> target)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        target_ = std::move(target);
        // Stopping still keeps the thread waking every 5000 ms; it just calls nothing.
        interval_ = 5000;
        active_ = false;
    }
    wake_.Set();
}

bool CUserTimer::IsActive() const
{
    std::lock_guard<std::mutex> g(lock_);
    return active_;
}

int CUserTimer::Interval() const
{
    std::lock_guard<std::mutex> g(lock_);
    return interval_;
}

int CUserTimer::Run()
{
    while (IsRunning()) {
        platform::Event* events[] = {&StopEvent(), &wake_};
        // Interval is read afresh on every wait, so a new interval from Start applies from the
        // next wait.
        const int woken = platform::WaitForAny(events, Interval());
        if (woken == 0)
            break;
        if (woken == 1)
            continue; // a new interval or target: nothing is posted for the wake itself
        // Any other result means the interval passed with no stop and no wake.
        std::shared_ptr<Target> target;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (active_)
                target = target_.lock();
        }
        // The target is called outside lock_, so it may itself call Start, Stop or Interval
        // without deadlocking on the non-recursive mutex.
        if (target && *target)
            (*target)();
    }
    return 0;
}
