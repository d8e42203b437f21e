// Test tool: prints the CRC-16/X.25 check value of the firmware transfer over the bytes read
// from standard input, as four hexadecimal digits.
#include <cstdio>
#include <vector>

#include "common/HexDump.h"

int main()
{
    std::vector<unsigned char> image;
    unsigned char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        image.insert(image.end(), chunk, chunk + n);
    std::printf("%04x\n", CRC16X25(image.data(), static_cast<int>(image.size())));
    return 0;
}
