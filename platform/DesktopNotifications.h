#pragma once
// The desktop's notifications (org.freedesktop.Notifications on the session bus, which GNOME,
// KDE and the other desktops serve), for a program whose tray is not there to show its
// balloons. Notices are sent on a thread of the object's own, so that a notification server
// that is slow or gone never holds the caller up; each replaces the one shown before, as a
// balloon replaces the last. A notice that cannot be delivered is said once through the
// report given, and again after one is delivered; the next notice tries again.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

class DesktopNotifications
{
public:
    enum class Urgency : uint8_t { kLow = 0, kNormal = 1, kCritical = 2 };

    // application: the name the desktop shows for the sender; report: called on the object's
    // thread with why a notice was not delivered.
    DesktopNotifications(std::string application, std::function<void(const std::string&)> report);
    ~DesktopNotifications(); // a notice still being sent is given up to its time-out
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Returns at once. A notice not yet sent is replaced by the newer one.
    void Show(const std::string& summary, const std::string& body, Urgency urgency, int timeoutMs);

private:
    struct Notice
    {
        std::string summary, body;
        Urgency urgency;
        int timeoutMs;
    };
    void Run();
    // Empty when delivered, else why not.
    std::string Send(const Notice& notice);

    const std::string application_;
    const std::function<void(const std::string&)> report_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Notice> pending_;
    bool quit_ = false;
    uint32_t shown_ = 0;    // the server's id of the notice shown last: the next replaces it
    bool reported_ = false; // a failure was reported since the last delivery
    std::thread thread_;    // last: it uses the members above
};

} // namespace platform
