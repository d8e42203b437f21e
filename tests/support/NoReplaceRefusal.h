#pragma once
// Folders that refuse renameat2's no-replace flag as NFS and some FUSE mounts do (EINVAL),
// and, on request, hard links too (EPERM). The program's own renameat2 and link stand in
// front of the C library's for every call the program makes, through the real code paths.
// On request they also note, in order, every sync (with the path of the synced descriptor)
// (by inode) and every no-replace rename, so a test can see what reached the disk before a rename.
// Include this header in exactly one source file of a test program.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/BeforeKeep.h"
#include "tests/support/SyncRefusal.h"

namespace noreplace {

inline std::atomic<bool> gRefuseNoReplace{false};
inline std::atomic<bool> gRefuseLink{false};
inline std::atomic<int> gRefusals{0};

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Refusals on for the life of the object.
struct Refuse
{
    explicit Refuse(bool link = false)
    {
        gRefusals = 0;
        gRefuseNoReplace = true;
        gRefuseLink = link;
    }
    ~Refuse()
    {
        gRefuseNoReplace = false;
        gRefuseLink = false;
    }
    Refuse(const Refuse&) = delete;
    Refuse& operator=(const Refuse&) = delete;
};

// Notes "sync <inode>", "rename <from> <to>" and "link <from> <to>" while the object lives.
class Journal
{
public:
    Journal() { Active() = this; }
    ~Journal() { Active() = nullptr; }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }
    static void Note(const std::string& line)
    {
        if (Journal* j = Active()) {
            std::lock_guard<std::mutex> g(j->lock_);
            j->lines_.push_back(line);
        }
    }
    // "sync <inode>": a file made unnamed and linked later has no useful path here.
    static void NoteSync(int fd)
    {
        struct stat st;
        if (Active() && fstat(fd, &st) == 0)
            Note("sync " + std::to_string(st.st_ino));
    }

private:
    static std::atomic<Journal*>& Active()
    {
        static std::atomic<Journal*> active{nullptr};
        return active;
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

} // namespace noreplace

extern "C" int fsync(int fd)
{
    noreplace::Journal::NoteSync(fd);
    using Fn = int (*)(int);
    static Fn next = noreplace::Next<Fn>("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd)
{
    if (syncrefusal::Refused()) {
        errno = EIO;
        return -1;
    }
    noreplace::Journal::NoteSync(fd);
    using Fn = int (*)(int);
    static Fn next = noreplace::Next<Fn>("fdatasync");
    return next(fd);
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags)
{
    if (flags & RENAME_NOREPLACE) {
        noreplace::Journal::Note(std::string("rename ") + oldpath + " " + newpath);
        beforekeep::Act::Run(oldpath, newpath);
    }
    if (noreplace::gRefuseNoReplace && (flags & RENAME_NOREPLACE)) {
        ++noreplace::gRefusals;
        errno = EINVAL;
        return -1;
    }
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static Fn next = noreplace::Next<Fn>("renameat2");
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int link(const char* from, const char* to) noexcept
{
    noreplace::Journal::Note(std::string("link ") + from + " " + to);
    if (noreplace::gRefuseLink) {
        errno = EPERM;
        return -1;
    }
    using Fn = int (*)(const char*, const char*);
    static Fn next = noreplace::Next<Fn>("link");
    return next(from, to);
}
