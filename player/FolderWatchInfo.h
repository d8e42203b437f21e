#pragma once
// Watching folder trees for changes, for the catalogue. One FolderWatcher owns the inotify
// instance and every watch; each FolderWatchInfo is one watched root with one watch per
// folder of its tree. A subfolder that appears later is watched as soon as its creation is
// seen, so changes anywhere in the tree name the folder where they happened.
// Not thread-safe: the catalogue makes, collects and drops watches under its configuration
// lock. Links to folders are not followed.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Inotify.h"

class FolderWatcher;

class FolderWatchInfo
{
public:
    FolderWatchInfo(FolderWatcher& watcher, const std::string& folder);
    ~FolderWatchInfo();
    FolderWatchInfo(const FolderWatchInfo&) = delete;
    FolderWatchInfo& operator=(const FolderWatchInfo&) = delete;

    // Watches the root folder and its subtree; returns the number of folders watched.
    size_t Watch();
    const std::string& Folder() const { return folder_; }
    size_t WatchCount() const { return watches_.size(); }
    bool Covers(int wd) const { return watches_.count(wd) != 0; }
    // Folders of the tree that could not be watched (watch limit, permissions).
    size_t Unwatched() const { return unwatched_; }

private:
    friend class FolderWatcher;
    // Watches the folder and its subtree; folders newly watched are appended to added.
    void AddTree(const std::string& folder, std::vector<std::string>* added);
    void Forget(int wd) { watches_.erase(wd); }

    FolderWatcher& watcher_;
    std::string folder_;
    std::set<int> watches_;
    size_t unwatched_ = 0;
};

class FolderWatcher
{
public:
    struct Changes
    {
        std::vector<std::string> folders; // in the order first seen, each once
        bool overflow = false;            // events were lost: everything must be rescanned
    };

    FolderWatcher();
    bool Valid() const { return inotify_.Valid(); }
    int Fd() const { return inotify_.Fd(); }

    // Reads the waiting events into changes: every folder whose entries were created,
    // deleted, moved, written or touched; a folder created or moved in is watched and named
    // too, and a folder deleted or moved away is named so that its entries can go.
    bool Collect(Changes& changes);
    // True once a watch failed because the user's inotify watch limit was reached.
    bool LimitReached() const { return limitReached_; }
    size_t WatchCount() const { return watches_.size(); }

private:
    friend class FolderWatchInfo;
    struct Watch
    {
        std::string folder;
        int refs = 0;
    };
    // Adds (or shares) the watch of one folder for a root; -1 when it cannot be watched.
    int Acquire(const std::string& folder);
    void Release(int wd);
    void Apply(const platform::InotifyEvent& e, Changes& changes);
    void Dropped(int wd);

    platform::Inotify inotify_;
    std::map<int, Watch> watches_;
    std::set<FolderWatchInfo*> roots_;
    bool limitReached_ = false;
};
