/*
 * Turns the login watch's lock and activity callbacks into the frame's session codes and hands
 * each code to post; a problem with the watch is only logged.
 */
#include "recorder/SessionNotifications.h"

#include <string>

#include "common/QVLogger.h"
#include "platform/LoginWatch.h"

SessionNotifications::SessionNotifications(std::function<void(int event)> post)
{
    platform::LoginHandlers handlers;
    // Each handler keeps its own copy of post.
    handlers.lock = [post](bool locked) { post(locked ? kSessionLock : kSessionUnlock); };
    handlers.active = [post](bool active) { post(active ? kConsoleConnect : kConsoleDisconnect); };
    handlers.problem = [](const std::string& why) {
        AppLog().Printf("Session lock and console changes are not watched: %s\n", why.c_str());
    };
    watch_ = platform::WatchLogin(std::move(handlers));
}

SessionNotifications::~SessionNotifications() = default;
