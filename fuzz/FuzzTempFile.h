#pragma once
// The recording loaders read files, not buffers: each input is written to one temporary
// file that the target opens by name. The file lives in memory (/dev/shm) unless TMPDIR
// names another folder: on a disk every save's sync costs milliseconds, a hundred times
// the parse itself.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

// Made on first use and removed with its folder when the program ends.
struct FuzzFolder
{
    std::string folder, file;
    FuzzFolder()
    {
        const char* dir = std::getenv("TMPDIR");
        std::string base = dir && *dir ? dir : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/zyr-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()))
            folder = tmpl;
        file = (folder.empty() ? std::string("/tmp") : folder) + "/input.zyr";
    }
    ~FuzzFolder()
    {
        if (folder.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

inline const std::string& FuzzFilePath()
{
    static const FuzzFolder folder;
    return folder.file;
}

inline bool WriteFuzzFile(const uint8_t* data, size_t size)
{
    int fd = ::open(FuzzFilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}
