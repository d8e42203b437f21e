/*
 * Splits the time from the start to the last message into days, hours, minutes and seconds, and
 * gives the ring-to-end length in whole seconds; both borrow one second when the millisecond
 * difference is negative.
 */
#include "decoders/CallDuration.h"

void CallDuration::Split(int32_t& days, int32_t& hours, int32_t& minutes, float& seconds) const
{
    int64_t whole = lastTime.seconds - startTime.seconds;
    float fraction =
        static_cast<float>((static_cast<double>(lastTime.milliseconds) - startTime.milliseconds) / 1000.0);
    seconds = fraction;
    // Start 5.200 and last 7.100 give whole 2 and fraction -0.1, borrowed to 0.9 with whole 1, so
    // 1.9 seconds.
    if (fraction < 0) {
        seconds = static_cast<float>(fraction + 1);
        whole -= 1;
    }
    seconds = static_cast<float>(static_cast<float>(whole % 60) + seconds);
    minutes = static_cast<int32_t>((whole / 60) % 60);
    hours = static_cast<int32_t>((whole / 3600) % 24);
    days = static_cast<int32_t>(whole / 86400);
}

int CallDuration::Compute() const
{
    // An all-zero end means the call has not ended, so the last message time ends the span.
    const CallTimeStamp& end = endTime.IsZero() ? lastTime : endTime;
    int64_t whole = end.seconds - ringStart.seconds;
    float fraction =
        static_cast<float>((static_cast<double>(end.milliseconds) - ringStart.milliseconds) / 1000.0);
    if (fraction < 0)
        whole -= 1;
    return static_cast<int32_t>(whole);
}
