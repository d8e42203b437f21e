/*
 * Wraps one non-blocking inotify descriptor: AddWatch registers folders on it, and ReadEvents
 * drains the queued records into InotifyEvent values until the kernel has none left.
 */
#include "platform/Inotify.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

const uint32_t Inotify::kFolderChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                         IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

Inotify::Inotify() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

Inotify::~Inotify()
{
    if (fd_ >= 0)
        close(fd_);
}

Inotify::Inotify(Inotify&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

Inotify& Inotify::operator=(Inotify&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int Inotify::AddWatch(const std::string& folder, uint32_t mask, int* error)
{
    // IN_ONLYDIR makes a non-folder fail and IN_DONT_FOLLOW refuses a symbolic link; with no
    // instance the error reported is EBADF.
    int wd = fd_ < 0 ? -1 : inotify_add_watch(fd_, folder.c_str(), mask | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0 && error)
        *error = fd_ < 0 ? EBADF : errno;
    return wd;
}

void Inotify::RemoveWatch(int wd)
{
    if (fd_ >= 0 && wd >= 0)
        inotify_rm_watch(fd_, wd);
}

bool Inotify::ReadEvents(std::vector<InotifyEvent>& out)
{
    if (fd_ < 0)
        return false;
    bool any = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The descriptor is non-blocking, so an empty queue ends the loop with EAGAIN rather than
        // waiting.
        if (n <= 0)
            return any;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event head;
            // Records are packed with variable-length names, so each header is copied out rather
            // than read in place.
            std::memcpy(&head, buffer + at, sizeof head);
            InotifyEvent e;
            e.wd = head.wd;
            e.mask = head.mask;
            e.overflow = (head.mask & IN_Q_OVERFLOW) != 0;
            e.isFolder = (head.mask & IN_ISDIR) != 0;
            e.ignored = (head.mask & IN_IGNORED) != 0;
            if (head.len > 0)
                e.name.assign(buffer + at + sizeof head, strnlen(buffer + at + sizeof head, head.len));
            out.push_back(std::move(e));
            any = true;
            // The next record starts after this header and its padded name.
            at += static_cast<ssize_t>(sizeof head + head.len);
        }
    }
}

} // namespace platform
