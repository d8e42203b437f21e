#pragma once
// The patience of a wait for another thread or process that may be slow, stalled or gone: it
// lasts while what that one does keeps moving (a count it raises), gives up once the count
// has stood still for `silence`, and ends at `most` after its start whatever moves. A starved
// worker that still makes headway is waited for; a stopped one costs `silence`.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qvn::net {

class progress_wait
{
public:
    using Clock = std::chrono::steady_clock;

    progress_wait(Clock::duration silence, Clock::duration most, uint64_t count)
        : silence_(silence), end_(Clock::now() + most), count_(count), moved_(Clock::now())
    {
    }

    // False once the count has stood still for the silence, or at the end.
    bool lasts(uint64_t count)
    {
        const Clock::time_point now = Clock::now();
        if (count != count_) {
            count_ = count;
            moved_ = now;
        }
        return now < end_ && now - moved_ < silence_;
    }

    // When to look at the count again, at the latest.
    Clock::time_point next_look() const { return std::min(end_, moved_ + silence_); }

    // Whether the last give-up was the silence's (rather than the end's).
    bool fell_silent() const { return Clock::now() - moved_ >= silence_; }

private:
    Clock::duration silence_;
    Clock::time_point end_;
    uint64_t count_;
    Clock::time_point moved_;
};

} // namespace qvn::net
