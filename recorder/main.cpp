/*
 * Passes the command-line arguments, without the program name, to RunZyRecorder, with the Qt front
 * end when windows are built.
 */
#include <string>
#include <vector>

#include "recorder/RecorderApp.h"
#ifdef ZYR_WITH_WINDOWS
#include "recorder/ui/QtFrontEnd.h"
#endif

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
#ifdef ZYR_WITH_WINDOWS
    QtFrontEnd windows(argc, argv);
    return RunZyRecorder(args, &windows);
#else
    return RunZyRecorder(args);
#endif
}
