#include "setup/ui/SetupApp.h"

int main(int argc, char** argv)
{
    return zyrsetup::ui::RunZyRSetup(argc, argv);
}
