#pragma once
// A stand-in for the desktop's notification server (what GNOME's shell or KDE's plasmashell
// serve) on a private bus: it owns org.freedesktop.Notifications and keeps every notice it is
// sent, answering each with an id of its own, as a server does.
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeNotificationServer
{
public:
    static constexpr const char* kName = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    struct Notice
    {
        std::string application;
        uint32_t replaces = 0;
        std::string summary;
        std::string body;
        int urgency = -1; // from the hints; -1 when none was given
        int32_t timeoutMs = 0;
        uint32_t id = 0; // the id it was given
    };

    explicit FakeNotificationServer(const std::string& address)
    {
        if (sd_bus_new(&bus_) < 0)
            return;
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0 || sd_bus_add_object(bus_, &slot_, kPath, &OnCall, this) < 0 ||
            sd_bus_request_name(bus_, kName, 0) < 0)
            return;
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeNotificationServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool Serving() const { return thread_.joinable(); }
    std::vector<Notice> Notices() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return notices_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            short events = 0;
            int fd = -1;
            {
                std::lock_guard<std::mutex> g(lock_);
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                fd = sd_bus_get_fd(bus_);
                events = static_cast<short>(sd_bus_get_events(bus_));
            }
            pollfd p{fd, events, 0};
            poll(&p, 1, 20);
        }
    }

    // Called with the lock held (from Serve's processing).
    static int OnCall(sd_bus_message* m, void* self, sd_bus_error* error)
    {
        auto& server = *static_cast<FakeNotificationServer*>(self);
        if (sd_bus_message_is_method_call(m, kName, "GetCapabilities"))
            return sd_bus_reply_method_return(m, "as", 1, "body");
        if (!sd_bus_message_is_method_call(m, kName, "Notify"))
            return 0;
        Notice n;
        const char *application = "", *icon = "", *summary = "", *body = "";
        if (sd_bus_message_read(m, "susss", &application, &n.replaces, &icon, &summary, &body) < 0 ||
            sd_bus_message_skip(m, "as") < 0 || !ReadHints(m, n) ||
            sd_bus_message_read(m, "i", &n.timeoutMs) < 0)
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "bad Notify");
        n.application = application;
        n.summary = summary;
        n.body = body;
        n.id = n.replaces ? n.replaces : static_cast<uint32_t>(server.notices_.size() + 1);
        server.notices_.push_back(n);
        return sd_bus_reply_method_return(m, "u", n.id);
    }

    static bool ReadHints(sd_bus_message* m, Notice& n)
    {
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
            return false;
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = "";
            if (sd_bus_message_read(m, "s", &key) < 0)
                return false;
            uint8_t urgency = 0;
            if (std::strcmp(key, "urgency") == 0 && sd_bus_message_read(m, "v", "y", &urgency) >= 0)
                n.urgency = urgency;
            else if (sd_bus_message_skip(m, "v") < 0)
                return false;
            if (sd_bus_message_exit_container(m) < 0)
                return false;
        }
        return sd_bus_message_exit_container(m) >= 0;
    }

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    mutable std::mutex lock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<Notice> notices_;
};
