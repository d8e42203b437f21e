#pragma once
// The recording loaders read files, not buffers: each input is written to one temporary
// file (in TMPDIR) that the target opens by name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

inline const std::string& FuzzFilePath()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/zyr-fuzz-XXXXXX";
        char* made = mkdtemp(tmpl.data());
        return std::string(made ? made : "/tmp") + "/input.zyr";
    }();
    return path;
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
