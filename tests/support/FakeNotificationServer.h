#pragma once
// A stand-in for the desktop's notification server (what GNOME's shell or KDE's plasmashell
// serve) on a private bus: it owns org.freedesktop.Notifications and keeps every notice it is
// sent, answering each with an id of its own, as a server does.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/PrivateBusService.h"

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
        : service_(address, kName, [this](sd_bus* bus, sd_bus_slot** slot) {
              return sd_bus_add_object(bus, slot, kPath, &OnCall, this);
          })
    {
    }
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool Serving() const { return service_.Serving(); }
    std::vector<Notice> Notices() const
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        return notices_;
    }

private:
    // Called on the service's thread, with its lock held.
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

    std::vector<Notice> notices_;
    PrivateBusService service_;
};
