/*
 * Keeps one run per tap name in a map under a single mutex: Failed counts a failure and sets the
 * earliest next start from Delay, MayStart and NextStart read that time for the detect thread, and
 * FirstReport remembers the lines already written. Started and KeepOnly erase a run whole, so its
 * count, wait and written lines all reset together.
 */
#include "tapdevice/host/TapRetry.h"

#include <algorithm>

#include "capture/PluginLog.h"
#include "tapdevice/host/USBDev.h"

TapRetry& TapRetry::Instance()
{
    static TapRetry retry;
    return retry;
}

std::chrono::milliseconds TapRetry::Delay(int failures) const
{
    // Doubles from the first delay up to the cap. With first 500 and cap 8000 the delays are 500,
    // 1000, 2000, 4000, then 8000 for every later failure. The loop stops at the cap, so a long
    // run cannot overflow.
    const int64_t first = std::max(USBDev::Timing().retryFirstMs, 1);
    const int64_t cap = std::max<int64_t>(USBDev::Timing().retryMaxMs, first);
    int64_t delay = first;
    for (int i = 1; i < failures && delay < cap; ++i)
        delay *= 2;
    return std::chrono::milliseconds(std::min(delay, cap));
}

void TapRetry::Failed(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock_);
    Run& run = runs_[name];
    ++run.failures;
    const auto delay = Delay(run.failures);
    run.waiting = true;
    run.notBefore = Clock::now() + delay;
    // Logs only while the delay still grows, so a tap waiting at the cap is not logged on every
    // failure.
    if (run.failures == 1 || delay != Delay(run.failures - 1))
        PluginLog().Printf("Verrik %s failed to start (%d in a row): next start in %d ms\n", name.c_str(),
                           run.failures, static_cast<int>(delay.count()));
}

bool TapRetry::MayStart(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = runs_.find(name);
    if (it == runs_.end() || !it->second.waiting)
        return true;
    if (Clock::now() < it->second.notBefore)
        return false;
    // The failure count stays, so the next failure waits longer; only the wait ends.
    it->second.waiting = false;
    return true;
}

std::optional<TapRetry::Clock::time_point> TapRetry::NextStart()
{
    std::lock_guard<std::mutex> g(lock_);
    std::optional<Clock::time_point> next;
    for (const auto& [name, run] : runs_)
        if (run.waiting && (!next || run.notBefore < *next))
            next = run.notBefore;
    return next;
}

bool TapRetry::FirstReport(const std::string& name, const std::string& line)
{
    std::lock_guard<std::mutex> g(lock_);
    // Creates a run with no failures when the name is new; true only the first time this line is
    // added to the run.
    return runs_[name].written.insert(line).second;
}

void TapRetry::Started(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = runs_.find(name);
    if (it == runs_.end())
        return;
    if (it->second.failures > 0)
        PluginLog().Printf("Verrik %s started after %d failed starts\n", name.c_str(), it->second.failures);
    runs_.erase(it);
}

void TapRetry::KeepOnly(const std::vector<std::string>& present)
{
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (std::find(present.begin(), present.end(), it->first) != present.end()) {
            ++it;
            continue;
        }
        if (it->second.failures > 0)
            PluginLog().Printf("Verrik %s left the bus after %d failed starts\n", it->first.c_str(),
                               it->second.failures);
        it = runs_.erase(it);
    }
}

void TapRetry::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    runs_.clear();
}
