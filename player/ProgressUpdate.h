#pragma once
// UpdateProgressWindow: the Playback page's progress window follows the catalogue's
// status block (a bar of count out of total, the path being read as its status line) or,
// without one, shows an indeterminate bar. Updates closer together than 50 ms are
// dropped, so a busy catalogue does not flood the window.
#include <cstdint>
#include <functional>
#include <string>

#include "player/ZyRCache.h"

// What the updater needs of the window; the Qt progress window implements it.
class ProgressView
{
public:
    virtual ~ProgressView() = default;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetStatus(const std::string& plainText) = 0;
    virtual void SetRange(int32_t low, int32_t high) = 0;
    virtual void SetPosition(int32_t position) = 0;
    virtual void SetMarquee(bool on) = 0;
    virtual bool IsShown() const = 0;
    virtual void ShowWithoutActivating() = 0;
    virtual void Show() = 0;
    virtual void PumpMessages() = 0;
};

class ProgressWindowUpdate
{
public:
    // clockMs: the process clock in milliseconds (tests give their own).
    ProgressWindowUpdate(ProgressView& view, std::function<int64_t()> clockMs = {});

    void UpdateProgressWindow(const ZyRCache::StatusBlock* block, const std::string& caption);
    bool Indeterminate() const { return indeterminate_; }

private:
    ProgressView& view_;
    std::function<int64_t()> clock_;
    bool indeterminate_ = false;
    bool pumped_ = false;
    int64_t lastPump_ = 0;
};
