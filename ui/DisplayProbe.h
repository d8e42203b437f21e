#pragma once
// Whether Qt can use the display the environment names, asked before Qt is: Qt ends the
// process (abort) when the display it is given does not answer, as a stale ssh -X display,
// or tmux's after a logout, does not, and when it has no platform plug-in for it (a Wayland
// desktop where Qt's Wayland plug-in is not installed).
#include <string>

namespace zyr::ui {

enum class DisplayState {
    None,        // no display named (or Qt's offscreen or minimal platform): no windows
    Usable,      // Qt can show windows
    Unreachable, // a display is named and Qt cannot use it: `why` says which and why
};

// Where both an X and a Wayland display are named and Qt can use only one, or Qt is asked for
// one it cannot use (QT_QPA_PLATFORM) and can use the other, Qt is pointed at the one it can
// use (QT_QPA_PLATFORM), so that it does not stop at the other.
DisplayState ProbeDisplay(std::string* why = nullptr);

} // namespace zyr::ui

namespace zyr::ui {

// For a program that has nothing to do without its windows: true when Qt can show them (or
// runs on a platform of its own, such as offscreen); otherwise says why on standard error
// and returns false, and the program ends.
bool RequireDisplay(const char* program);

} // namespace zyr::ui
