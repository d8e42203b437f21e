#include "recorder/SessionNotifications.h"

#include "common/QVLogger.h"
#include "platform/LoginWatch.h"

SessionNotifications::SessionNotifications(std::function<void(int event)> post)
{
    platform::LoginHandlers handlers;
    handlers.lock = [post](bool locked) { post(locked ? kSessionLock : kSessionUnlock); };
    handlers.active = [post](bool active) { post(active ? kConsoleConnect : kConsoleDisconnect); };
    watch_ = platform::WatchLogin(std::move(handlers));
    if (!watch_->Problem().empty())
        AppLog().Printf("Session lock and console changes are not watched: %s\n", watch_->Problem().c_str());
}

SessionNotifications::~SessionNotifications() = default;
