// A classic capture file from untrusted bytes through the plug-in's own reader: open it and
// read every record. Each record must lie inside the bytes read, be no longer than the
// file's snapshot length, and the reader must stop (end or error) within the file.
// The reader reads by path, so each input is written to one memory file that is opened
// again by its /proc name: no disk, no file per input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "capture/sip/pcap_file_reader.h"

namespace {

struct MemoryFile
{
    int fd = memfd_create("zyr-fuzz-capture", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};

bool Write(const MemoryFile& file, const uint8_t* data, size_t size)
{
    if (file.fd < 0 || ftruncate(file.fd, 0) != 0)
        return false;
    return size == 0 || pwrite(file.fd, data, size, 0) == static_cast<ssize_t>(size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const MemoryFile file;
    static qvn::net::pcap_file_reader reader; // kept, as a replay keeps its buffer
    if (!Write(file, data, size))
        return 0;
    if (!reader.open(file.path))
        return 0;
    pcap_pkthdr header{};
    const uint8_t* bytes = nullptr;
    size_t records = 0;
    uint32_t sum = 0;
    int got;
    while ((got = reader.next(header, bytes)) == 1) {
        if (header.caplen > reader.snapshot() || ++records > size / 16)
            std::abort();
        for (uint32_t i = 0; i < header.caplen; ++i)
            sum += bytes[i]; // every byte handed out must be readable
    }
    if (got < 0 && reader.error().empty())
        std::abort();
    reader.close();
    return static_cast<int>(sum & 0);
}
