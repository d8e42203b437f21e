/*
 * Computes the standard reflected CRC-32 of a file. A 256-entry table built at compile time drives
 * Crc32Update byte by byte. FileCrc32 feeds it the file in 1 MiB pread chunks, up to the size
 * fstat gave at the start, then inverts the result. An empty file skips the loop and gives
 * ~0xFFFFFFFF, which is 0.
 */
#include "recorder/FileCrc32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/UniqueFd.h"
#include "recorder/RecordingFile.h"

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr int kErrorBadLength = 24;
constexpr int kErrorCrc = 23;

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

} // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
    return crc;
}

FileCrcResult FileCrc32(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return {kErrorBadLength, 0};
    uint32_t crc = 0xFFFFFFFF;
    std::vector<uint8_t> buffer(kChunk);
    const off_t size = st.st_size;
    off_t done = 0;
    // Reads up to the size fstat gave; bytes appended meanwhile are left out of the CRC.
    while (done < size) {
        ssize_t n = pread(fd, buffer.data(), buffer.size(), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {kErrorCrc, 0}; // unreadable, or shrank while read
        crc = Crc32Update(crc, buffer.data(), static_cast<size_t>(n));
        done += n;
    }
    return {0, ~crc};
}

FileCrcResult FileCrc32(const std::string& path)
{
    const platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return {WindowsFileError(errno), 0};
    // Only a read-ahead hint; its result is ignored.
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return FileCrc32(fd.get());
}
