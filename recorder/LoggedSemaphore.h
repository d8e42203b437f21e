#pragma once
// A one-slot lock with a label that records who holds it. A waiter that has waited 30 s
// logs who waits and who holds the slot, then keeps waiting; so a stuck lock shows both
// places in the log. Any thread may release (the writer's wake token is released by the
// threads that hand it work); a release by another thread than the holder is logged.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class CQVLoggedSemaphore
{
public:
    explicit CQVLoggedSemaphore(std::string label, int named = 0);
    virtual ~CQVLoggedSemaphore() = default;
    CQVLoggedSemaphore(const CQVLoggedSemaphore&) = delete;
    CQVLoggedSemaphore& operator=(const CQVLoggedSemaphore&) = delete;

    void Lock(const char* file, int line);
    void Unlock(const char* file, int line);
    // Takes the slot when it is free at once; for callers that must not wait.
    bool TryLock(const char* file, int line);

    const std::string& Label() const { return label_; }
    // Tests shorten the 30 s report interval.
    void SetReportIntervalMs(int ms) { reportMs_ = ms; }

private:
    void TakeLocked(const char* file, int line);

    std::string label_;
    std::mutex mutex_;
    std::condition_variable freed_;
    bool taken_ = false;
    uint32_t ownerThread_ = 0;
    std::string ownerFile_;
    int ownerLine_ = 0;
    int reportMs_ = 30000;
};

// The part of a source path after the last '/' or '\'.
std::string SourceFileName(const char* file);

// Holds the slot for a scope, recording the caller's position.
class SemaphoreGuard
{
public:
    SemaphoreGuard(CQVLoggedSemaphore& s, const char* file, int line) : s_(s), file_(file), line_(line)
    {
        s_.Lock(file_, line_);
    }
    ~SemaphoreGuard() { s_.Unlock(file_, line_); }
    SemaphoreGuard(const SemaphoreGuard&) = delete;
    SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

private:
    CQVLoggedSemaphore& s_;
    const char* file_;
    int line_;
};

#define ZYR_SEM_GUARD(name, sem) SemaphoreGuard name((sem), __FILE__, __LINE__)
