/*
 * A FolderWatchInfo joins its watcher's roots_ when made and leaves when destroyed. Watch walks
 * the root's tree and takes one reference-counted watch per folder from the FolderWatcher, which
 * keeps one Watch record per descriptor shared by all roots. Collect reads pending events, and
 * Apply turns each into folder names. Apply also watches subfolders created or moved in, under
 * every root that covers the parent, and drops descriptors the kernel ignored or whose folder
 * moved. Dropped removes a descriptor from the map and from every root, so no root releases it
 * later.
 */
#include "player/FolderWatchInfo.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "player/DirScanner.h"

namespace {

void AddUnique(std::vector<std::string>& list, const std::string& folder)
{
    // Linear search keeps first-seen order with each folder once, at a cost that grows with the
    // list.
    if (std::find(list.begin(), list.end(), folder) == list.end())
        list.push_back(folder);
}

} // namespace

FolderWatchInfo::FolderWatchInfo(FolderWatcher& watcher, const std::string& folder)
    : watcher_(watcher), folder_(QVSysUtils::StripTrailingBackslash(folder))
{
    watcher_.roots_.insert(this);
}

FolderWatchInfo::~FolderWatchInfo()
{
    for (int wd : watches_)
        watcher_.Release(wd);
    watcher_.roots_.erase(this);
}

size_t FolderWatchInfo::Watch()
{
    AddTree(folder_, nullptr);
    return watches_.size();
}

void FolderWatchInfo::AddTree(const std::string& folder, std::vector<std::string>* added)
{
    // inotify hands back the existing descriptor when a folder's inode is already watched, for
    // example by an overlapping root or a path reached twice. The insert below detects that case.
    int wd = watcher_.Acquire(folder);
    if (wd < 0) {
        // An unwatched folder's subfolders are still walked, so deeper folders can still get
        // watches.
        ++unwatched_;
    } else if (!watches_.insert(wd).second) {
        watcher_.Release(wd); // already ours: keep one reference per root
        return;
    }
    // The folder is named even when its watch failed, so its contents are still reported for
    // rescanning.
    if (added)
        AddUnique(*added, folder);
    // Each subfolder adds its own subtree in turn; a walk of depth 1 lists the direct ones.
    struct Children : DirScanner::Reader
    {
        Children(const std::string& f, FolderWatchInfo& i, std::vector<std::string>* a)
            : Reader(f, DirScanner::kNoFiles, 1), info(i), added(a)
        {
        }
        bool Folder(const std::string& parent, const FileListing& sub) override
        {
            info.AddTree(JoinPath(parent, sub.name), added);
            return true;
        }
        FolderWatchInfo& info;
        std::vector<std::string>* added;
    } children(folder, *this, added);
    // Recursion through Folder follows the tree's depth, one AddTree per subfolder.
    DirScanner().Scan(children);
}

FolderWatcher::FolderWatcher()
{
    if (!inotify_.Valid())
        AppLog().Printf("ZyRCache - *** ERROR *** Folder watching is not available; changes are found by the "
                        "timed rescan.\n");
}

int FolderWatcher::Acquire(const std::string& folder)
{
    int error = 0;
    int wd = inotify_.AddWatch(folder, platform::Inotify::kFolderChanges, &error);
    if (wd < 0) {
        // ENOSPC is logged only the first time; limitReached_ stays true afterwards.
        if (error == ENOSPC && !limitReached_)
            AppLog().Printf(
                "ZyRCache - ### WARNING ### Folder watch limit reached at '%s'; changes there are "
                "found by the timed rescan.\n",
                folder.c_str());
        limitReached_ = limitReached_ || error == ENOSPC;
        return -1;
    }
    // operator[] creates the record with refs 0 on the first acquire, so the increment leaves it
    // at 1.
    Watch& w = watches_[wd];
    w.folder = folder; // a folder moved within the tree keeps its watch under the new name
    ++w.refs;
    return wd;
}

void FolderWatcher::Release(int wd)
{
    auto it = watches_.find(wd);
    // Releasing an unknown descriptor does nothing, so releasing one that was already dropped is
    // harmless.
    if (it == watches_.end())
        return;
    if (--it->second.refs <= 0) {
        inotify_.RemoveWatch(wd);
        watches_.erase(it);
    }
}

void FolderWatcher::Dropped(int wd)
{
    // RemoveWatch is not called here: the kernel already removed the watch when it sent
    // IN_IGNORED. For the move case, Apply removes it itself first.
    watches_.erase(wd);
    for (FolderWatchInfo* root : roots_)
        root->Forget(wd);
}

bool FolderWatcher::Collect(Changes& changes)
{
    std::vector<platform::InotifyEvent> events;
    if (!inotify_.ReadEvents(events))
        return false;
    for (const auto& e : events)
        Apply(e, changes);
    return true;
}

void FolderWatcher::Apply(const platform::InotifyEvent& e, Changes& changes)
{
    // An overflow event carries no usable descriptor; the caller must rescan everything.
    if (e.overflow) {
        changes.overflow = true;
        return;
    }
    auto it = watches_.find(e.wd);
    if (it == watches_.end())
        return;
    // The folder name is copied because Dropped below may erase the map entry it lives in.
    const std::string folder = it->second.folder;
    if (e.ignored) {
        Dropped(e.wd);
        return;
    }
    if (e.mask & IN_MOVE_SELF) {
        // The folder left its place: its watch would report under a stale name.
        inotify_.RemoveWatch(e.wd);
        Dropped(e.wd);
        return;
    }
    // After IN_DELETE_SELF the kernel sends IN_IGNORED, which drops the watch. The parent's own
    // watch reports the deletion under the parent's name.
    if (e.mask & IN_DELETE_SELF)
        return;
    // Every other event names the watched folder itself; a file written in /calls/a names
    // /calls/a.
    AddUnique(changes.folders, folder);
    if (!e.isFolder || e.name.empty())
        return;
    const std::string sub = JoinPath(folder, e.name);
    if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
        // Only roots already watching the parent take the new subtree, and each takes its own
        // reference.
        for (FolderWatchInfo* root : roots_)
            if (root->Covers(e.wd))
                root->AddTree(sub, &changes.folders); // files may be there already
        AddUnique(changes.folders, sub);
    } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
        // A removed subfolder's watch ends through its own IN_IGNORED; naming it here lets its
        // entries go.
        AddUnique(changes.folders, sub);
    }
}
