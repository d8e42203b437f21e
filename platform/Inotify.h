#pragma once
// One inotify instance owned by a move-only object: the Linux form of the folder change
// notifications. A watch covers one folder (not its subtree); events arrive on Fd(), which
// a thread polls beside its other waits, and ReadEvents drains them without blocking.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct InotifyEvent
{
    int wd = -1;       // -1 with overflow set: the kernel's queue overflowed, events were lost
    uint32_t mask = 0; // IN_* bits as the kernel reports them
    std::string name;  // the entry's name inside the watched folder; empty for the folder itself
    bool overflow = false;
    bool isFolder = false;
    bool ignored = false; // the watch is gone (folder deleted, or the watch removed)
};

class Inotify
{
public:
    // The changes the catalogue needs: names created, deleted and moved, contents written,
    // times changed, and the folder itself deleted or moved. Not the closing of a file
    // opened for writing: reading a recording opens it so, and must not look like a change.
    static const uint32_t kFolderChanges;

    Inotify();
    ~Inotify();
    Inotify(Inotify&& other) noexcept;
    Inotify& operator=(Inotify&& other) noexcept;
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    // Watches one folder without following a symbolic link to it. Returns the watch id, or
    // -1 with *error set to errno (ENOSPC: the user's watch limit is reached). Watching a
    // folder twice returns the same id.
    int AddWatch(const std::string& folder, uint32_t mask, int* error = nullptr);
    void RemoveWatch(int wd);
    // Appends every event waiting now; false when nothing was waiting.
    bool ReadEvents(std::vector<InotifyEvent>& out);

private:
    int fd_ = -1;
};

} // namespace platform
