#pragma once
// Reads a firmware image in Intel HEX form. Data records are placed at their absolute
// addresses (extended linear address records move the base); gaps between records are
// filled with 0xFF, the value of erased flash. The load address is the lowest data address,
// the start address that of the start-linear-address record.
#include <cstdint>
#include <cstdio>
#include <vector>

struct FirmwareImage
{
    std::vector<uint8_t> bytes;
    uint32_t loadAddress = 0;
    uint32_t startAddress = 0;
};

// False (image emptied, addresses 0) for a missing file, a bad record, an image without data
// or one larger than maxSize.
bool IntelHexRead(FILE* file, FirmwareImage& image, uint32_t maxSize = 4 * 1024 * 1024);
