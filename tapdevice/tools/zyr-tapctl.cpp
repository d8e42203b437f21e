// zyr-tapctl: one Tq4MkII query over UDP to a tap or the tap model (see TapCtl.h).
#include <string>
#include <vector>

#include "tapdevice/TapLog.h"
#include "tapdevice/tools/TapCtl.h"

int main(int argc, char** argv)
{
    StreamTapLog log(stderr);
    return Tq4MkII::RunTapControl(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr, log);
}
