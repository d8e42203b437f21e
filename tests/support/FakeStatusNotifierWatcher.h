#pragma once
// A stand-in for the desktop's D-Bus tray (the StatusNotifierWatcher that KDE Plasma, GNOME's
// AppIndicator extension, waybar and other panels serve) on a private bus: it owns
// org.kde.StatusNotifierWatcher, says whether a tray host is registered, and keeps every item
// a program registers with it, as a panel's watcher does. Its end (the object's destruction)
// is the panel's: the name goes with its connection.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PrivateBusService.h"

class FakeStatusNotifierWatcher
{
public:
    static constexpr const char* kName = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kPath = "/StatusNotifierWatcher";
    static constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

    struct Item
    {
        std::string service; // as the program gave it: a bus name, or an object path
        std::string sender;  // the unique name of the connection that registered it
    };

    // hostRegistered: a tray host (the panel) has registered itself with the watcher.
    FakeStatusNotifierWatcher(const std::string& address, bool hostRegistered)
        : address_(address), host_(hostRegistered),
          service_(address, kName, [this](sd_bus* bus, sd_bus_slot** slot) {
              return sd_bus_add_object_vtable(bus, slot, kPath, kName, kVtable, this);
          })
    {
    }
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    bool Serving() const { return service_.Serving(); }
    std::vector<Item> Items() const
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        return items_;
    }

    // A tray host registers with the watcher, as a panel that comes after its watcher does.
    void RegisterHost()
    {
        std::lock_guard<std::mutex> g(service_.Lock());
        host_ = true;
        sd_bus_emit_signal(service_.Bus(), kPath, kName, "StatusNotifierHostRegistered", "");
        sd_bus_emit_properties_changed(service_.Bus(), kPath, kName, "IsStatusNotifierHostRegistered",
                                       nullptr);
    }

    // The tooltip of a registered item, as the tray shows it (its title and text, a line
    // apart); nothing when the item does not answer.
    std::optional<std::string> ToolTip(const Item& item) const
    {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0)
            return std::nullopt;
        std::optional<std::string> tip;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const char *icon = "", *title = "", *text = "";
        const std::string path = item.service.front() == '/' ? item.service : "/StatusNotifierItem";
        const std::string service = item.service.front() == '/' ? item.sender : item.service;
        if (sd_bus_set_address(bus, address_.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
            sd_bus_start(bus) >= 0 &&
            sd_bus_get_property(bus, service.c_str(), path.c_str(), kItemInterface, "ToolTip", &error, &reply,
                                "(sa(iiay)ss)") >= 0 &&
            sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 &&
            sd_bus_message_read(reply, "s", &icon) >= 0 && sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
            sd_bus_message_read(reply, "ss", &title, &text) >= 0)
            tip = std::string(title) + "\n" + text;
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        return tip;
    }

private:
    // Called on the service's thread, with its lock held.
    static int OnRegisterItem(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto& watcher = *static_cast<FakeStatusNotifierWatcher*>(self);
        const char* service = "";
        int r = sd_bus_message_read(m, "s", &service);
        if (r < 0)
            return r;
        const char* sender = sd_bus_message_get_sender(m);
        watcher.items_.push_back({service, sender ? sender : ""});
        sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kName, "StatusNotifierItemRegistered", "s",
                           service);
        return sd_bus_reply_method_return(m, "");
    }
    static int OnRegisterHost(sd_bus_message* m, void* self, sd_bus_error*)
    {
        static_cast<FakeStatusNotifierWatcher*>(self)->host_ = true;
        return sd_bus_reply_method_return(m, "");
    }
    static int GetHost(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                       sd_bus_error*)
    {
        return sd_bus_message_append(reply, "b",
                                     static_cast<int>(static_cast<FakeStatusNotifierWatcher*>(self)->host_));
    }
    static int GetItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                        sd_bus_error*)
    {
        auto& watcher = *static_cast<FakeStatusNotifierWatcher*>(self);
        int r = sd_bus_message_open_container(reply, 'a', "s");
        for (const Item& item : watcher.items_)
            if (r >= 0)
                r = sd_bus_message_append(reply, "s", item.service.c_str());
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }
    static int GetVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                          sd_bus_error*)
    {
        return sd_bus_message_append(reply, "i", 0);
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegisterItem, 0),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", OnRegisterHost, 0),
        SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", GetItems, 0, 0),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", GetHost, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_PROPERTY("ProtocolVersion", "i", GetVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
        SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
        SD_BUS_VTABLE_END};

    const std::string address_;
    bool host_ = false;
    std::vector<Item> items_;
    PrivateBusService service_;
};
