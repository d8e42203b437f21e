#pragma once
// Installs by root make and remove the system group zyr, which is the machine's, not a tree's:
// the tests of every checkout and account that install take turns on it. The turn is a lock on
// the folder that holds the group file: every account can open it, no account can replace or
// remove it, and taking it leaves no file behind (a lock file in /tmp did: and where
// fs.protected_regular is set, nobody else, root included, could open one another account had
// made, so the installs went on without a turn).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class GroupTurn
{
public:
    static constexpr const char* kLocked = "/etc";

    GroupTurn() = default;
    GroupTurn(const GroupTurn&) = delete;
    GroupTurn& operator=(const GroupTurn&) = delete;
    ~GroupTurn() { Give(); }

    // Waits for the turn. False, with errno saying why, when it cannot be had: a caller that
    // needs the turn stops then rather than going on without it.
    bool Take()
    {
        if (fd_ >= 0)
            return true;
        fd_ = ::open(kLocked, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        int taken;
        while ((taken = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (taken != 0) {
            const int why = errno;
            Give();
            errno = why;
            return false;
        }
        return true;
    }

    // Takes the turn only when no one holds it; false at once otherwise.
    bool TryTake()
    {
        if (fd_ >= 0)
            return true;
        fd_ = ::open(kLocked, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return true;
        Give();
        return false;
    }

    void Give()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};
