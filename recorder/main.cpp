#include <string>
#include <vector>

#include "recorder/RecorderApp.h"

int main(int argc, char** argv)
{
    return RunZyRecorder(std::vector<std::string>(argv + 1, argv + argc));
}
