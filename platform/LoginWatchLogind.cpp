#include "platform/LoginWatchLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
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
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kNoLoginManager = "no login manager on the system bus";

std::string ErrorText(int negativeErrno)
{
    return std::strerror(-negativeErrno);
}

// The error a reply carries, or empty.
std::string ReplyError(sd_bus_message* reply)
{
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    if (!e)
        return {};
    return e->message ? e->message : e->name ? e->name : "error";
}

// A signal of the login manager's, as the bus daemon matches it: by its well-known name, which
// stands for whoever owns it when the signal is sent.
std::string LogindRule(const std::string& path, const char* interface, const char* member)
{
    return std::string("type='signal',sender='") + kLogin + "',path='" + path + "',interface='" + interface +
           "',member='" + member + "'";
}

enum class Flag { kLocked, kActive };
enum class Lookup { kById, kAuto, kByPid };

class LogindWatch : public LoginWatch
{
public:
    LogindWatch(sd_bus* bus, LoginHandlers handlers) : bus_(bus), handlers_(std::move(handlers)) {}
    ~LogindWatch() override
    {
        if (thread_.joinable()) {
            quit_ = true;
            Wake();
            thread_.join();
        }
        for (sd_bus_slot* slot : slots_)
            sd_bus_slot_unref(slot);
        sd_bus_slot_unref(sleepRead_.call);
        for (sd_bus_message* m : held_)
            sd_bus_message_unref(m);
        // Nothing is left to send: a bus daemon that reads nothing does not hold the end up.
        sd_bus_close_unref(bus_);
    }

    bool Start(std::string& problem);
    std::string Problem() const override
    {
        std::lock_guard<std::mutex> g(lock_);
        return problem_;
    }
    void DelaySleep(bool wanted) override
    {
        if (delayWanted_.exchange(wanted) != wanted)
            Wake();
    }
    bool WaitForSleepState(int timeoutMs) override
    {
        std::unique_lock<std::mutex> g(lock_);
        known_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return sleepKnown_; });
        return sleepKnown_ && sleepShown_;
    }

private:
    void Wake()
    {
        const uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
    }
    void Tell(std::string why);
    // Publishes whether a sleep is in progress, or that it cannot be known (false).
    void Know(bool sleeping);
    void ReadSleeping();
    void SetSleeping(bool sleeping, bool repeat);
    void Run();
    bool Subscribe();
    int PollTimeoutMs() const;
    bool AddMatch(const std::string& rule, sd_bus_message_handler_t handler);
    bool FromLogind(sd_bus_message* m) const;
    void SetOwner(const std::string& owner);
    void UpdateDelayLock();
    bool SessionWanted() const { return handlers_.lock || handlers_.active; }
    void AskSession(Lookup how);
    void WatchSession(const char* path);
    bool ReadFlag(const char* property, sd_bus_message_handler_t callback);
    void TakeFlag(Flag flag, bool value, bool changed);
    void TakeHeld();
    int TakeProperties(sd_bus_message* m);

    static int OnMatchInstalled(sd_bus_message* reply, void* self, sd_bus_error*);
    static int OnOwner(sd_bus_message* reply, void* self, sd_bus_error*);
    static int OnOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnInhibit(sd_bus_message* reply, void* self, sd_bus_error*);
    static int OnPreparing(sd_bus_message* reply, void* self, sd_bus_error*);
    static int OnSessionFound(sd_bus_message* reply, void* self, sd_bus_error*);
    template <Flag F, bool Changed> static int OnFlag(sd_bus_message* reply, void* self, sd_bus_error*);
    static int OnSleep(sd_bus_message* m, void* self, sd_bus_error*);
    static int OnSessionSignal(sd_bus_message* m, void* self, sd_bus_error*);

    sd_bus* bus_;
    LoginHandlers handlers_;
    UniqueFd wake_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> quit_{false};
    std::atomic<bool> delayWanted_{true};
    std::thread thread_;
    mutable std::mutex lock_;
    std::string problem_;
    std::condition_variable known_;
    bool sleepKnown_ = false;
    bool sleepShown_ = false;
    // The rest belongs to the watch's thread.
    std::vector<sd_bus_slot*> slots_;
    std::string owner_; // the login manager's unique name; empty while it has none
    bool sleeping_ = false;
    // Whether the present login manager has said if a sleep is in progress (its state read,
    // or its signal), and the read asked of it; a read asked of one since replaced is dropped.
    struct
    {
        bool done = false;
        sd_bus_slot* call = nullptr;
    } sleepRead_;
    UniqueFd delayLock_;
    bool inhibitAsked_ = false;
    Lookup lookup_ = Lookup::kById;
    bool sessionAsked_ = false;
    std::string sessionPath_;
    int locked_ = -1; // unknown until read
    int active_ = -1;
    // The session's signals wait while a property announced without its value is read back,
    // so that the changes are reported in the order they came.
    std::deque<sd_bus_message*> held_;
    int readsBack_ = 0;
};

