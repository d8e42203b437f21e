#pragma once
// Whether the X display Qt runs on has a system tray now (the screen's _NET_SYSTEM_TRAY_S<n>
// selection has an owner, as a panel's notification area takes it), asked without Qt's tray
// icon: Qt decides at its first tray icon, once per process, which kind of tray it uses.
// False where Qt runs on no X display (Wayland, offscreen).
namespace zyr::ui {

bool XTrayThere();

} // namespace zyr::ui
