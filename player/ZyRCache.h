#pragma once
// The player's catalogue of recordings: a map from recording path to ZyRCacheEntry, kept
// current by the worker thread "ZYR Cache". The thread loads the catalogue file at start,
// scans the watched folders, follows their changes (inotify), retries encrypted recordings
// when a passphrase is added, and saves the catalogue file; the user interface asks it for
// the entries of a query and for single entries.
//
// Threads: the catalogue thread runs Run(); any other thread (the user interface) may call
// the public operations. The entry-map lock is taken per entry or per batch, never for a
// whole walk or load, and no recording is read under it: a query, the recorder's open
// request or a drop is answered while a long scan runs. Watch roots belong to the catalogue
// thread once it runs (before that, to the caller of SetWatchFolders).
// Reports: every status goes to the status sink, called on the thread that does the work;
// the sink must only post (never block, never call back into the catalogue). Statuses
// posted while no sink is set are kept and handed, in order, to the next sink set, so a
// window built after the thread started still hears of the first scan's end. Errors of loading, saving,
// scanning and reading single recordings are logged ("ZyRCache - ...") and never leave the thread.
//
// Paths are UTF-8 with '/'; folder paths are normalised (absolute, no trailing '/') and
// compare case-sensitively.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/QVThread.h"
#include "platform/Event.h"
#include "player/DirScanner.h"
#include "player/FolderWatchInfo.h"
#include "player/ZyRCacheEntry.h"
#include "player/ZyRFilter.h"

class ZyRCache : public DirScanner, public CQVThread
{
public:
    using EntryPtr = std::shared_ptr<ZyRCacheEntry>;
    using EntryList = std::vector<EntryPtr>;

    // Status codes of the reports (0 and 7 are never sent).
    enum Status : int {
        kNewEntry = 1,       // a new recording appeared in a changed folder (path)
        kEntryRemoved = 2,   // an entry left the catalogue (path)
        kEntryReloaded = 3,  // an entry was read again, or a forced reload changed its state (path)
        kLoadStarted = 4,    // the catalogue file is being loaded
        kLoadDone = 5,       // the catalogue file is loaded
        kProgress = 6,       // progress of a load, scan or search (status block)
        kScanStarted = 8,    // a folder scan starts
        kScanDone = 9,       // a folder scan ended
        kSearchStarted = 10, // a search of the catalogue starts
        kSearchDone = 11,    // a search ended
        kReady = 12,         // the catalogue is ready / a scan is complete
        kRootsChanged = 13,  // the watch roots changed (after kReady)
    };

    // Progress of the work under way; read its fields under its lock. Lives as long as the
    // catalogue. total is -1 during folder scans (not counted beforehand).
    struct StatusBlock
    {
        mutable std::mutex lock;
        std::string text; // path of the entry being processed
        int32_t count = 0;
        int32_t total = 100;
    };

    // code, the entry's path for codes 1 to 3 (else empty), the status block for code 6.
    using StatusSink = std::function<void(int code, const std::string& path, const StatusBlock* progress)>;

    static constexpr const char* kMask = "*.zyr";
    // Set on the catalogue file by the programs that keep a recording another program held
    // locked apart from a broken one. A catalogue file without it comes from an earlier
    // program, which took locked recordings for broken ones: its file errors are read again
    // once; after that a broken recording is read again only when it changes.
    static constexpr const char* kErrorsCheckedAttribute = "user.zyr.errors-checked";
    // Where the catalogue's file system keeps no such attribute, the same mark is kept in this
    // file beside the catalogue file, naming the catalogue file it was made for (FileStamp):
    // it holds until that file is written again by a program that keeps no mark.
    static std::string ErrorsCheckedFile(const std::string& cacheFile)
    {
        return cacheFile + ".errors-checked";
    }

    // The catalogue thread was asked to stop while it worked: the work under way ends, which
    // is no error.
    class ApplicationExiting : public std::runtime_error
    {
    public:
        ApplicationExiting() : std::runtime_error("application exiting") {}
    };

    ZyRCache();
    ~ZyRCache() override;

    void SetStatusSink(StatusSink sink);
    // The catalogue file; DefaultCacheFile() is ZyRCache.dat in the user's cache folder.
    void SetCacheFile(const std::string& path);
    std::string GetCacheFile() const;
    static std::string DefaultCacheFile();

    // Watch folders and the shared passphrase store, before the thread starts.
    void Configure(const std::string& defaultPassphrase, const std::vector<std::string>& folders,
                   const std::vector<std::string>& passphrases);
    // Normalises, sorts and de-duplicates the list; a running thread applies it, else it is
    // applied here. Lists of more than 16 folders merge siblings into their parent.
    bool SetWatchFolders(const std::vector<std::string>& folders);
    void GetWatchFolders(std::vector<std::string>& folders) const;
    bool AddWatchFolder(const std::string& folder);
    // The folders of the watch roots now in force.
    std::vector<std::string> GetWatchRoots() const;

