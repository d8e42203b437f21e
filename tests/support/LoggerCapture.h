#pragma once
// Collects a log's entries while it lives, for tests that check log lines. The log only
// reports entries it could write, so it is pointed at the log folder of the current
// environment (a test's TempTree when one was made first).
#include <mutex>
#include <string>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"

class LoggerCapture
{
public:
    explicit LoggerCapture(CQVLogger& log) : log_(log)
    {
        log_.SetEnabled(true);
        log_.SetFolder(QVSysUtils::GetLogFolder());
        log_.SetCallback([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(lock_);
            text += line;
        });
    }
    ~LoggerCapture() { log_.SetCallback(nullptr); }
    LoggerCapture(const LoggerCapture&) = delete;
    LoggerCapture& operator=(const LoggerCapture&) = delete;

    // Has and Count may run while other threads still log.
    bool Has(const std::string& part) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return text.find(part) != std::string::npos;
    }
    int Count(const std::string& part) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // A copy taken while other threads may still log.
    std::string Text() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return text;
    }

    std::string text;

private:
    CQVLogger& log_;
    mutable std::mutex lock_;
};
