#pragma once
// Another user of the machine on the system bus (OtherUser.h: nobody when the test runs as
// root) who forges the login manager's signals: each as a broadcast and as a copy addressed
// to every other connection on the bus, as a system bus's default policy lets any user do.
// Send returns once the bus has passed on all of them.
#include <systemd/sd-bus.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/OtherUser.h"

namespace busstranger {

struct ForgedSignal
{
    std::string path;
    std::string interface;
    std::string member;
    std::function<int(sd_bus_message*)> append = [](sd_bus_message*) { return 0; }; // the arguments
};

inline ForgedSignal PrepareForSleep(bool sleeping)
{
    return {
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        [sleeping](sd_bus_message* m) { return sd_bus_message_append(m, "b", static_cast<int>(sleeping)); }};
}

// A session's property announced with its value.
inline ForgedSignal SessionProperty(const std::string& session, const char* name, bool value)
{
    return {session, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            [name, value](sd_bus_message* m) {
                return sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.login1.Session", 1, name, "b",
                                             static_cast<int>(value), 0);
            }};
}

namespace detail {

inline bool Emit(sd_bus* bus, const ForgedSignal& s, const char* destination)
{
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus, &m, s.path.c_str(), s.interface.c_str(), s.member.c_str());
    if (r >= 0 && destination)
        r = sd_bus_message_set_destination(m, destination);
    if (r >= 0)
        r = s.append(m);
    if (r >= 0)
        r = sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
    return r >= 0;
}

// 0 when every signal went out to everyone, else where it stopped.
inline int Forge(const std::string& address, const std::vector<ForgedSignal>& signals)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return 1;
    char** names = nullptr;
    const char* self = nullptr;
    if (sd_bus_list_names(bus, &names, nullptr) < 0 || sd_bus_get_unique_name(bus, &self) < 0)
        return 2;
    int code = 0;
    for (const ForgedSignal& s : signals) {
        code = Emit(bus, s, nullptr) ? code : 3;
        for (char** n = names; *n; ++n)
            if (**n == ':' && std::strcmp(*n, self) != 0)
                code = Emit(bus, s, *n) ? code : 3;
    }
    // The bus handles one connection's messages in order: its answer comes after it has
    // passed on every signal before.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetId", &error, nullptr, "") < 0)
        code = 4;
    sd_bus_error_free(&error);
    for (char** n = names; *n; ++n)
        free(*n);
    free(names);
    sd_bus_flush_close_unref(bus);
    return code;
}

} // namespace detail

// 0 when all went out; otheruser::kCannotSwitch when the other user could not be taken.
inline int Send(const std::string& address, const std::vector<ForgedSignal>& signals)
{
    return otheruser::Run([&] { return detail::Forge(address, signals); });
}

} // namespace busstranger
