#pragma once
// How many bytes this process (all its threads) has read so far, as the kernel counts them: a
// reader of a file that something else may have replaced shows what it read of it.
#include <fstream>
#include <string>

// -1 where the kernel keeps no such count.
inline long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = -1;
    while (io >> name >> value)
        if (name == "rchar:")
            return value;
    return -1;
}
