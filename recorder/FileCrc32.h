#pragma once
// CRC-32 (IEEE 802.3, reflected 0xEDB88320) of a whole file, read with pread in chunks.
// Never mapped: a file that shrinks under a mapping kills the reader with SIGBUS.
#include <cstddef>
#include <cstdint>
#include <string>

struct FileCrcResult
{
    int error = 0; // 0, or the Windows error code of the failure
    uint32_t crc = 0;
};

// The CRC of the file at the path (an empty file gives 0).
FileCrcResult FileCrc32(const std::string& path);
// The same over an open descriptor, from offset 0 to its current end.
FileCrcResult FileCrc32(int fd);
// Continues a running CRC (start with 0xFFFFFFFF, finish with ~crc).
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size);
