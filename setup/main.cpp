#include "platform/SignalWatcher.h"
#include "setup/PluginApi.h"
#include "setup/ui/SetupApp.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the quit signals to the watcher.
    platform::HoldQuitSignals();
    zyrsetup::LinkedPlugin plugin;
    return zyrsetup::ui::RunZyRSetup(argc, argv, plugin);
}
