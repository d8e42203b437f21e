#pragma once
// The programs' icons, drawn at run time so that no image files need shipping: tray
// states and the glyphs of the windows' buttons.
#include <QIcon>

namespace zyr::ui {

enum class Glyph {
    Tray,       // the program in the tray
    TrayRecord, // second image of the recording blink
    TrayError,  // device or network in error
    TrayBusy,   // busy animation; frame 0 to 3
    Record,
    Pause,
    Stop,
    Snapshot,
    Monitor,
    MonitorOff,
    Save,
    Erase,
    Important,
    NotImportant,
    Folder,
    Clear
};

QIcon DrawIcon(Glyph glyph, int frame = 0);
// A darker copy of an icon, shown while the mouse is not over its button.
QIcon Darkened(const QIcon& icon);

} // namespace zyr::ui
