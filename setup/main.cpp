#include "setup/PluginApi.h"
#include "setup/ui/SetupApp.h"

int main(int argc, char** argv)
{
    zyrsetup::LinkedPlugin plugin;
    return zyrsetup::ui::RunZyRSetup(argc, argv, plugin);
}
