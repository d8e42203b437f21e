#include "config/ui/EditorApp.h"

int main(int argc, char** argv)
{
    return zyrconfig::ui::RunZyRConfig(argc, argv);
}
