#pragma once
// A named worker thread with a manual-reset stop event. The subclass supplies Run and loops
// while IsRunning(), or waits on StopEvent() together with its own events.
// Start, Stop and the destructor belong to the owning thread; IsRunning, SignalStop and
// TestAndClearFlag may be called from any thread. A subclass whose Run touches its own
// members must call Stop() in its own destructor, before those members are gone. A body
// may destroy its own object; the thread then touches nothing of it after Run returns.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/Event.h"

class CQVLogger;

class CQVThread
{
public:
    // The thread's start, exit and wait lines go to log, or to the program's AppLog when
    // none is given (the capture plug-in passes its own log).
    explicit CQVThread(std::string name, CQVLogger* log = nullptr);
    virtual ~CQVThread();
    CQVThread(const CQVThread&) = delete;
    CQVThread& operator=(const CQVThread&) = delete;

    // Starts the thread (stopping a previous run first). Returns false, logs and leaves the
    // stop event signalled when the thread cannot be created. The priority is a nice-style
    // hint kept for the recorder's calls; threads run at the normal priority.
    bool Start(int priority = 0);
    virtual void Stop();
    virtual int TestAndClearFlag();
    virtual bool IsRunning() const;
    virtual bool SignalStop();

    const std::string& Name() const { return name_; }
    uint32_t ThreadId() const { return threadId_.load(); }
    bool IsCurrentThread() const;
    platform::Event& StopEvent() { return shared_->stop; }
    void SetFlag() { flag_.store(1); }

protected:
    virtual int Run() = 0;

private:
    // What the running thread still needs once its object may be gone.
    struct Shared
    {
        platform::Event stop{true, true};
        std::atomic<bool> resumed{false}; // the thread is created "suspended" until Start holds it
        std::atomic<bool> destroyedOnThread{false};
    };

    void Procedure();
    CQVLogger& Log() const;

    std::string name_;
    CQVLogger* log_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::atomic<uint32_t> threadId_{0};
    std::thread thread_; // touched by the owning thread only
    std::atomic<std::thread::id> runningId_{};
    std::atomic<int> flag_{0};
};

// The calling thread's kernel id, as the log shows thread ids.
uint32_t CurrentThreadId();
