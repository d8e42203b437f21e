#pragma once
// Folders that refuse renameat2's no-replace flag as NFS and some FUSE mounts do (EINVAL),
// and, on request, hard links too (EPERM). The program's own renameat2 and link stand in
// front of the C library's for every call the program makes, through the real code paths.
// On request they also note, in order, every sync (with the path of the synced descriptor)
// and every no-replace rename, so a test can see what reached the disk before a rename.
// Include this header in exactly one source file of a test program.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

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

// Notes "sync <path>" and "rename <from> <to>" while the object lives.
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
    static void NoteSync(int fd)
    {
        if (!Active())
            return;
        char target[4096];
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(self.c_str(), target, sizeof target - 1);
        Note("sync " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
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
    noreplace::Journal::NoteSync(fd);
    using Fn = int (*)(int);
    static Fn next = noreplace::Next<Fn>("fdatasync");
    return next(fd);
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags)
{
    if (flags & RENAME_NOREPLACE)
        noreplace::Journal::Note(std::string("rename ") + oldpath + " " + newpath);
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
