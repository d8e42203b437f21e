/*
 * Sends notices to the desktop's notification server from a thread started in the constructor.
 * Show puts the newest notice in the single pending slot under the lock and wakes the thread. Run
 * takes the notice out, unlocks and calls Send, which connects anew and calls Notify with the id
 * of the notice shown last, so the server replaces it; Send then keeps the id returned. The
 * destructor sets quit_ and joins, so a notice still pending then is dropped.
 */
#include "platform/DesktopNotifications.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A notification server answers at once; one that does not is not waited for long.
constexpr uint64_t kCallTimeoutUs = 5'000'000;

class Bus
{
public:
    // The session bus of the environment (DBUS_SESSION_BUS_ADDRESS, else the runtime folder's).
    Bus() { error_ = sd_bus_open_user(&bus_); }
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    sd_bus* Get() const { return error_ < 0 ? nullptr : bus_; }
    int Error() const { return error_; }

private:
    sd_bus* bus_ = nullptr;
    int error_ = 0;
};

} // namespace

DesktopNotifications::DesktopNotifications(std::string application,
                                           std::function<void(const std::string&)> report)
    : application_(std::move(application)), report_(std::move(report)), thread_([this] { Run(); })
{
}

DesktopNotifications::~DesktopNotifications()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DesktopNotifications::Show(const std::string& summary, const std::string& body, Urgency urgency,
                                int timeoutMs)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        pending_ = Notice{summary, body, urgency, timeoutMs};
    }
    wake_.notify_all();
}

void DesktopNotifications::Run()
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        // The predicate also covers a Show that came before the thread first waited, and spurious
        // wakeups.
        wake_.wait(g, [this] { return quit_ || pending_; });
        if (quit_)
            return;
        const Notice notice = std::move(*pending_);
        pending_.reset();
        // Unlocked while Send blocks, up to its five-second time-out, so Show can replace pending_
        // meanwhile; shown_ and reported_ are used only on this thread.
        g.unlock();
        const std::string problem = Send(notice);
        if (!problem.empty() && !reported_ && report_)
            report_(problem);
        // Failures in a row are reported once: fail, fail, deliver, fail calls report_ on the
        // first and the fourth.
        reported_ = !problem.empty();
        g.lock();
    }
}

std::string DesktopNotifications::Send(const Notice& notice)
{
    // A connection for each notice: a session bus that has gone and come back is found anew.
    Bus bus;
    if (!bus.Get())
        return std::string("no session bus: ") + std::strerror(-bus.Error());
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus.Get(), &call, kService, kPath, kService, "Notify");
    // Notify's arguments are the sender name, the id to replace (0 at first), no icon, the
    // summary, the body, no actions, one hint giving the urgency as a byte, and the time-out.
    if (r >= 0)
        r = sd_bus_message_append(call, "susssasa{sv}i", application_.c_str(), shown_, "",
                                  notice.summary.c_str(), notice.body.c_str(), 0, 1, "urgency", "y",
                                  static_cast<uint8_t>(notice.urgency), notice.timeoutMs);
    if (r >= 0)
        r = sd_bus_call(bus.Get(), call, kCallTimeoutUs, &error, &reply);
    uint32_t id = 0;
    if (r >= 0 && sd_bus_message_read(reply, "u", &id) >= 0)
        shown_ = id;
    std::string problem;
    if (r < 0)
        problem = error.message ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return problem;
}

} // namespace platform
