#pragma once
// A worker thread that calls its target at a steady interval while it is active: the main
// frame blinks the tray icon with it while a call is recorded. The target is held weakly,
// so a window that has gone receives nothing and the thread keeps waiting.
#include <functional>
#include <memory>
#include <mutex>

#include "common/QVThread.h"
#include "platform/Event.h"

class CUserTimer : public CQVThread
{
public:
    using Target = std::function<void()>;

    // Started at once; inactive, waiting 5000 ms at a time.
    CUserTimer();
    ~CUserTimer() override;

    // The shared instance, created and started on first use.
    static std::shared_ptr<CUserTimer> Instance();
    // Ends the shared instance's thread (after up to one interval) and forgets it.
    static void DestroyInstance();

    void Start(std::weak_ptr<Target> target, int intervalMs);
    using CQVThread::Stop; // the thread's own stop, beside this one of a target
    void Stop(std::weak_ptr<Target> target);

    bool IsActive() const;
    int Interval() const;

protected:
    int Run() override;

private:
    mutable std::mutex lock_;
    int interval_ = 5000;
    bool active_ = false;
    std::weak_ptr<Target> target_;
    platform::Event wake_{false, false};
};
