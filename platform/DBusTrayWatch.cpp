#include "platform/DBusTrayWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher answers at once; one that does not is taken for none until it does.
constexpr uint64_t kCallTimeoutUs = 2'000'000;
// Asked again this often without news: a session bus that was not there at the last look, or
// that went away, is looked for anew.
constexpr int kLookAgainMs = 1000;

int Ignore(sd_bus_message*, void*, sd_bus_error*)
{
    return 0;
}

} // namespace

// The session bus, and the watcher's news on it: its name's owner changing, its host
// registered or gone, its properties changed. Any of them wakes the thread, which then asks.
class DBusTrayWatch::Connection
{
public:
    ~Connection() { Close(); }

    // Whether a tray host is registered with the watcher now. A bus that is not there, or
    // breaks, is opened again at the next question.
    bool Ask()
    {
        if (!bus_ && !Open())
            return false;
        int value = 0;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_get_property_trivial(bus_, kWatcher, kWatcherPath, kWatcher,
                                                  "IsStatusNotifierHostRegistered", &error, 'b', &value);
        sd_bus_error_free(&error);
        if (r < 0 && sd_bus_is_open(bus_) <= 0)
            Close();
        return r >= 0 && value != 0;
    }

    // The descriptor to wait on and its events; -1 with no bus.
    int Fd() const { return bus_ ? sd_bus_get_fd(bus_) : -1; }
    short Events() const { return bus_ ? static_cast<short>(sd_bus_get_events(bus_)) : 0; }

    // Handles what came; whether anything did.
    bool Process()
    {
        bool any = false;
        int r = 0;
        while (bus_ && (r = sd_bus_process(bus_, nullptr)) > 0)
            any = true;
        if (bus_ && r < 0)
            Close();
        return any;
    }

private:
    bool Open()
    {
        if (sd_bus_open_user(&bus_) < 0) {
            bus_ = nullptr;
            return false;
        }
        sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
        const std::string owner = std::string("type='signal',sender='org.freedesktop.DBus',"
                                              "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                              "arg0='") +
                                  kWatcher + "'";
        const std::string news = std::string("type='signal',path='") + kWatcherPath + "'";
        if (sd_bus_add_match(bus_, nullptr, owner.c_str(), Ignore, nullptr) < 0 ||
            sd_bus_add_match(bus_, nullptr, news.c_str(), Ignore, nullptr) < 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close()
    {
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

    sd_bus* bus_ = nullptr;
};

DBusTrayWatch::DBusTrayWatch(std::function<void()> changed)
    : changed_(std::move(changed)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    auto bus = std::make_shared<Connection>();
    there_ = bus->Ask();
    bus->Process();
    thread_ = std::thread([this, bus] { Run(*bus); });
}

DBusTrayWatch::~DBusTrayWatch()
{
    const uint64_t one = 1;
    if (wake_ && write(wake_.get(), &one, sizeof one) < 0) {
        // An eventfd's counter does not overflow at one write: nothing to do.
    }
    if (thread_.joinable())
        thread_.join();
}

void DBusTrayWatch::Run(Connection& bus)
{
    for (;;) {
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {bus.Fd(), bus.Events(), 0}};
        const int n = poll(fds, bus.Fd() < 0 ? 1 : 2, kLookAgainMs);
        if (n < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0 || !wake_)
            return;
        bus.Process();
        const bool there = bus.Ask();
        // What came during the question is handled, so that the wait is for news alone.
        bus.Process();
        if (there != there_.exchange(there) && changed_)
            changed_();
    }
}

} // namespace platform
