#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Folders.h"

namespace platform {
namespace {

template <class Some> bool WholeLoop(size_t count, Some some)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = some(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteFully(int fd, const void* data, size_t count)
{
    const char* p = static_cast<const char*>(data);
    return WholeLoop(count, [&](size_t done) { return ::write(fd, p + done, count - done); });
}

bool WriteFullyAt(int fd, const void* data, size_t count, int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    return WholeLoop(count, [&](size_t done) {
        return ::pwrite(fd, p + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

bool ReadFullyAt(int fd, void* data, size_t count, int64_t offset)
{
    char* p = static_cast<char*>(data);
    return WholeLoop(count, [&](size_t done) {
        return ::pread(fd, p + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

int OpenCreating(const std::filesystem::path& path, int flags, unsigned mode)
{
    const unsigned wanted = SharedFileMode(path, mode);
    for (;;) {
        // Made here: only then is the mode ours to set.
        int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, wanted);
        if (fd >= 0) {
            ::fchmod(fd, wanted);
            return fd;
        }
        if (errno != EEXIST || (flags & O_EXCL))
            return -1;
        fd = ::open(path.c_str(), flags & ~O_CREAT);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed between the two opens: make it after all.
    }
}

} // namespace platform
