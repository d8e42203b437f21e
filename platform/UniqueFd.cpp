#include "platform/UniqueFd.h"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) noexcept
{
    const int old = fd_;
    fd_ = fd;
    // Linux releases the descriptor even when close is interrupted; closing again could
    // close a number another thread has just been given.
    if (old >= 0 && old != fd)
        ::close(old);
}

int UniqueFd::close() noexcept
{
    const int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
}

std::FILE* FdOpen(UniqueFd fd, const char* mode) noexcept
{
    std::FILE* stream = fd ? ::fdopen(fd.get(), mode) : nullptr;
    if (stream)
        fd.release();
    return stream;
}

} // namespace platform
