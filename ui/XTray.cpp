/*
 * Tells whether the default X screen's system tray selection has an owner, asked over Qt's own xcb
 * connection. TrayAtom interns _NET_SYSTEM_TRAY_S<n> for the screen named in DISPLAY; XTrayThere
 * asks the server who owns it. Replies are malloc'd by xcb and freed through unique_ptr.
 */
#include "ui/XTray.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string>

namespace zyr::ui {

namespace {

xcb_atom_t TrayAtom(xcb_connection_t* connection)
{
    // The display's default screen, where Qt's icon goes.
    char* host = nullptr;
    int display = 0, screen = 0;
    const char* name = std::getenv("DISPLAY");
    // An unset or unparsable DISPLAY means screen 0; ":1.2" gives screen 2, hence
    // _NET_SYSTEM_TRAY_S2.
    if (!name || !xcb_parse_display(name, &host, &display, &screen))
        screen = 0;
    std::free(host);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(selection.size()), selection.c_str()),
            nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

} // namespace

bool XTrayThere()
{
    // No application, or Qt on a platform other than X, leaves no connection, so the answer is
    // false.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection))
        return false;
    const xcb_atom_t atom = TrayAtom(connection);
    if (atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr),
        &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

} // namespace zyr::ui
