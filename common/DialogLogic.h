#pragma once
// The common part of the windows' logic classes: the table of controls, the timers the
// window runs, and the result that ends a modal run.
#include <functional>
#include <optional>

#include "common/DialogControls.h"

class DialogLogic
{
public:
    explicit DialogLogic(DialogTimers* timers = nullptr) : timers_(timers) {}
    virtual ~DialogLogic() = default;

    void SetTimers(DialogTimers* timers) { timers_ = timers; }
    // A window that goes lets go of the timers only while they are its own: the window may
    // have been opened again on the same logic before the old one is deleted.
    void ReleaseTimers(const DialogTimers* timers)
    {
        if (timers_ == timers)
            timers_ = nullptr;
    }
    DialogControls& Controls() { return controls_; }
    const DialogControls& Controls() const { return controls_; }
    // The window's copy of the table, run whenever the logic says the table changed outside
    // the window's own actions (timers, notices from other threads, its own work).
    void SetControlsChanged(std::function<void()> changed) { controlsChanged_ = std::move(changed); }

    // Set when the window is to close with this result; the Qt window then ends its run.
    const std::optional<int>& Result() const { return result_; }
    bool IsOpen() const { return open_; }

protected:
    void Opened()
    {
        open_ = true;
        result_.reset();
    }
    void End(int result)
    {
        open_ = false;
        result_ = result;
    }
    // The table has been written anew: the window copies it.
    void ControlsChanged() const
    {
        if (controlsChanged_)
            controlsChanged_();
    }
    void StartTimer(int id, int periodMs)
    {
        if (timers_)
            timers_->StartTimer(id, periodMs);
    }
    void StopTimer(int id)
    {
        if (timers_)
            timers_->StopTimer(id);
    }

    DialogControls controls_;

private:
    DialogTimers* timers_;
    std::function<void()> controlsChanged_;
    std::optional<int> result_;
    bool open_ = false;
};