bool LogindWatch::Start(std::string& problem)
{
    if (!wake_) {
        problem = "no event descriptor: " + ErrorText(-errno);
        return false;
    }
    if (!handlers_.sleep)
        Know(false);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void LogindWatch::Know(bool sleeping)
{
    std::lock_guard<std::mutex> g(lock_);
    sleepKnown_ = true;
    sleepShown_ = sleeping;
    known_.notify_all();
}

void LogindWatch::Tell(std::string why)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (problem_ == why)
            return;
        problem_ = why;
    }
    if (handlers_.problem && !why.empty())
        handlers_.problem(why);
}

// Everything is asked for without waiting: the answers are taken in turn by Run.
bool LogindWatch::Subscribe()
{
    const std::string owners = std::string("type='signal',sender='") + kBus + "',path='" + kBusPath +
                               "',interface='" + kBus + "',member='NameOwnerChanged',arg0='" + kLogin + "'";
    if (!AddMatch(owners, &OnOwnerChanged) ||
        (handlers_.sleep && !AddMatch(LogindRule(kManagerPath, kManager, "PrepareForSleep"), &OnSleep)))
        return false;
    return sd_bus_call_method_async(bus_, nullptr, kBus, kBusPath, kBus, "GetNameOwner", &OnOwner, this, "s",
                                    kLogin) >= 0;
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
    if (!Subscribe()) {
        Tell("the system bus refuses the watch");
        Know(false);
        return;
    }
    for (;;) {
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) {
            // Without the bus the lock could not be given back when the sleep comes.
            delayLock_.reset();
            Tell("the system bus went away: " + ErrorText(r));
            Know(sleeping_);
            return;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {wake_.get(), POLLIN, 0}};
        if (poll(fds, 2, PollTimeoutMs()) < 0 && errno != EINTR) {
            delayLock_.reset();
            Tell("waiting on the system bus failed: " + ErrorText(-errno));
            Know(sleeping_);
            return;
        }
        if (fds[1].revents) {
            uint64_t count = 0;
            (void)!read(wake_.get(), &count, sizeof count);
            if (quit_)
                return;
            UpdateDelayLock();
        }
    }
}

bool LogindWatch::AddMatch(const std::string& rule, sd_bus_message_handler_t handler)
{
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(bus_, &slot, rule.c_str(), handler, &OnMatchInstalled, this) < 0)
        return false;
    slots_.push_back(slot);
    return true;
}

int LogindWatch::OnMatchInstalled(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        w.Tell("the system bus refuses the watch: " + ReplyError(reply));
        w.Know(w.sleeping_);
    }
    return 0;
}

// A broadcast of the login manager's present owner. The bus daemon's match lets through
// broadcasts by the well-known name only, but a signal addressed to this connection reaches
// it from anyone.
bool LogindWatch::FromLogind(sd_bus_message* m) const
{
    const char* sender = sd_bus_message_get_sender(m);
    return !sd_bus_message_get_destination(m) && sender && !owner_.empty() && owner_ == sender;
}

int LogindWatch::OnOwner(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    const char* owner = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "s", &owner) < 0 ||
        !owner) {
        if (sd_bus_is_open(w.bus_) > 0)
            w.Tell(kNoLoginManager);
        w.Know(false);
        return 0;
    }
    w.SetOwner(owner);
    return 0;
}

// Only the bus daemon itself announces owners: it alone sends as its own name.
int LogindWatch::OnOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    const char* sender = sd_bus_message_get_sender(m);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (!sender || std::strcmp(sender, kBus) != 0 ||
        sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, kLogin) != 0)
        return 0;
    w.SetOwner(after);
    return 0;
}

