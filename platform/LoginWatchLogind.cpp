#include "platform/LoginWatchLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

std::string ErrorText(int negativeErrno)
{
    return std::strerror(-negativeErrno);
}

// One sd-bus error, freed whatever way its scope is left.
struct BusError
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
    std::string Text(int r) const { return e.message ? e.message : ErrorText(r); }
};

class LogindWatch : public LoginWatch
{
public:
    LogindWatch(sd_bus* bus, LoginHandlers handlers) : bus_(bus), handlers_(std::move(handlers)) {}
    ~LogindWatch() override
    {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            (void)!write(wake_.get(), &one, sizeof one);
            thread_.join();
        }
        for (sd_bus_slot* slot : slots_)
            sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus_);
    }

    // Subscribes to what the handlers ask for; false (with the reason) when nothing can be
    // watched at all.
    bool Start(std::string& problem);
    std::string Problem() const override
    {
        std::lock_guard<std::mutex> g(lock_);
        return problem_;
    }

private:
    bool Match(const char* path, const char* interface, const char* member, sd_bus_message_handler_t handler);
    bool FindSession(std::string& why);
    bool ReadSessionFlag(const char* property, bool& value);
    void Run();
    int PollTimeoutMs() const;
    void SetProblem(std::string text)
    {
        std::lock_guard<std::mutex> g(lock_);
        problem_ = std::move(text);
    }
    // Calls a session handler when its state changed.
    static void Report(const std::function<void(bool)>& handler, int& last, bool value)
    {
        if (handler && last != static_cast<int>(value)) {
            last = value;
            handler(value);
        }
    }

    void TakeDelayLock();
    static int OnSleep(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnLock(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnUnlock(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnProperties(sd_bus_message* m, void* self, sd_bus_error*);
    int TakeProperties(sd_bus_message* m);

    sd_bus* bus_;
    LoginHandlers handlers_;
    std::vector<sd_bus_slot*> slots_;
    std::string sessionPath_;
    int locked_ = -1; // unknown until read
    int active_ = -1;
    UniqueFd wake_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    UniqueFd delayLock_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::string problem_;
};

bool LogindWatch::Match(const char* path, const char* interface, const char* member,
                        sd_bus_message_handler_t handler)
{
    sd_bus_slot* slot = nullptr;
    // Only the login manager's own signals count: anyone on the bus may send one by the name.
    if (sd_bus_match_signal(bus_, &slot, kLogin, path, interface, member, handler, this) < 0)
        return false;
    slots_.push_back(slot);
    return true;
}

bool LogindWatch::FindSession(std::string& why)
{
    BusError error;
    sd_bus_message* reply = nullptr;
    const char* id = std::getenv("XDG_SESSION_ID");
    int r = id && *id ? sd_bus_call_method(bus_, kLogin, kManagerPath, kManager, "GetSession", &error.e,
                                           &reply, "s", id)
                      : sd_bus_call_method(bus_, kLogin, kManagerPath, kManager, "GetSessionByPID", &error.e,
                                           &reply, "u", static_cast<uint32_t>(getpid()));
    const char* path = nullptr;
    if (r >= 0)
        r = sd_bus_message_read(reply, "o", &path);
    if (r >= 0 && path)
        sessionPath_ = path;
    sd_bus_message_unref(reply);
    if (r < 0)
        why = "no login session of this process: " + error.Text(r);
    return r >= 0;
}

bool LogindWatch::ReadSessionFlag(const char* property, bool& value)
{
    BusError error;
    int flag = 0;
    if (sd_bus_get_property_trivial(bus_, kLogin, sessionPath_.c_str(), kSession, property, &error.e, 'b',
                                    &flag) < 0)
        return false;
    value = flag != 0;
    return true;
}

bool LogindWatch::Start(std::string& problem)
{
    if (!wake_) {
        problem = "no event descriptor: " + ErrorText(-errno);
        return false;
    }
    if (handlers_.sleep && !Match(kManagerPath, kManager, "PrepareForSleep", &OnSleep)) {
        problem = "the system bus refuses the sleep watch";
        return false;
    }
    if (handlers_.sleep)
        TakeDelayLock();
    std::string why;
    if ((handlers_.lock || handlers_.active) && FindSession(why)) {
        const char* path = sessionPath_.c_str();
        if (!Match(path, kSession, "Lock", &OnLock) || !Match(path, kSession, "Unlock", &OnUnlock) ||
            !Match(path, "org.freedesktop.DBus.Properties", "PropertiesChanged", &OnProperties))
            why = "the system bus refuses the session watch";
        bool value = false;
        if (ReadSessionFlag("LockedHint", value))
            locked_ = value;
        if (ReadSessionFlag("Active", value))
            active_ = value;
    }
    problem_ = why;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Until the bus's own next deadline (absolute, on the monotonic clock), a second at most.
int LogindWatch::PollTimeoutMs() const
{
    uint64_t deadline = UINT64_MAX;
    if (sd_bus_get_timeout(bus_, &deadline) < 0 || deadline == UINT64_MAX)
        return 1000;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs =
        static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    if (deadline <= nowUs)
        return 0;
    return static_cast<int>(std::min<uint64_t>((deadline - nowUs + 999) / 1000, 1000));
}

void LogindWatch::Run()
{
    for (;;) {
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) {
            SetProblem("the system bus went away: " + ErrorText(r));
            return;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {wake_.get(), POLLIN, 0}};
        if (poll(fds, 2, PollTimeoutMs()) < 0 && errno != EINTR) {
            SetProblem("waiting on the system bus failed: " + ErrorText(-errno));
            return;
        }
        if (fds[1].revents)
            return;
    }
}

// The sleep waits for this lock's descriptor to be closed, up to the login manager's limit.
void LogindWatch::TakeDelayLock()
{
    BusError error;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    if (sd_bus_call_method(bus_, kLogin, kManagerPath, kManager, "Inhibit", &error.e, &reply, "ssss", "sleep",
                           "ZyR", "Capture devices are closed before the system sleeps", "delay") >= 0 &&
        sd_bus_message_read(reply, "h", &fd) >= 0)
        delayLock_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 3)); // the reply owns the descriptor read
    sd_bus_message_unref(reply);
}

