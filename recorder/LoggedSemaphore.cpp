/*
 * Implements the labelled one-slot lock on a mutex and condition variable: taken_ and the owner's
 * thread, file and line change only under mutex_. Lock waits in report-interval slices, logging
 * after each slice that ends with the slot still taken, and Unlock clears the owner and wakes one
 * waiter.
 */
#include "recorder/LoggedSemaphore.h"

#include <chrono>

#include "common/QVLogger.h"
#include "common/QVThread.h"

std::string SourceFileName(const char* file)
{
    std::string s = file ? file : "";
    size_t cut = s.find_last_of("/\\");
    // "src/a/b.cpp" gives "b.cpp"; a null file gives an empty text.
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

CQVLoggedSemaphore::CQVLoggedSemaphore(std::string label, int /*named*/) : label_(std::move(label)) {}

void CQVLoggedSemaphore::TakeLocked(const char* file, int line)
{
    taken_ = true;
    ownerThread_ = CurrentThreadId();
    ownerFile_ = file ? file : "";
    ownerLine_ = line;
}

void CQVLoggedSemaphore::Lock(const char* file, int line)
{
    std::unique_lock<std::mutex> g(mutex_);
    // The loop never gives up: each timed-out slice logs both positions and waits again, once per
    // interval for as long as the slot stays taken.
    while (taken_) {
        if (freed_.wait_for(g, std::chrono::milliseconds(reportMs_), [this] { return !taken_; }))
            break;
        AppLog().Printf("Semaphore <%s> timeout from [%s(%d)] as thread %X [%s(%d)] has it\n", label_.c_str(),
                        SourceFileName(file).c_str(), line, ownerThread_,
                        SourceFileName(ownerFile_.c_str()).c_str(), ownerLine_);
    }
    TakeLocked(file, line);
}

bool CQVLoggedSemaphore::TryLock(const char* file, int line)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (taken_)
        return false;
    TakeLocked(file, line);
    return true;
}

void CQVLoggedSemaphore::Unlock(const char* file, int line)
{
    std::lock_guard<std::mutex> g(mutex_);
    // A release from a thread other than the owner is only logged; the slot is still freed.
    if (ownerThread_ != CurrentThreadId()) {
        AppLog().Printf("Unlocking semaphore <%s> from [%s(%d)], locked by thread %X [%s(%d)]\n",
                        label_.c_str(), SourceFileName(file).c_str(), line, ownerThread_,
                        SourceFileName(ownerFile_.c_str()).c_str(), ownerLine_);
    }
    ownerThread_ = 0;
    ownerFile_.clear();
    ownerLine_ = 0;
    taken_ = false; // a surplus release leaves the slot free, as a full semaphore would
    freed_.notify_one();
}
