/*
 * Forks a child that opens the path, tries for an exclusive lock of the chosen kind without
 * waiting, and reports the outcome through one pipe. The parent keeps the write end of a second
 * pipe; closing it lets the child's read see end of file, exit and drop the lock. The constructor
 * blocks until that report arrives.
 */
#pragma once
// Another process holding a file under an exclusive lock (the OFD lock our programs take, or a
// POSIX record lock or flock as other programs do) until Release or the end of the scope; the
// lock goes with it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/ChildReaper.h"

class LockingProcess
{
public:
    enum Kind { kOfd, kPosix, kFlock };
    // The bool form picks only between OFD and flock; a POSIX record lock needs the Kind form.
    explicit LockingProcess(const std::string& path, bool ofd = true)
        : LockingProcess(path, ofd ? kOfd : kFlock)
    {
    }
    LockingProcess(const std::string& path, Kind kind)
    {
        int ready[2], release[2];
        // If a pipe fails, no child is forked, Locked stays false and Release does nothing.
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            // LOCK_NB and F_SETLK fail at once when another holder has the file, so the child
            // reports 'n' rather than waiting. The zeroed struct, with start and length 0, covers
            // the whole file.
            const bool locked = fd >= 0 && (kind == kFlock   ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                            : kind == kPosix ? fcntl(fd, F_SETLK, &fl) == 0
                                                             : fcntl(fd, F_OFD_SETLK, &fl) == 0);
            const char c = locked ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1)
                _exit(1);
            char drop;
            // Blocks until the parent closes its end, keeping the lock held until _exit.
            while (read(release[0], &drop, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        children_.Add(pid_);
        char c = 0;
        // A child that exits before writing gives a zero-byte read, which counts as not locked.
        locked_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~LockingProcess() { Release(); }
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

    bool Locked() const { return locked_; }
    void Release()
    {
        if (release_ < 0)
            return;
        close(release_);
        release_ = -1;
        // Reaping the child here means the lock is already gone when Release returns.
        waitpid(pid_, nullptr, 0);
    }

private:
    ChildReaper children_;
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};