int LogindWatch::OnSleep(sd_bus_message* m, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    int sleeping = 0;
    if (sd_bus_message_read(m, "b", &sleeping) < 0)
        return 0;
    w.handlers_.sleep(sleeping != 0);
    if (sleeping)
        w.delayLock_.reset();
    else
        w.TakeDelayLock();
    return 0;
}

int LogindWatch::OnLock(sd_bus_message*, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    Report(w.handlers_.lock, w.locked_, true);
    return 0;
}

int LogindWatch::OnUnlock(sd_bus_message*, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    Report(w.handlers_.lock, w.locked_, false);
    return 0;
}

int LogindWatch::OnProperties(sd_bus_message* m, void* self, sd_bus_error*)
{
    static_cast<LogindWatch*>(self)->TakeProperties(m);
    return 0;
}

// PropertiesChanged (interface, changed values, invalidated names): the session's Active and
// LockedHint, read back when they come as invalidated only.
int LogindWatch::TakeProperties(sd_bus_message* m)
{
    const char* interface = nullptr;
    int r = sd_bus_message_read(m, "s", &interface);
    if (r < 0 || std::strcmp(interface, kSession) != 0)
        return r;
    auto take = [this](const char* name, bool value) {
        if (std::strcmp(name, "Active") == 0)
            Report(handlers_.active, active_, value);
        else if (std::strcmp(name, "LockedHint") == 0)
            Report(handlers_.lock, locked_, value);
    };
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        int value = 0;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0)
            return r;
        if ((std::strcmp(name, "Active") == 0 || std::strcmp(name, "LockedHint") == 0) &&
            sd_bus_message_read(m, "v", "b", &value) >= 0)
            take(name, value != 0);
        else if ((r = sd_bus_message_skip(m, "v")) < 0)
            return r;
        if ((r = sd_bus_message_exit_container(m)) < 0)
            return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
        return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "s")) < 0)
        return r;
    const char* name = nullptr;
    while ((r = sd_bus_message_read(m, "s", &name)) > 0) {
        bool value = false;
        if ((std::strcmp(name, "Active") == 0 || std::strcmp(name, "LockedHint") == 0) &&
            ReadSessionFlag(name, value))
            take(name, value);
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace

std::unique_ptr<LoginWatch> WatchLogind(LoginHandlers handlers, std::string& problem)
{
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_system(&bus);
    if (r < 0) {
        problem = "no system bus: " + ErrorText(r);
        return nullptr;
    }
    auto watch = std::make_unique<LogindWatch>(bus, std::move(handlers));
    if (!watch->Start(problem))
        return nullptr;
    return watch;
}

} // namespace platform
