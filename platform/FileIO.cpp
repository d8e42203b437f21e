/*
 * Loops POSIX reads and writes until the whole count is moved, reads a capped amount from a path
 * only when it is a regular file, and opens files so that those it creates get an exact mode.
 */
#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace platform {
namespace {

// Calls some(done) with the bytes moved so far until count is reached. EINTR retries, and a zero
// transfer counts as failure with errno EIO. A count of 0 succeeds without any call.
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

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, size_t limit, uid_t* owner)
{
    // O_NOFOLLOW refuses a symbolic link as the last component and O_NONBLOCK keeps a FIFO from
    // blocking the open; fstat then rejects anything that is not a regular file.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st = {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (owner)
        *owner = st.st_uid;
    std::string text;
    char chunk[4096];
    while (text.size() < limit) {
        // Each read asks for no more than what remains of limit, so a longer file is cut at
        // exactly limit bytes, and a limit of 0 gives an empty string.
        const ssize_t n = ::read(fd.get(), chunk, std::min(sizeof chunk, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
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
        // A caller that passed O_EXCL gets the EEXIST failure. Otherwise the existing file is
        // opened without O_CREAT and keeps its own mode.
        if (errno != EEXIST || (flags & O_EXCL))
            return -1;
        fd = ::open(path.c_str(), flags & ~O_CREAT);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed between the two opens: make it after all.
    }
}

} // namespace platform
