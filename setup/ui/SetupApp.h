#pragma once
// The whole run of ZyRSetup: one instance per user (a second start brings the first to
// the front and ends with exit code 2), the recorder stopped before the wizard shows, the
// wizard, and its exit code (2 when the plug-in's settings could not be written). A quit
// signal (the desktop session ending) ends it as its Cancel does.
#include "setup/PluginApi.h"

namespace zyrsetup::ui {

int RunZyRSetup(int argc, char** argv, PluginApi& plugin);

} // namespace zyrsetup::ui
