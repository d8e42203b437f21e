#pragma once
// A stand-in for the login manager (logind) on a private system bus (PrivateSystemBus.h): it
// owns org.freedesktop.login1, finds one session (by its id, by any process id, or as the
// caller's own: "auto"), serves that session's Active and LockedHint and its own
// PreparingForSleep, hands out delay locks, and sends the signals a test asks for, as logind
// does. One that never answers owns the name and reads nothing.
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/PrivateBusService.h"

class FakeLoginManager
{
public:
    static constexpr const char* kName = "org.freedesktop.login1";
    static constexpr const char* kManagerPath = "/org/freedesktop/login1";
    static constexpr const char* kManager = "org.freedesktop.login1.Manager";
    static constexpr const char* kSession = "org.freedesktop.login1.Session";
    static constexpr const char* kSessionId = "c7";
    static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c7";

    using Answers = PrivateBusService::Answers;

    explicit FakeLoginManager(const std::string& address, Answers answers = Answers::kAlways)
        : address_(address),
          service_(
              address, kName,
              [this](sd_bus* bus, sd_bus_slot** slot) {
                  const int r = sd_bus_add_object(bus, slot, kManagerPath, &OnManager, this);
                  // The session's object lives as long as the connection.
                  return r < 0 ? r : sd_bus_add_object(bus, nullptr, kSessionPath, &OnSession, this);
              },
              answers)
    {
    }
    FakeLoginManager(const FakeLoginManager&) = delete;
    FakeLoginManager& operator=(const FakeLoginManager&) = delete;

    bool Serving() const { return service_.Serving(); }

    // As logind: the state reads true from just before the signal that announces the sleep
    // to just before the one that announces the wake.
    void PrepareForSleep(bool sleeping)
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        preparing_ = sleeping;
        sd_bus_emit_signal(service_.Bus(), kManagerPath, kManager, "PrepareForSleep", "b",
                           static_cast<int>(sleeping));
        sd_bus_flush(service_.Bus());
    }
    // The same signal from another connection of the bus, which does not own logind's name.
    void PrepareForSleepFromStranger(bool sleeping)
    {
        sd_bus* stranger = PrivateBusService::Connect(address_);
        if (!stranger)
            return;
        sd_bus_emit_signal(stranger, kManagerPath, kManager, "PrepareForSleep", "b",
                           static_cast<int>(sleeping));
        sd_bus_flush_close_unref(stranger);
    }
    // The state alone, as a login manager that starts while the machine goes to sleep finds it.
    void SetPreparingForSleep(bool sleeping)
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        preparing_ = sleeping;
    }
    void Lock() { SessionSignal("Lock"); }
    void Unlock() { SessionSignal("Unlock"); }
    // Changes a property and announces it with its value, or only as invalidated.
    void SetActive(bool value, bool valueInSignal = true) { Change("Active", active_, value, valueInSignal); }
    void SetLockedHint(bool value, bool valueInSignal = true)
    {
        Change("LockedHint", lockedHint_, value, valueInSignal);
    }
    int SessionLookups() const { return lookups_; }
    // The caller's processes run outside any session's scope (an autostarted program under
    // GNOME): only "auto" finds its session, through the user's display session.
    void PlaceCallersOutsideSessions()
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        callersInScope_ = false;
    }
    // A login manager older than "auto".
    void ForgetAuto()
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        knowsAuto_ = false;
    }
    // Every lookup so far, as LastLookup says them.
    std::vector<std::string> Lookups() const
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        return lookupLog_;
    }
    // Delay locks taken and not yet given back.
    int DelayLocksHeld() const
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        int held = 0;
        for (int fd : inhibitors_.fds) {
            pollfd p{fd, POLLOUT, 0};
            held += poll(&p, 1, 0) >= 0 && !(p.revents & POLLERR);
        }
        return held;
    }
    // A watcher reads the session's state once it listens for its changes.
    int PropertyReads() const { return propertyReads_; }
    int SleepStateReads() const { return sleepStateReads_; }
    // Delay locks handed out while the machine was preparing for sleep or asleep.
    int DelayLocksWhilePreparing() const { return locksWhilePreparing_; }
    std::string LastLookup() const
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        return lookupLog_.empty() ? std::string() : lookupLog_.back();
    }