// A login manager that starts (or starts again) after the watch: the delay lock and the session
// are asked of it then.
void LogindWatch::SetOwner(const std::string& owner)
{
    if (owner == owner_)
        return;
    owner_ = owner;
    delayLock_.reset(); // a lock given by the one before means nothing to this one
    inhibitAsked_ = false;
    sleepRead_.done = false;
    sleepRead_.call = sd_bus_slot_unref(sleepRead_.call);
    if (owner_.empty())
        return;
    if (Problem() == kNoLoginManager)
        Tell("");
    ReadSleeping();
    UpdateDelayLock();
    if (SessionWanted() && sessionPath_.empty() && !sessionAsked_)
        AskSession(std::getenv("XDG_SESSION_ID") && *std::getenv("XDG_SESSION_ID") ? Lookup::kById
                                                                                   : Lookup::kAuto);
}

// Whether this login manager is preparing for sleep, or asleep: a watch that starts then, or a
// login manager started inside a sleep (which knows of none), would otherwise wait for a
// signal that was sent before it listened, or that never comes.
void LogindWatch::ReadSleeping()
{
    if (!handlers_.sleep)
        return;
    if (sd_bus_call_method_async(bus_, &sleepRead_.call, kLogin, kManagerPath, kProperties, "Get",
                                 &OnPreparing, this, "ss", kManager, "PreparingForSleep") < 0) {
        sleepRead_.done = true;
        Know(sleeping_);
    }
}

int LogindWatch::OnPreparing(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    int preparing = 0;
    // A login manager that cannot say is taken as awake, as one that never slept.
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "v", "b", &preparing) < 0)
        preparing = 0;
    w.sleepRead_.done = true;
    w.SetSleeping(preparing != 0, false);
    w.UpdateDelayLock();
    return 0;
}

// The sleep handler hears every signal, and a state read only when it differs from what the
// handler last heard.
void LogindWatch::SetSleeping(bool sleeping, bool repeat)
{
    const bool changed = sleeping != sleeping_;
    sleeping_ = sleeping;
    Know(sleeping);
    if (changed || repeat)
        handlers_.sleep(sleeping);
}

// The sleep waits for the lock's descriptor to be closed, up to the login manager's limit.
void LogindWatch::UpdateDelayLock()
{
    if (!handlers_.sleep || !delayWanted_ || sleeping_ || !sleepRead_.done || owner_.empty()) {
        delayLock_.reset();
        return;
    }
    if (delayLock_ || inhibitAsked_)
        return;
    inhibitAsked_ = sd_bus_call_method_async(
                        bus_, nullptr, kLogin, kManagerPath, kManager, "Inhibit", &OnInhibit, this, "ssss",
                        "sleep", "ZyR", "Capture devices are closed before the system sleeps", "delay") >= 0;
}

int LogindWatch::OnInhibit(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    const char* sender = sd_bus_message_get_sender(reply);
    // The answer of a login manager since replaced asks nothing of this one.
    if (!sender || w.owner_ != sender) {
        if (sd_bus_message_is_method_error(reply, nullptr))
            w.inhibitAsked_ = false;
        return 0;
    }
    w.inhibitAsked_ = false;
    int fd = -1;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "h", &fd) < 0)
        return 0;
    w.delayLock_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 3)); // the reply owns the descriptor read
    w.UpdateDelayLock();                               // no longer wanted while it was asked for
    return 0;
}

int LogindWatch::OnSleep(sd_bus_message* m, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    int sleeping = 0;
    if (!w.FromLogind(m) || sd_bus_message_read(m, "b", &sleeping) < 0)
        return 0;
    w.sleepRead_.done = true;
    w.SetSleeping(sleeping != 0, true);
    w.UpdateDelayLock();
    return 0;
}

// XDG_SESSION_ID names the session; without it the login manager finds the caller's own
// ("auto": the session of its process, else its user's display session), and a login manager
// that knows no "auto" is asked by process id.
void LogindWatch::AskSession(Lookup how)
{
    lookup_ = how;
    sessionAsked_ = true;
    const char* id = how == Lookup::kById ? std::getenv("XDG_SESSION_ID") : "auto";
    const int r =
        how == Lookup::kByPid
            ? sd_bus_call_method_async(bus_, nullptr, kLogin, kManagerPath, kManager, "GetSessionByPID",
                                       &OnSessionFound, this, "u", static_cast<uint32_t>(getpid()))
            : sd_bus_call_method_async(bus_, nullptr, kLogin, kManagerPath, kManager, "GetSession",
                                       &OnSessionFound, this, "s", id);
    if (r < 0)
        Tell("no login session of this process: " + ErrorText(r));
}

