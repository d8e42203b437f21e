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

} // namespace platform