private:
    void SessionSignal(const char* member)
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        sd_bus_emit_signal(service_.Bus(), kSessionPath, kSession, member, "");
        sd_bus_flush(service_.Bus());
    }

    void Change(const char* name, bool& field, bool value, bool valueInSignal)
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        field = value;
        sd_bus_message* m = nullptr;
        sd_bus_message_new_signal(service_.Bus(), &m, kSessionPath, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged");
        if (valueInSignal)
            sd_bus_message_append(m, "sa{sv}as", kSession, 1, name, "b", static_cast<int>(value), 0);
        else
            sd_bus_message_append(m, "sa{sv}as", kSession, 0, 1, name);
        sd_bus_send(service_.Bus(), m, nullptr);
        sd_bus_message_unref(m);
        sd_bus_flush(service_.Bus());
    }

    // Called on the service's thread, with its lock held.
    static int OnManager(sd_bus_message* m, void* self, sd_bus_error* error)
    {
        auto& fake = *static_cast<FakeLoginManager*>(self);
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = "";
            const char* name = "";
            sd_bus_message_read(m, "ss", &interface, &name);
            if (std::strcmp(interface, kManager) != 0 || std::strcmp(name, "PreparingForSleep") != 0)
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownProperty", name);
            ++fake.sleepStateReads_;
            return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(fake.preparing_));
        }
        if (sd_bus_message_is_method_call(m, kManager, "GetSession")) {
            const char* id = "";
            sd_bus_message_read(m, "s", &id);
            ++fake.lookups_;
            fake.lookupLog_.push_back(std::string("GetSession ") + id);
            const bool found =
                std::strcmp(id, kSessionId) == 0 || (std::strcmp(id, "auto") == 0 && fake.knowsAuto_);
            if (!found)
                return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession",
                                        "No session by that id");
            return sd_bus_reply_method_return(m, "o", kSessionPath);
        }
        if (sd_bus_message_is_method_call(m, kManager, "Inhibit")) {
            // The lock is the read end of a pipe: held while the taker keeps it open.
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0)
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "no pipe");
            const int r = sd_bus_reply_method_return(m, "h", ends[0]);
            close(ends[0]);
            fake.inhibitors_.fds.push_back(ends[1]);
            fake.locksWhilePreparing_ += fake.preparing_;
            return r;
        }
        if (sd_bus_message_is_method_call(m, kManager, "GetSessionByPID")) {
            uint32_t pid = 0;
            sd_bus_message_read(m, "u", &pid);
            ++fake.lookups_;
            fake.lookupLog_.push_back("GetSessionByPID");
            if (!fake.callersInScope_)
                return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID",
                                        "PID does not belong to any known session");
            return sd_bus_reply_method_return(m, "o", kSessionPath);
        }
        return 0;
    }

    static int OnSession(sd_bus_message* m, void* self, sd_bus_error* error)
    {
        auto& fake = *static_cast<FakeLoginManager*>(self);
        if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get"))
            return 0;
        const char* interface = "";
        const char* name = "";
        sd_bus_message_read(m, "ss", &interface, &name);
        ++fake.propertyReads_;
        if (std::strcmp(name, "Active") == 0)
            return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(fake.active_));
        if (std::strcmp(name, "LockedHint") == 0)
            return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(fake.lockedHint_));
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownProperty", name);
    }

    // Our ends of the delay locks handed out: a lock is held while its taker keeps its end open.
    struct Inhibitors
    {
        std::vector<int> fds;
        ~Inhibitors()
        {
            for (int fd : fds)
                close(fd);
        }
    };

    std::string address_;
    std::atomic<int> lookups_{0};
    std::atomic<int> propertyReads_{0};
    std::atomic<int> sleepStateReads_{0};
    std::atomic<int> locksWhilePreparing_{0};
    std::vector<std::string> lookupLog_;
    bool callersInScope_ = true;
    bool knowsAuto_ = true;
    Inhibitors inhibitors_;
    bool active_ = true;
    bool lockedHint_ = false;
    bool preparing_ = false;
    // Last: its thread ends before what its handlers use goes.
    PrivateBusService service_;
};
