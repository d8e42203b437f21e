// The catalogue thread and the watch folders it follows.
#include <algorithm>
#include <new>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "player/ZyRCache.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using MapLock = std::lock_guard<std::recursive_mutex>;

// True when path is folder itself or lies beneath it: the shared prefix must end at a '/' in path,
// or folder must end in '/'. So "/rec/a" is under "/rec" but "/record" is not.
bool SameOrUnder(const std::string& path, const std::string& folder)
{
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

} // namespace

// Drops empty names and strips the rest. Sorting lets std::unique remove every duplicate, and it
// also puts folders of one parent next to each other for MergeSiblings.
std::vector<std::string> ZyRCache::NormaliseFolders(const std::vector<std::string>& folders)
{
    std::vector<std::string> list;
    for (const auto& f : folders)
        if (!f.empty())
            list.push_back(QVSysUtils::StripTrailingBackslash(f));
    std::stable_sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// Walks the list once. When any later entry lies at or under the parent of entry i, those entries
// are erased and entry i becomes that parent. Example: {"/r/a", "/r/b", "/s/c"} at i = 0 has
// parent "/r", drops "/r/b" and gives {"/r", "/s/c"}; at i = 1 nothing under "/s" follows. Each
// entry climbs at most one level.
std::vector<std::string> ZyRCache::MergeSiblings(std::vector<std::string> list)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string parent = QVSysUtils::GetParentFolder(list[i]);
        if (parent.empty())
            continue; // never up to the root of the file system
        const auto tail = std::remove_if(list.begin() + static_cast<long>(i) + 1, list.end(),
                                         [&](const std::string& f) { return SameOrUnder(f, parent); });
        if (tail == list.end())
            continue;
        list.erase(tail, list.end());
        list[i] = parent;
    }
    return list;
}

// Normalises outside the lock, then stores the list. A running thread is woken to apply it with a
// scan (WatchListChanged); otherwise it is applied at once without scanning or posting. Returns
// false only when an exception was caught.
bool ZyRCache::SetWatchFolders(const std::vector<std::string>& folders)
{
    try {
        const std::vector<std::string> list = NormaliseFolders(folders);
        Lock g(configLock_);
        watchFolders_ = list;
        if (IsRunning())
            folderListEvent_.Set();
        else
            ApplyWatchFolders(list, false);
        return true;
    } catch (const std::bad_alloc& e) {
        AppLog().Printf("ZyRCache - *** ERROR *** Memory error '%s' while setting watch folders.\n",
                        e.what());
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRCache - *** ERROR *** Error '%s' while setting watch folders.\n", e.what());
    }
    return false;
}

void ZyRCache::GetWatchFolders(std::vector<std::string>& folders) const
{
    Lock g(configLock_);
    folders = watchFolders_;
}

// configLock_ stays held from the copy through SetWatchFolders, so no other change lands in
// between; the recursive mutex lets SetWatchFolders lock it again. A folder already listed is
// dropped by NormaliseFolders.
bool ZyRCache::AddWatchFolder(const std::string& folder)
{
    Lock g(configLock_);
    std::vector<std::string> list = watchFolders_;
    list.push_back(folder);
    return SetWatchFolders(list);
}

// The folders really watched, which differ from watchFolders_ when a long list was merged.
std::vector<std::string> ZyRCache::GetWatchRoots() const
{
    Lock g(configLock_);
    std::vector<std::string> folders;
    for (const auto& root : roots_)
        folders.push_back(root->Folder());
    return folders;
}

// Watches exactly the (merged) list: roots not in it go, folders without a root get one.
// Returns the folders added; removed tells whether a root went.
void ZyRCache::ApplyWatchFolders(const std::vector<std::string>& folders, bool scanAdded)
{
    std::vector<std::string> added;
    bool removed = false;
    {
        Lock g(configLock_);
        // Only more than 16 folders are merged: 16 are each watched as given, while 17 pass
        // through MergeSiblings.
        const std::vector<std::string> list = folders.size() > 16 ? MergeSiblings(folders) : folders;
        std::vector<std::shared_ptr<FolderWatchInfo>> kept;
        for (auto& root : roots_) {
            // A root whose folder stays listed keeps its watch and is not rescanned.
            if (std::find(list.begin(), list.end(), root->Folder()) != list.end()) {
                kept.push_back(root);
            } else {
                removed = true;
                if (scanAdded)
                    AppLog().Printf("ZyRCache - Watch folders list changed, removing folder '%s'.\n",
                                    root->Folder().c_str());
            }
        }
        roots_.clear(); // dropped roots release their watches before new ones share them
        for (const auto& folder : list) {
            auto has = [&](const auto& r) { return r->Folder() == folder; };
            if (std::find_if(kept.begin(), kept.end(), has) != kept.end())
                continue;
            if (scanAdded)
                AppLog().Printf("ZyRCache - Watch folders list changed, adding folder '%s'.\n",
                                folder.c_str());
            auto root = std::make_shared<FolderWatchInfo>(watcher_, folder);
            root->Watch();
            kept.push_back(root);
            added.push_back(folder);
        }
        roots_ = std::move(kept);
    }
    // Without scanAdded (SetWatchFolders before the thread runs), nothing is scanned or posted.
    if (!scanAdded)
        return;
    for (const auto& folder : added) {
        ZyRFilter filter;
        filter.SetFolder(folder, true);
        EntryList found;
        ScanFolder(filter, found);
    }
    AppLog().Printf("ZyRCache - Watch folders list changed, scan complete.\n");
    // kReady follows every scanning apply; kRootsChanged is posted only when a root was added or
    // dropped.
    Post(kReady);
    if (!added.empty() || removed)
        Post(kRootsChanged);
}

