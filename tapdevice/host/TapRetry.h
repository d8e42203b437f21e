#pragma once
// The taps that keep failing to start, by name. A tap that stays dead would otherwise be
// reset and started again at once, for ever, and its failure written to the log each time:
// each failure in a row doubles the wait before the next start (up to a cap), and a failure
// line is written once per run of failures, with the count when the tap comes up or goes.
// Used by the detect thread and the taps' control threads; one lock guards it.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TapRetry
{
public:
    using Clock = std::chrono::steady_clock;

    static TapRetry& Instance();

    // The tap's start failed (its control thread gave it up).
    void Failed(const std::string& name);
    // Whether the tap may be started now; a tap that may is no longer waiting.
    bool MayStart(const std::string& name);
    // When the first waiting tap may start; none when no tap waits.
    std::optional<Clock::time_point> NextStart();
    // Whether the tap's failure line is to be written: not when the same line was written
    // in this run of failures.
    bool FirstReport(const std::string& name, const std::string& line);
    // The tap came up: its run of failures ends (and the log says how long it was).
    void Started(const std::string& name);
    // Taps not on the bus any more are forgotten: one plugged in again starts at once.
    void KeepOnly(const std::vector<std::string>& present);
    void Clear();

private:
    struct Run
    {
        int failures = 0;
        bool waiting = false;
        Clock::time_point notBefore;
        std::set<std::string> written;
    };
    std::chrono::milliseconds Delay(int failures) const;

    std::mutex lock_;
    std::map<std::string, Run> runs_;
};
