#pragma once
// What the login manager (logind) announces on the system bus: the machine going to sleep and
// waking again, and this session being locked or unlocked and becoming the active one on its
// seat or leaving it. The handlers run on the watch's own thread, one at a time; a handler
// left empty is not watched for. Each session handler is called only when its state changes,
// so a lock announced twice (the lock signal and the locked hint) is reported once.
// While sleep is watched the watch holds a delay lock of the login manager, which holds the
// machine's sleep back until the sleep handler has returned (for a few seconds at most, as
// the login manager allows): what that handler must do before the sleep, it does before
// returning.
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct LoginHandlers
{
    std::function<void(bool sleeping)> sleep; // true before the machine sleeps, false after
    std::function<void(bool locked)> lock;
    std::function<void(bool active)> active;
};

class LoginWatch
{
public:
    virtual ~LoginWatch() = default;
    // Empty while everything asked for is watched; otherwise why some or all of it is not
    // (no system bus, no session of this process, the bus went away).
    virtual std::string Problem() const = 0;
};

// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, else the machine's. Never fails:
// without a bus the watch calls nothing and says why.
std::unique_ptr<LoginWatch> WatchLogin(LoginHandlers handlers);

} // namespace platform