// Recreates a watch for every current root folder. As in ApplyWatchFolders, all old roots go
// before any new one is made.
void ZyRCache::RebuildWatches()
{
    Lock g(configLock_);
    std::vector<std::string> folders;
    for (const auto& root : roots_)
        folders.push_back(root->Folder());
    roots_.clear();
    for (const auto& folder : folders) {
        auto root = std::make_shared<FolderWatchInfo>(watcher_, folder);
        root->Watch();
        roots_.push_back(root);
    }
}

// Waits on six events and the watcher's descriptor until the stop event. r is 0 for the stop
// event, 1 to 5 for the other events in array order, 6 for the descriptor, or a timeout or failure
// code. The wait ends at the timer deadline, or earlier at retryAt while files are in use. An
// exception from one task is logged and the loop goes on.
int ZyRCache::Run()
{
    AppLog().Printf("ZyRCache - Thread started.\n");
    lastSaveMs_ = NowMs();
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timerMs_.load());
    auto retryAt = Clock::now() + std::chrono::milliseconds(inUseRetryMs_.load());
    platform::Event* events[] = {&StopEvent(),      &loadEvent_,      &saveEvent_,
                                 &passphraseEvent_, &directionEvent_, &folderListEvent_};
    const int watchFd = watcher_.Fd();
    // Without a descriptor the span is empty, and folder changes never wake the loop.
    const size_t fdCount = watchFd >= 0 ? 1 : 0;
    bool waitFailing = false;
    for (;;) {
        const auto wake = HasFilesInUse() ? std::min(deadline, retryAt) : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
        const int r = platform::WaitForAny(events, std::span<const int>(&watchFd, fdCount),
                                           static_cast<int>(std::max<int64_t>(left, 0)));
        if (r == 0)
            break;
        if (r != platform::kWaitFailed)
            waitFailing = false;
        try {
            switch (r) {
            case 1:
                DeferredLoad();
                break;
            case 2:
                SaveCache();
                // The timer counts from this save, so a requested save is not soon followed by a
                // timed one.
                deadline = Clock::now() + std::chrono::milliseconds(timerMs_.load());
                break;
            case 3:
                RetryEncrypted();
                break;
            case 4:
                RefreshDirections();
                break;
            case 5:
                WatchListChanged();
                break;
            case 6:
                FoldersChanged();
                break;
            case platform::kWaitTimeout:
                // A timeout may come from retryAt alone, so the timer task runs only once its own
                // deadline has passed.
                if (Clock::now() >= deadline) {
                    TimerTask();
                    deadline = Clock::now() + std::chrono::milliseconds(timerMs_.load());
                }
                break;
            default:
                // A failed wait is logged (once) and retried; the catalogue keeps running.
                if (!waitFailing)
                    AppLog().Printf("ZyRCache - *** ERROR *** Waiting for changes reports an error.\n");
                waitFailing = true;
                // Pauses 100 ms between failed waits, waking early on stop, so a failing wait
                // doesn't spin.
                StopEvent().Wait(100);
                break;
            }
            // Also while changes keep the wait from timing out (the lock holder writing).
            if (Clock::now() >= retryAt) {
                retryAt = Clock::now() + std::chrono::milliseconds(inUseRetryMs_.load());
                if (HasFilesInUse())
                    RetryFilesInUse();
            }
        } catch (const ApplicationExiting&) {
            AppLog().Printf("ZyRCache - The application is exiting; the work under way stopped.\n");
        } catch (const std::exception& e) {
            AppLog().Printf("ZyRCache - *** ERROR *** Error '%s' in the catalogue thread.\n", e.what());
        }
    }
    AppLog().Printf("ZyRCache - Thread exit.  Exit code:%d.\n", 0);
    return 0;
}

