#include "ui/DisplayProbe.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/UnixSocket.h"

namespace zyr::ui {

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

const char* XcbError(int code)
{
    switch (code) {
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "the name is no display";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "it has no such screen";
    default:
        return "no X server answers there, or it refuses this user";
    }
}

// Empty when the X display answers.
std::string XProblem(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const int code = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return code == 0 ? std::string()
                     : "the X display " + display + " cannot be reached (" + XcbError(code) + ")";
}

// Empty when the Wayland display's socket answers.
std::string WaylandProblem(const std::string& display)
{
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    const std::string path = display.front() == '/' ? display : runtime + "/" + display;
    if (display.front() != '/' && runtime.empty())
        return "the Wayland display " + display + " cannot be reached (XDG_RUNTIME_DIR is not set)";
    int error = 0;
    if (platform::UnixSocket::Connect(path, &error).Valid())
        return {};
    return "the Wayland display " + display + " cannot be reached (" + path + ": " + std::strerror(error) +
           ")";
}

} // namespace

DisplayState ProbeDisplay(std::string* why)
{
    const std::string platform = Env("QT_QPA_PLATFORM");
    if (platform.rfind("offscreen", 0) == 0 || platform.rfind("minimal", 0) == 0)
        return DisplayState::None;
    const bool askX = platform.empty() || platform.rfind("xcb", 0) == 0;
    const bool askWayland = platform.empty() || platform.rfind("wayland", 0) == 0;
    if (!askX && !askWayland)
        return DisplayState::Usable; // a platform of the user's choosing: Qt's to judge
    const std::string x = askX ? Env("DISPLAY") : "";
    const std::string wayland = askWayland ? Env("WAYLAND_DISPLAY") : "";
    if (x.empty() && wayland.empty())
        return DisplayState::None;
    const std::string xProblem = x.empty() ? "" : XProblem(x);
    const std::string waylandProblem = wayland.empty() ? "" : WaylandProblem(wayland);
    const bool xUsable = !x.empty() && xProblem.empty();
    const bool waylandUsable = !wayland.empty() && waylandProblem.empty();
    if (platform.empty() && xUsable != waylandUsable && !x.empty() && !wayland.empty())
        setenv("QT_QPA_PLATFORM", xUsable ? "xcb" : "wayland", 1);
    if (xUsable || waylandUsable)
        return DisplayState::Usable;
    if (why)
        *why = xProblem.empty() ? waylandProblem
                                : (waylandProblem.empty() ? xProblem : xProblem + "; " + waylandProblem);
    return DisplayState::Unreachable;
}

} // namespace zyr::ui

namespace zyr::ui {

bool RequireDisplay(const char* program)
{
    std::string why;
    switch (ProbeDisplay(&why)) {
    case DisplayState::Usable:
        return true;
    case DisplayState::None:
        if (!Env("QT_QPA_PLATFORM").empty())
            return true;
        why = "no display is named (DISPLAY and WAYLAND_DISPLAY are not set)";
        break;
    case DisplayState::Unreachable:
        break;
    }
    std::fprintf(stderr, "%s: %s; it needs a display to show its windows.\n", program, why.c_str());
    return false;
}

} // namespace zyr::ui