    // Thread control: Start() runs the thread; the Signal* calls wake it for one task.
    bool Start();
    void SignalLoad() { loadEvent_.Set(); }
    void SignalSave() { saveEvent_.Set(); }
    void SignalPassphrases() { passphraseEvent_.Set(); }
    void SignalDirection() { directionEvent_.Set(); }
    // Stops the thread and saves the catalogue file when it has changed (program exit).
    void Shutdown();

    // Queries. ScanFolder walks the filter's first folder (with its subfolders when the
    // filter includes them), adding and reloading entries as needed, and appends the
    // accepted ones; Search empties the list and fills it from the map alone.
    void ScanFolder(const ZyRFilter& filter, EntryList& out);
    void Search(const ZyRFilter& filter, EntryList& out);
    // The entry of a recording path, read or reloaded as needed; empty when no such file.
    EntryPtr GetEntry(const std::string& path, bool forceReload);
    void ReloadEntry(const EntryPtr& entry);
    // The entry the map holds for the path, without looking at the disk.
    EntryPtr FindEntry(const std::string& path) const;

    // The catalogue file; errors are logged. SaveCache writes only when something changed
    // and is true when nothing was left unsaved.
    void LoadCache();
    bool SaveCache();

    bool IsChanged() const;
    size_t Size() const;
    const StatusBlock& Progress() const { return status_; }

    // Timing, for tests: the period of the deleted-files check and save (300 s), and the
    // pause after a change notification (1000 ms).
    void SetTimerPeriod(std::chrono::milliseconds period) { timerMs_ = period.count(); }
    void SetChangePause(std::chrono::milliseconds pause) { pauseMs_ = pause.count(); }
    // How often recordings that another program held locked are tried again (2 s).
    void SetInUseRetry(std::chrono::milliseconds period) { inUseRetryMs_ = period.count(); }

    // Merging siblings of a long watch list (exposed for tests).
    static std::vector<std::string> MergeSiblings(std::vector<std::string> sorted);
    static std::vector<std::string> NormaliseFolders(const std::vector<std::string>& folders);

protected:
    int Run() override;

private:
    class CatalogueReader;
    friend class CatalogueReader;

    EntryPtr GetOrLoadEntry(const std::string& folder, const FileListing& listing, bool forceReload);
    EntryPtr NewEntry(const std::string& key, const FileListing& listing);
    static int64_t NowMs();
    bool SaveDue() const;
    void SaveWhenDue();
    void ScanFolder(const ZyRFilter& filter, EntryList& out, std::vector<std::string>* unlisted);
    bool ScanUserFolders();
    void KeepUnder(const std::vector<std::string>& folders, std::set<const ZyRCacheEntry*>* seen);
    void RemoveDeletedFiles();
    void RemoveEntries(const EntryList& entries);
    void OnFolderChanged(const std::string& folder);
    void RefreshCallDirection(const EntryPtr& entry);
    // Recordings another program held locked when they were read: kept to be read again.
    void NoteInUse(const std::string& path, bool inUse);
    bool HasFilesInUse() const;
    void RetryFilesInUse();
    void ApplyWatchFolders(const std::vector<std::string>& folders, bool scanAdded);
    void RebuildWatches();

    // Thread tasks.
    void DeferredLoad();
    void RetryEncrypted();
    void RefreshDirections();
    void WatchListChanged();
    void FoldersChanged();
    void TimerTask();
    bool PauseAfterChange();

    void Post(int code, const std::string& path = {}, const StatusBlock* block = nullptr);
    void PostProgress();
    void StepProgress(const std::string& path, int every);
    void ResetProgress(int32_t total);
    bool StopAsked();
    void SetChanged();

    mutable std::recursive_mutex configLock_;
    platform::Event folderListEvent_{false, false};
    std::vector<std::shared_ptr<FolderWatchInfo>> roots_;
    std::vector<std::string> watchFolders_;
    FolderWatcher watcher_;
    platform::Event loadEvent_{false, false};
    platform::Event saveEvent_{false, false};
    platform::Event passphraseEvent_{false, false};
    platform::Event directionEvent_{false, false};

    mutable std::recursive_mutex mapLock_;
    std::map<std::string, EntryPtr> entries_;
    std::set<std::string> inUse_;            // paths of entries not read as another program held them
    std::atomic<uint32_t> newEntries_{0};    // added since the last save
    std::atomic<int64_t> lastSaveMs_{0};     // steady clock, ms: the last save (or the thread's start)
    std::atomic<bool> wholeScanDone_{false}; // a scan saw every file since the last timer
    bool changed_ = false;
    std::chrono::steady_clock::time_point lastProgress_{};

    struct PendingStatus
    {
        int code;
        std::string path;
        const StatusBlock* block;
    };
    mutable std::mutex sinkLock_; // the sink, the statuses kept for it, the catalogue file path
    StatusSink sink_;
    std::vector<PendingStatus> pending_;
    std::string cacheFile_;
    StatusBlock status_;
    std::atomic<int64_t> timerMs_{300000};
    std::atomic<int64_t> pauseMs_{1000};
    std::atomic<int64_t> inUseRetryMs_{2000};
};