int LogindWatch::OnSessionFound(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    const char* path = nullptr;
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "o", &path) >= 0 &&
        path) {
        w.WatchSession(path);
        return 0;
    }
    if (sd_bus_is_open(w.bus_) <= 0)
        return 0;
    if (w.lookup_ == Lookup::kAuto) {
        w.AskSession(Lookup::kByPid);
        return 0;
    }
    w.sessionAsked_ = false;
    w.Tell("no login session of this process: " + ReplyError(reply));
    return 0;
}

// The changes are listened for first, so that none falls between the reading of the state and
// the listening.
void LogindWatch::WatchSession(const char* path)
{
    sessionPath_ = path;
    if (!AddMatch(LogindRule(path, kSession, "Lock"), &OnSessionSignal) ||
        !AddMatch(LogindRule(path, kSession, "Unlock"), &OnSessionSignal) ||
        !AddMatch(LogindRule(path, kProperties, "PropertiesChanged"), &OnSessionSignal)) {
        Tell("the system bus refuses the session watch");
        return;
    }
    ReadFlag("LockedHint", &OnFlag<Flag::kLocked, false>);
    ReadFlag("Active", &OnFlag<Flag::kActive, false>);
}

bool LogindWatch::ReadFlag(const char* property, sd_bus_message_handler_t callback)
{
    return sd_bus_call_method_async(bus_, nullptr, kLogin, sessionPath_.c_str(), kProperties, "Get", callback,
                                    this, "ss", kSession, property) >= 0;
}

template <Flag F, bool Changed> int LogindWatch::OnFlag(sd_bus_message* reply, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    int value = 0;
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "v", "b", &value) >= 0)
        w.TakeFlag(F, value != 0, Changed);
    if (Changed) {
        --w.readsBack_;
        w.TakeHeld();
    }
    return 0;
}

// A change is reported when it is one; the state first read is where changes start from,
// unless a change came before it.
void LogindWatch::TakeFlag(Flag flag, bool value, bool changed)
{
    int& last = flag == Flag::kLocked ? locked_ : active_;
    const auto& handler = flag == Flag::kLocked ? handlers_.lock : handlers_.active;
    if (!changed) {
        if (last < 0)
            last = value;
    } else if (handler && last != static_cast<int>(value)) {
        last = value;
        handler(value);
    }
}

int LogindWatch::OnSessionSignal(sd_bus_message* m, void* self, sd_bus_error*)
{
    auto& w = *static_cast<LogindWatch*>(self);
    if (w.FromLogind(m)) {
        w.held_.push_back(sd_bus_message_ref(m));
        w.TakeHeld();
    }
    return 0;
}

void LogindWatch::TakeHeld()
{
    while (readsBack_ == 0 && !held_.empty()) {
        sd_bus_message* m = held_.front();
        held_.pop_front();
        if (sd_bus_message_is_signal(m, kSession, "Lock"))
            TakeFlag(Flag::kLocked, true, true);
        else if (sd_bus_message_is_signal(m, kSession, "Unlock"))
            TakeFlag(Flag::kLocked, false, true);
        else
            TakeProperties(m);
        sd_bus_message_unref(m);
    }
}

// PropertiesChanged (interface, changed values, invalidated names): the session's Active and
// LockedHint, read back when they come as invalidated only.
int LogindWatch::TakeProperties(sd_bus_message* m)
{
    const char* interface = nullptr;
    int r = sd_bus_message_read(m, "s", &interface);
    if (r < 0 || std::strcmp(interface, kSession) != 0)
        return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
        return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        int value = 0;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0)
            return r;
        const bool locked = std::strcmp(name, "LockedHint") == 0;
        if ((locked || std::strcmp(name, "Active") == 0) && sd_bus_message_read(m, "v", "b", &value) >= 0)
            TakeFlag(locked ? Flag::kLocked : Flag::kActive, value != 0, true);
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
        const bool locked = std::strcmp(name, "LockedHint") == 0;
        if ((locked || std::strcmp(name, "Active") == 0) &&
            ReadFlag(name, locked ? &OnFlag<Flag::kLocked, true> : &OnFlag<Flag::kActive, true>))
            ++readsBack_;
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

} // namespace

std::unique_ptr<LoginWatch> WatchLogind(LoginHandlers handlers, std::string& problem)
{
    sd_bus* bus = nullptr;
    // Connects without waiting for the bus daemon's answer: the watch's thread takes it.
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
