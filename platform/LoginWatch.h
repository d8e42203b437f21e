#pragma once
// What the login manager (logind) announces on the system bus: the machine going to sleep and
// waking again, and this session being locked or unlocked and becoming the active one on its
// seat or leaving it. The handlers run on the watch's own thread, one at a time; a handler
// left empty is not watched for. Each session handler is called only when its state changes,
// so a lock announced twice (the lock signal and the locked hint) is reported once.
// Only the login manager's own broadcasts count: any user of the system bus may send signals
// by its names, or address copies to the watch.
// The watch asks the login manager nothing on its creator's thread: it subscribes and finds
// the session on its own thread, and a login manager that starts later is followed.
// While asked to (DelaySleep) the watch holds a delay lock of the login manager, which holds
// the machine's sleep back until the sleep handler has returned (for a few seconds at most,
// as the login manager allows): what that handler must do before the sleep, it does before
// returning.
// A watch that starts while the machine is going to sleep or asleep, or that finds a new
// login manager (one restarted inside a sleep knows of no sleep), learns it from the login
// manager's state rather than from a signal it missed: the sleep handler is called then as
// for the signal. No delay lock is asked for while a sleep is in progress, nor before the
// login manager has said whether one is.
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct LoginHandlers
{
    std::function<void(bool sleeping)> sleep; // true before the machine sleeps, false after
    std::function<void(bool locked)> lock;
    std::function<void(bool active)> active;
    // Why some or all of what is asked for is not watched (no system bus, no login manager,
    // no session of this process, the bus went away), once per new reason; without a bus at
    // all it is called before WatchLogin returns.
    std::function<void(const std::string& why)> problem;
};

class LoginWatch
{
public:
    virtual ~LoginWatch() = default;
    // Empty while everything asked for is watched or still being set up; otherwise the last
    // reason given to the problem handler.
    virtual std::string Problem() const = 0;
    // Whether the sleep is to wait for the sleep handler (a delay lock is held): only while
    // there is something to do before the machine sleeps. Wanted at first; from any thread.
    virtual void DelaySleep(bool wanted) = 0;
    // Waits (timeoutMs at most) until the watch knows whether a sleep is in progress, or that
    // it cannot know (no bus, no login manager); true while one is. The sleep handler hears of
    // such a sleep too, after this has returned true.
    virtual bool WaitForSleepState(int timeoutMs) = 0;
};

// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the machine's. Never fails:
// without a bus the watch calls nothing and says why.
std::unique_ptr<LoginWatch> WatchLogin(LoginHandlers handlers);

} // namespace platform
