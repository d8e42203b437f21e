#include "config/ui/EditorApp.h"
#include "platform/SignalWatcher.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the quit signals to the watcher.
    platform::HoldQuitSignals();
    return zyrconfig::ui::RunZyRConfig(argc, argv);
}
