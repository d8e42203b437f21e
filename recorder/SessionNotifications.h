#pragma once
// The desktop session's news for the main frame (CMainFrame::OnSessionChange): this session
// locked or unlocked, and becoming the active one on its seat (its console connecting) or
// leaving it, as the login manager announces them on the system bus. The login manager is
// asked on the watch's own thread, never on the user-interface thread. Without a bus, or when
// it goes away, the recorder runs on and the log says why nothing comes.
#include <functional>
#include <memory>

namespace platform {
class LoginWatch;
}

class SessionNotifications
{
public:
    // The session change codes the frame handles.
    enum Event { kConsoleConnect = 1, kConsoleDisconnect = 2, kSessionLock = 7, kSessionUnlock = 8 };

    // post hands an event to the user-interface thread; it is called on the watch's own
    // thread, never after the destructor has returned.
    explicit SessionNotifications(std::function<void(int event)> post);
    ~SessionNotifications();
    SessionNotifications(const SessionNotifications&) = delete;
    SessionNotifications& operator=(const SessionNotifications&) = delete;

private:
    std::unique_ptr<platform::LoginWatch> watch_;
};
