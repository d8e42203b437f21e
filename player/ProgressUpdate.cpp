/*
 * Drives a ProgressView from the catalogue's status block, throttled by an injectable millisecond
 * clock. The bar switches between a count-of-total display and a marquee. indeterminate_ remembers
 * which one is showing, so the marquee is turned on or off only when the mode changes.
 */
#include "player/ProgressUpdate.h"

#include <chrono>
#include <mutex>

ProgressWindowUpdate::ProgressWindowUpdate(ProgressView& view, std::function<int64_t()> clockMs)
    : view_(view), clock_(std::move(clockMs))
{
    // With no clock given, the steady clock is used, so a change of wall-clock time cannot stall
    // or release the throttle.
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
}

void ProgressWindowUpdate::UpdateProgressWindow(const ZyRCache::StatusBlock* block,
                                                const std::string& caption)
{
    // Every call goes through before the first pump. After that, a call within 50 ms of the last
    // pump is dropped: with the last pump at 1000, a call at 1050 is skipped and one at 1051 runs.
    if (pumped_ && clock_() - lastPump_ <= 50)
        return;
    view_.SetCaption(caption);
    if (block) {
        if (indeterminate_) {
            view_.SetMarquee(false);
            indeterminate_ = false;
        }
        std::string text;
        int32_t count = 0, total = 0;
        {
            // The block is shared with the catalogue, so its fields are copied under its lock and
            // the view is fed from that snapshot without holding the lock.
            std::lock_guard<std::mutex> g(block->lock);
            text = block->text;
            count = block->count;
            total = block->total;
        }
        view_.SetStatus(text); // paths carry no long-path prefix here
        if (!view_.IsShown())
            view_.ShowWithoutActivating();
        view_.SetRange(0, total);
        view_.SetPosition(count);
    } else if (!indeterminate_) {
        view_.SetRange(0, 100);
        view_.SetPosition(0);
        view_.SetMarquee(true);
        indeterminate_ = true;
    }
    if (!view_.IsShown())
        view_.Show();
    view_.PumpMessages();
    pumped_ = true;
    // The time is taken after pumping, so time spent in PumpMessages does not count toward the 50
    // ms gap.
    lastPump_ = clock_();
}
