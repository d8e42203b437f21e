#include "ui/DisplayProbe.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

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

// The folders Qt looks in for its platform plug-ins, in its order: a folder of the
// environment's first, then "platforms" below each of its plug-in folders.
QStringList PlatformPluginFolders()
{
    QStringList folders;
    const std::string own = Env("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own.empty())
        folders << QString::fromStdString(own);
    for (const QString& folder : QCoreApplication::libraryPaths())
        folders << folder + "/platforms";
    return folders;
}

// Empty when a platform plug-in of Qt's answers to the name and loads (its libraries are
// there). Qt ends the process when the plug-in it picks is missing, as where the Wayland one
// was never installed.
std::string PluginProblem(const std::string& platform)
{
    const QString name = QString::fromStdString(platform);
    std::string failed;
    for (const QString& folder : PlatformPluginFolders()) {
        for (const QString& file : QDir(folder).entryList({"*.so"}, QDir::Files)) {
            QPluginLoader loader(folder + "/" + file);
            const QJsonArray keys = loader.metaData().value("MetaData").toObject().value("Keys").toArray();
            bool named = false;
            for (const auto& key : keys)
                named = named || key.toString().compare(name, Qt::CaseInsensitive) == 0;
            if (!named)
                continue;
            if (loader.load())
                return {};
            failed = loader.errorString().toStdString();
        }
    }
    if (!failed.empty())
        return "Qt's " + platform + " platform plug-in does not load: " + failed;
    return "Qt has no " + platform + " platform plug-in";
}

// The platform Qt is asked for (QT_QPA_PLATFORM: a list, each name with options after a
// colon): its first name.
std::string FirstPlatform(const std::string& platforms)
{
    return platforms.substr(0, platforms.find_first_of(";:"));
}

struct Display
{
    std::string platform; // Qt's name for it
    std::string name;     // as the environment names it; empty when it names none
    std::string problem;  // empty when Qt can use it
    bool Usable() const { return !name.empty() && problem.empty(); }
};

void Judge(Display& display, bool x)
{
    if (display.name.empty())
        return;
    display.problem = x ? XProblem(display.name) : WaylandProblem(display.name);
    if (display.problem.empty()) {
        const std::string plugin = PluginProblem(display.platform);
        if (!plugin.empty())
            display.problem = std::string(x ? "the X display " : "the Wayland display ") + display.name +
                              " cannot be used (" + plugin + ")";
    }
}

} // namespace

DisplayState ProbeDisplay(std::string* why)
{
    const std::string platform = Env("QT_QPA_PLATFORM");
    if (platform.rfind("offscreen", 0) == 0 || platform.rfind("minimal", 0) == 0)
        return DisplayState::None;
    const std::string first = FirstPlatform(platform);
    const bool askedX = first.rfind("xcb", 0) == 0;
    const bool askedWayland = first.rfind("wayland", 0) == 0;
    if (!platform.empty() && !askedX && !askedWayland)
        return DisplayState::Usable; // a platform of the user's choosing: Qt's to judge
    Display x{askedX ? first : "xcb", Env("DISPLAY"), {}};
    Display wayland{askedWayland ? first : "wayland", Env("WAYLAND_DISPLAY"), {}};
    if (x.name.empty() && wayland.name.empty()) {
        if (platform.empty())
            return DisplayState::None;
        if (why)
            *why = "QT_QPA_PLATFORM asks for " + first + ", and neither DISPLAY nor WAYLAND_DISPLAY is set";
        return DisplayState::Unreachable;
    }
    Judge(x, true);
    Judge(wayland, false);
    // The display asked for is used where Qt can use it; otherwise Qt is pointed at the one it
    // can use (the other display named beside it), so that it does not stop at the first.
    const Display* asked = askedX ? &x : askedWayland ? &wayland : nullptr;
    if (asked && asked->Usable())
        return DisplayState::Usable;
    if (x.Usable() != wayland.Usable()) {
        if (asked || (!x.name.empty() && !wayland.name.empty()))
            setenv("QT_QPA_PLATFORM", x.Usable() ? "xcb" : "wayland", 1);
        return DisplayState::Usable;
    }
    if (x.Usable())
        return DisplayState::Usable;
    if (why)
        *why = x.problem.empty() ? wayland.problem
                                 : (wayland.problem.empty() ? x.problem : x.problem + "; " + wayland.problem);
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
            return true; // offscreen or minimal: Qt's own
        why = "no display is named (DISPLAY and WAYLAND_DISPLAY are not set)";
        break;
    case DisplayState::Unreachable:
        break;
    }
    std::fprintf(stderr, "%s: %s; it needs a display to show its windows.\n", program, why.c_str());
    return false;
}

} // namespace zyr::ui