// Loads the saved catalogue and scans the user folders, then removes each entry the scan did not
// mark as seen. Those entries are gathered under mapLock_ and removed after it is released. whole,
// kept in wholeScanDone_, lets the next TimerTask skip its check for deleted files.
void ZyRCache::DeferredLoad()
{
    AppLog().Printf("ZyRCache - Starting deferred load..\n");
    LoadCache();
    const bool whole = ScanUserFolders();
    AppLog().Printf("ZyRCache - Making list of deleted files..\n");
    EntryList unseen;
    {
        MapLock g(mapLock_);
        for (const auto& [path, entry] : entries_)
            if (!entry->IsSeen())
                unseen.push_back(entry);
    }
    AppLog().Printf("ZyRCache - Fixing entries for deleted files..\n");
    RemoveEntries(unseen);
    wholeScanDone_ = whole;
    AppLog().Printf("ZyRCache - Cache is ready to use.\n");
    Post(kReady);
    // What the scan found is kept at once, not only at the next timer.
    if (IsChanged())
        SaveCache();
}

// Reloads each entry left in decryption error. The entries are gathered under mapLock_ and
// reloaded outside it, with a stop check before each.
void ZyRCache::RetryEncrypted()
{
    AppLog().Printf("ZyRCache - Passphrase list has changed... Trying to decrypt files...\n");
    EntryList locked;
    {
        MapLock g(mapLock_);
        for (const auto& [path, entry] : entries_)
            if (entry->GetState() == ZyRCacheEntry::kDecryptionError)
                locked.push_back(entry);
    }
    AppLog().Printf("ZyRCache - Passphrase list has changed... %d files in list.\n",
                    static_cast<int>(locked.size()));
    for (const auto& entry : locked) {
        if (StopAsked())
            throw ApplicationExiting();
        ReloadEntry(entry);
    }
    AppLog().Printf("ZyRCache - Passphrase list has changed... done.\n");
    if (IsChanged())
        SaveCache();
}

// Refreshes the call direction of every entry and posts progress after each one. The same status_
// block is posted every time, and count and text change only under status_.lock.
void ZyRCache::RefreshDirections()
{
    AppLog().Printf("ZyRCache - Rescanning to reflect changes in call direction algorithm...\n");
    Post(kScanStarted);
    EntryList all;
    {
        MapLock g(mapLock_);
        for (const auto& [path, entry] : entries_)
            all.push_back(entry);
    }
    AppLog().Printf("ZyRCache - refreshing call direction in cache and files...\n");
    // The catalogue's own block: a report is read after it was posted, maybe long after.
    ResetProgress(static_cast<int32_t>(all.size()));
    for (const auto& entry : all) {
        if (StopAsked())
            throw ApplicationExiting();
        {
            std::lock_guard<std::mutex> g(status_.lock);
            ++status_.count;
            status_.text = entry->GetPath();
        }
        RefreshCallDirection(entry);
        Post(kProgress, {}, &status_);
    }
    AppLog().Printf("ZyRCache - done refreshing call direction.\n");
    if (IsChanged())
        SaveCache();
    Post(kReady);
}

void ZyRCache::WatchListChanged()
{
    AppLog().Printf("ZyRCache - Watch folders list changed, scanning..\n");
    std::vector<std::string> folders;
    GetWatchFolders(folders);
    ApplyWatchFolders(folders, true);
}

// True when the pause ran out; false when the stop event was set during it.
bool ZyRCache::PauseAfterChange()
{
    return !StopEvent().Wait(static_cast<int>(pauseMs_.load()));
}

// Collects pending changes, pauses, then collects again into the same set, touching the watcher
// only under configLock_. After lost notifications no per-folder work is done: every watch is
// rebuilt and the whole catalogue checked for deleted files.
void ZyRCache::FoldersChanged()
{
    FolderWatcher::Changes changes;
    {
        Lock g(configLock_);
        watcher_.Collect(changes);
    }
    // One rescan for a file being written, not one per write.
    if (!PauseAfterChange())
        return;
    {
        Lock g(configLock_);
        watcher_.Collect(changes);
    }
    if (changes.overflow) {
        AppLog().Printf(
            "ZyRCache - ### WARNING ### Change notifications were lost; rescanning all folders.\n");
        RebuildWatches();
        RemoveDeletedFiles();
        return;
    }
    for (const auto& folder : changes.folders)
        OnFolderChanged(folder);
}

// exchange clears the flag, so only the first timer after a whole scan skips the check; the save
// always runs.
void ZyRCache::TimerTask()
{
    // A scan that saw every file since the last period left nothing to find: walking the
    // whole tree again right after it would only repeat it.
    if (wholeScanDone_.exchange(false))
        AppLog().Printf("ZyRCache - Skipping the check for deleted files: a scan just saw every file.\n");
    else
        RemoveDeletedFiles();
    SaveCache();
}
