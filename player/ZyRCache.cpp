/*
 * Keeps the recording catalogue's map current and answers queries on it: on-demand reads, folder
 * walks, searches, removal of deleted files and status reports. Walks run through CatalogueReader,
 * which hands each file to GetOrLoadEntry. That method either creates an entry with NewEntry,
 * reading the file outside the map lock and inserting afterwards, or rereads an existing one when
 * the file changed, a reload is forced or another program held it. Paths of held recordings are
 * kept in inUse_ for RetryFilesInUse. Reports pass through Post, which queues them until a sink is
 * set. Progress is shared through status_, with reports throttled to one per 50 ms.
 */
#include "player/ZyRCache.h"

#include <algorithm>
#include <set>

#include "common/CallDirection.h"
#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/ZyRFile.h"
#include "platform/Folders.h"

namespace {

using MapLock = std::lock_guard<std::recursive_mutex>;

} // namespace

// Walks for the catalogue: on the catalogue thread a stop request ends the walk at the next
// item ("application exiting"); files reach the handler with their entry.
class ZyRCache::CatalogueReader : public DirScanner::Reader
{
public:
    using Handler = std::function<bool(const EntryPtr&)>;
    // depthLimit goes to the Reader; the callers here pass -1 to walk every subfolder and 1 for
    // the folder alone.
    CatalogueReader(ZyRCache& cache, const std::string& folder, int depthLimit, Handler handler)
        : Reader(folder, ZyRCache::kMask, depthLimit), cache_(cache), handler_(std::move(handler))
    {
    }
    // Asking costs a system call: once every few items is soon enough.
    bool Continue(const std::string&) override
    {
        // items_ starts at 0, so the first item is checked, then every 32nd: items 0, 32, 64. The
        // throw unwinds the whole walk; StopAsked is false off the catalogue thread, so a walk run
        // from another thread never stops this way.
        if (items_++ % kItemsPerStopCheck == 0 && cache_.StopAsked())
            throw ApplicationExiting();
        return true;
    }
    bool File(const std::string& folder, const FileListing& file) override
    {
        // Not forced: an unchanged, already read entry comes back without opening the file.
        EntryPtr entry = cache_.GetOrLoadEntry(folder, file, false);
        if (!entry)
            return true;
        // The handler's result decides whether the walk goes on; the handlers in this file all
        // return true.
        return handler_(entry);
    }

private:
    static constexpr uint32_t kItemsPerStopCheck = 32;
    ZyRCache& cache_;
    Handler handler_;
    uint32_t items_ = 0;
};

// The catalogue file starts at the default until SetCacheFile replaces it.
ZyRCache::ZyRCache() : CQVThread("ZYR Cache"), cacheFile_(DefaultCacheFile()) {}

ZyRCache::~ZyRCache()
{
    // The thread is stopped before the roots are cleared, so the run loop no longer uses them.
    Stop();
    std::lock_guard<std::recursive_mutex> g(configLock_);
    roots_.clear();
}

std::string ZyRCache::DefaultCacheFile()
{
    const auto folder = platform::UserCacheFolder() / QVSysUtils::GetCompany() / QVSysUtils::GetProduct();
    return (folder / "ZyRCache.dat").string();
}

void ZyRCache::SetStatusSink(StatusSink sink)
{
    std::lock_guard<std::mutex> g(sinkLock_);
    sink_ = std::move(sink);
    // An empty sink makes later statuses queue again until a real one is set.
    if (!sink_)
        return;
    // Under the lock, so that no status posted meanwhile overtakes the kept ones.
    for (const PendingStatus& s : pending_)
        sink_(s.code, s.path, s.block);
    pending_.clear();
}

void ZyRCache::SetCacheFile(const std::string& path)
{
    std::lock_guard<std::mutex> g(sinkLock_);
    // Guarded by sinkLock_, which covers the catalogue file path as well as the sink.
    cacheFile_ = path;
}

std::string ZyRCache::GetCacheFile() const
{
    std::lock_guard<std::mutex> g(sinkLock_);
    return cacheFile_;
}

void ZyRCache::Post(int code, const std::string& path, const StatusBlock* block)
{
    StatusSink sink;
    {
        std::lock_guard<std::mutex> g(sinkLock_);
        if (!sink_) {
            // The block pointer is kept as it is; only &status_ is ever posted with one, and it
            // lives as long as the catalogue.
            pending_.push_back({code, path, block});
            return;
        }
        // The sink is copied under the lock and called after the lock is released, so a slow sink
        // does not hold back another thread's Post or SetStatusSink.
        sink = sink_;
    }
    sink(code, path, block);
}

void ZyRCache::PostProgress()
{
    {
        // Under the status lock: the catalogue thread and a query may both report.
        std::lock_guard<std::mutex> g(status_.lock);
        const auto now = std::chrono::steady_clock::now();
        // Reports less than 50 ms after the last one are dropped; the clock read and the update
        // sit under one lock, so two threads cannot both pass.
        if (now - lastProgress_ <= std::chrono::milliseconds(50))
            return;
        lastProgress_ = now;
    }
    // Posted outside the status lock, since the sink reads the block under that same lock.
    Post(kProgress, {}, &status_);
}

void ZyRCache::StepProgress(const std::string& path, int every)
{
    int32_t count;
    {
        std::lock_guard<std::mutex> g(status_.lock);
        // The count is copied under the lock and tested again after it, so both tests use this
        // call's value. With every = 16, calls 16, 32 and 48 set the text and report; the others
        // only count.
        count = ++status_.count;
        if (count % every == 0)
            status_.text = path;
    }
    if (count % every == 0)
        PostProgress();
}

void ZyRCache::ResetProgress(int32_t total)
{
    std::lock_guard<std::mutex> g(status_.lock);
    status_.count = 0;
    // -1 marks a walk whose size is unknown; Search passes the map's size.
    status_.total = total;
    status_.text.clear();
}

bool ZyRCache::StopAsked()
{
    // Only work on the catalogue thread itself stops; the same code run from another thread
    // ignores the stop event.
    return IsCurrentThread() && StopEvent().IsSet();
}

void ZyRCache::SetChanged()
{
    MapLock g(mapLock_);
    changed_ = true;
}

bool ZyRCache::IsChanged() const
{
    MapLock g(mapLock_);
    return changed_;
}

size_t ZyRCache::Size() const
{
    MapLock g(mapLock_);
    return entries_.size();
}

bool ZyRCache::Start()
{
    return CQVThread::Start();
}

void ZyRCache::Shutdown()
{
    // Stopped first, so no walk adds entries during the save; the file is written only when
    // something changed.
    Stop();
    if (IsChanged())
        SaveCache();
}

void ZyRCache::Configure(const std::string& defaultPassphrase, const std::vector<std::string>& folders,
                         const std::vector<std::string>& passphrases)
{
    std::lock_guard<std::recursive_mutex> g(configLock_);
    SetWatchFolders(folders);
    // Set on ZyRFile itself, so they apply to every recording read afterwards, by any entry.
    ZyRFile::SetDefaultPassphrase(defaultPassphrase);
    ZyRFile::SetPassphraseList(passphrases);
}

// Reads a recording new to the catalogue: opened once, and one log line when it cannot be.
ZyRCache::EntryPtr ZyRCache::NewEntry(const std::string& key, const FileListing& listing)
{
    auto entry = std::make_shared<ZyRCacheEntry>();
    entry->SetPath(key);
    // Kept with the listing's times and size, so that only a change of the file retries it.
    entry->SetFileInfo(listing);
    // Most recordings are whole: their summary is read without the recording-file code,
    // which reads the others whole and says what is wrong with them.
    RecordingSummary summary;
    // Three outcomes settle the entry from the summary alone; only kAskFull goes on to a full
    // Reload below.
    switch (ReadRecordingSummary(key, summary)) {
    case RecordingSummary::Outcome::kRead:
        entry->TakeSummary(std::move(summary));
        return entry;
    case RecordingSummary::Outcome::kBroken:
        entry->SetState(ZyRCacheEntry::kLoadError);
        // A broken file is marked unencrypted, a locked one encrypted, so the entry's flags agree
        // with its error state.
        entry->SetEncrypted(false);
        AppLog().Printf("ZyRCache - ### WARNING ### Error loading ZyR file '%s' (%s).\n", key.c_str(),
                        ZyRCacheEntry::LoadErrorException(summary.error).what());
        return entry;
    case RecordingSummary::Outcome::kLocked:
        entry->SetState(ZyRCacheEntry::kDecryptionError);
        entry->SetEncrypted(true);
        AppLog().Printf("ZyRCache - ### WARNING ### Cannot decrypt file '%s'.\n", key.c_str());
        return entry;
    case RecordingSummary::Outcome::kAskFull:
        break;
    }
    try {
        entry->Reload();
    } catch (const ZyRCacheEntry::InUseError&) {
        AppLog().Printf("ZyRCache - The ZyR file '%s' is in use; it is read once it is free.\n", key.c_str());
        // Only the in-use case is recorded for retry; other failures keep the state Reload left.
        NoteInUse(key, true);
    } catch (const ZyRCacheEntry::DecryptionError&) {
        AppLog().Printf("ZyRCache - ### WARNING ### Cannot decrypt file '%s'.\n", key.c_str());
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRCache - ### WARNING ### Error loading ZyR file '%s' (%s).\n", key.c_str(),
                        e.what());
    }
    // Returned in every case, so a failed recording still gets an entry and is not read again
    // until its file changes or it is held locked.
    return entry;
}

// The catalogue is saved on its timer also while a long scan keeps the thread from its wait.
int64_t ZyRCache::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ZyRCache::SaveDue() const
{
    // Due only when entries were added since the last save and timerMs_ has passed since it. E.g.
    // with 300000 ms and a save at 10 000 ms, a check at 200 000 is not due and one at 310 000 is.
    return newEntries_.load() != 0 && NowMs() - lastSaveMs_.load() >= timerMs_.load();
}

void ZyRCache::SaveWhenDue()
{
    if (!SaveDue())
        return;
    // On the catalogue thread the save runs at once; any other thread only wakes the catalogue
    // thread, so no caller blocks writing the file.
    if (IsCurrentThread())
        SaveCache();
    else
        saveEvent_.Set();
}

ZyRCache::EntryPtr ZyRCache::GetOrLoadEntry(const std::string& folder, const FileListing& listing, bool force)
{
    const std::string key = JoinPath(folder, listing.name);
    EntryPtr entry = FindEntry(key);
    if (!entry) {
        // The recording is read without the map lock: queries and other walks go on meanwhile.
        EntryPtr made = NewEntry(key, listing);
        made->SetSeen(true);
        {
            MapLock g(mapLock_);
            // emplace keeps the first insertion: if another walk added the key while this one read
            // the file, that entry wins, this read is dropped and the counters are untouched.
            auto [it, added] = entries_.emplace(key, made);
            if (!added) {
                it->second->SetSeen(true); // another walk was first
                return it->second;
            }
            changed_ = true;
            ++newEntries_;
        }
        // Called after the map lock is released, since SaveCache may run here.
        SaveWhenDue();
        return made;
    }
    entry->SetSeen(true);
    const bool changedFile = !entry->SameFile(listing);
    const uint32_t state = entry->GetState();
    // A recording that another program held locked is read whenever it is met again.
    const bool retry = state == ZyRCacheEntry::kNotRead;
    if (!force && !changedFile && !retry)
        return entry;
    // File info is updated before the read, so a failed reload is not retried until the file
    // changes again.
    entry->SetFileInfo(listing);
    // No log line for the repeated retries of a held file.
    if (!retry)
        AppLog().Printf("ZyRCache - Reloading ZyR file info for '%s'.\n", key.c_str());
    try {
        entry->Reload();
    } catch (const ZyRCacheEntry::InUseError&) {
        if (!retry)
            AppLog().Printf("ZyRCache - The ZyR file '%s' is in use; it is read once it is free.\n",
                            key.c_str());
    } catch (const ZyRCacheEntry::DecryptionError& e) {
        AppLog().Printf("ZyRCache - ### WARNING ### Decryption '%s' while loading ZyR file '%s'.\n", e.what(),
                        key.c_str());
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRCache - ### WARNING ### Error '%s' reloading ZyR file '%s'.\n", e.what(),
                        key.c_str());
    }
    // Still kNotRead keeps the path for retry; any other state drops it.
    NoteInUse(key, entry->GetState() == ZyRCacheEntry::kNotRead);
    // Reported when the file changed or the state moved, e.g. from kNotRead to read; a forced
    // reload with neither posts nothing.
    if (changedFile || entry->GetState() != state) {
        SetChanged();
        Post(kEntryReloaded, key);
    }
    return entry;
}

void ZyRCache::NoteInUse(const std::string& path, bool inUse)
{
    MapLock g(mapLock_);
    if (inUse)
        inUse_.insert(path);
    else
        inUse_.erase(path);
}

bool ZyRCache::HasFilesInUse() const
{
    MapLock g(mapLock_);
    return !inUse_.empty();
}

void ZyRCache::RetryFilesInUse()
{
    std::vector<std::string> paths;
    {
        MapLock g(mapLock_);
        // Copied so that the retries below, which take the lock themselves, read files without
        // holding it.
        paths.assign(inUse_.begin(), inUse_.end());
    }
    for (const std::string& path : paths) {
        if (StopAsked())
            throw ApplicationExiting();
        const EntryPtr entry = FindEntry(path);
        // Gone from the catalogue, or from the disk (the check for deleted files drops it).
        if (!entry || entry->GetState() != ZyRCacheEntry::kNotRead || !GetEntry(path, false))
            NoteInUse(path, false);
    }
}

ZyRCache::EntryPtr ZyRCache::GetEntry(const std::string& path, bool forceReload)
{
    FileListing listing;
    const std::string full = QVSysUtils::GetFullPath(path);
    // Missing paths and folders give null rather than an entry.
    if (!ListPath(full, listing) || listing.folder)
        return nullptr;
    // The parent folder and listing name rebuild the key with JoinPath, the same way a walk does,
    // so both find one entry.
    return GetOrLoadEntry(QVSysUtils::GetParentFolder(full), listing, forceReload);
}

ZyRCache::EntryPtr ZyRCache::FindEntry(const std::string& path) const
{
    MapLock g(mapLock_);
    auto it = entries_.find(path);
    return it == entries_.end() ? nullptr : it->second;
}

void ZyRCache::ReloadEntry(const EntryPtr& entry)
{
    if (entry)
        GetEntry(entry->GetPath(), true);
}

void ZyRCache::ScanFolder(const ZyRFilter& filter, EntryList& out)
{
    ScanFolder(filter, out, nullptr);
}

// The walk takes the map lock per file, never for the whole walk: a query, a drop or the
// recorder's open request is answered while a long scan runs.
void ZyRCache::ScanFolder(const ZyRFilter& filter, EntryList& out, std::vector<std::string>* unlisted)
{
    Post(kScanStarted);
    ResetProgress(-1);
    const std::string folder = filter.FirstFolder();
    if (!folder.empty()) {
        // The handler runs for each file during the walk, so out grows as it goes and progress is
        // stepped per file, matched or not.
        CatalogueReader reader(*this, folder, filter.IncludesSubfolders() ? -1 : 1, [&](const EntryPtr& e) {
            if (filter.Match(*e))
                out.push_back(e);
            StepProgress(e->GetPath(), 16);
            return true;
        });
        // Subfolders are walked before the folder's own files, and files only when Begin and the
        // subfolder walk succeed; End runs after either way.
        if (reader.Begin() && ScanSubfolders(reader, reader.folder))
            ScanFiles(reader, reader.folder);
        reader.End();
        if (unlisted)
            *unlisted = reader.unlisted;
    }
    Post(kScanDone);
}

void ZyRCache::Search(const ZyRFilter& filter, EntryList& out)
{
    out.clear();
    // Unlike the walks, the search holds the map lock for the whole loop, so no entry is added or
    // removed while it matches; its reports are posted under that lock.
    MapLock g(mapLock_);
    Post(kSearchStarted);
    ResetProgress(static_cast<int32_t>(entries_.size()));
    for (const auto& [path, entry] : entries_) {
        if (filter.Match(*entry))
            out.push_back(entry);
        StepProgress(path, 16);
    }
    Post(kSearchDone);
}

// True when every folder could be listed.
bool ZyRCache::ScanUserFolders()
{
    AppLog().Printf("ZyRCache - Scanning user folders...\n");
    Post(kScanStarted);
    ResetProgress(-1);
    bool whole = true;
    for (const std::string& root : GetWatchRoots()) {
        AppLog().Printf("ZyRCache - Scanning user folder '%s'...\n", root.c_str());
        CatalogueReader reader(*this, root, -1, [&](const EntryPtr& e) {
            StepProgress(e->GetPath(), 16);
            return true;
        });
        Scan(reader);
        // Entries under unlisted folders are marked seen; no set is filled here.
        KeepUnder(reader.unlisted, nullptr);
        // One unlisted folder under any root makes the whole result false.
        whole = whole && reader.unlisted.empty();
    }
    Post(kScanDone);
    AppLog().Printf("ZyRCache - Done scanning user folders.\n");
    return whole;
}

// Entries under folders that could not be listed count as seen: nothing is known about
// them, so they stay.
void ZyRCache::KeepUnder(const std::vector<std::string>& folders, std::set<const ZyRCacheEntry*>* seen)
{
    if (folders.empty())
        return;
    MapLock g(mapLock_);
    for (const std::string& folder : folders) {
        // The prefix is JoinPath(folder, ""), the form entry keys are built with; the sorted map
        // keeps all keys sharing it together from lower_bound on.
        const std::string prefix = JoinPath(folder, "");
        for (auto it = entries_.lower_bound(prefix); it != entries_.end() && it->first.starts_with(prefix);
             ++it) {
            it->second->SetSeen(true);
            if (seen)
                seen->insert(it->second.get());
        }
    }
}

void ZyRCache::RemoveDeletedFiles()
{
    try {
        AppLog().Printf("ZyRCache - Checking for deleted files...\n");
        // Entries are told apart by address; every walk's handler adds those it meets, including
        // ones the walk just created.
        std::set<const ZyRCacheEntry*> seen;
        for (const std::string& root : GetWatchRoots()) {
            CatalogueReader reader(*this, root, -1, [&](const EntryPtr& e) {
                seen.insert(e.get());
                return true;
            });
            Scan(reader);
            KeepUnder(reader.unlisted, &seen);
        }
        EntryList gone;
        {
            MapLock g(mapLock_);
            for (const auto& [path, entry] : entries_) {
                // Only entries met by no walk and kept under no unlisted folder are collected.
                if (!seen.count(entry.get()))
                    gone.push_back(entry);
                if (StopAsked())
                    throw ApplicationExiting();
            }
        }
        // Removed after the lock is dropped; RemoveEntries takes it once per entry.
        RemoveEntries(gone);
        MapLock g(mapLock_);
        AppLog().Printf("ZyRCache - Done checking for deleted files. %d files removed, %d files in cache.\n",
                        static_cast<int>(gone.size()), static_cast<int>(entries_.size()));
    } catch (const ApplicationExiting&) {
        // A stop leaves the entries removed so far removed.
        AppLog().Printf("ZyRCache - Checking for deleted files stopped: the application is exiting.\n");
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRCache - *** ERROR *** Error '%s' while checking cache for deleted files.\n",
                        e.what());
    }
}

void ZyRCache::RemoveEntries(const EntryList& list)
{
    int count = 0;
    for (const auto& entry : list) {
        {
            MapLock g(mapLock_);
            const std::string path = entry->GetPath();
            auto it = entries_.find(path);
            // Erased only when the map still holds this very entry: a path a walk re-added
            // meanwhile keeps its new entry.
            if (it != entries_.end() && it->second == entry) {
                ++count;
                Post(kEntryRemoved, path);
                entries_.erase(it);
                changed_ = true;
            }
        }
        if (StopAsked())
            throw ApplicationExiting();
    }
    if (count != 0)
        AppLog().Printf("ZyRCache - Removed %d files from cache.\n", count);
}

void ZyRCache::OnFolderChanged(const std::string& folder)
{
    AppLog().Printf("ZyRCache - Change detected in folder '%s'. Scanning...\n", folder.c_str());
    ZyRFilter filter;
    // The filter limits both the search and the walk below to this folder.
    filter.SetFolder(folder, false);
    EntryList before, after;
    std::vector<std::string> unlisted;
    // The map's entries before the walk against those the walk meets; the difference gives
    // removals and arrivals.
    Search(filter, before);
    ScanFolder(filter, after, &unlisted);
    if (!unlisted.empty()) {
        // Nothing is known about a folder that cannot be listed now: its entries stay.
        AppLog().Printf("ZyRCache - Done scanning folder '%s'.\n", folder.c_str());
        return;
    }
    // Compared by entry address: a file reread in place keeps its entry and is counted in both
    // sets.
    const std::set<EntryPtr> was(before.begin(), before.end()), now(after.begin(), after.end());
    // Both ways, whatever the counts: a file deleted while another one arrived goes at once.
    for (const auto& entry : before) {
        if (now.count(entry))
            continue;
        MapLock g(mapLock_);
        const std::string path = entry->GetPath();
        auto it = entries_.find(path);
        // Skipped when the path is already gone or now holds another entry.
        if (it == entries_.end() || it->second != entry)
            continue;
        entries_.erase(it);
        changed_ = true;
        AppLog().Printf("ZyRCache - Removing deleted file %s from cache.\n", path.c_str());
        Post(kEntryRemoved, path);
    }
    for (const auto& entry : after) {
        // New here means any entry the search did not find, including one a walk elsewhere created
        // before this scan.
        if (was.count(entry))
            continue;
        const std::string path = entry->GetPath();
        AppLog().Printf("ZyRCache - New file %s detected.\n", path.c_str());
        Post(kNewEntry, path);
    }
    AppLog().Printf("ZyRCache - Done scanning folder '%s'.\n", folder.c_str());
}

void ZyRCache::RefreshCallDirection(const EntryPtr& entry)
{
    const bool wasIncoming = entry->IsIncoming(), wasOutgoing = entry->IsOutgoing();
    bool incoming = false, outgoing = false;
    const std::string path = entry->GetPath();
    ZyRFile file;
    if (!file.Open(path)) {
        AppLog().Printf("ZyRCache - Error opening file %s.\n", path.c_str());
        const int direction =
            EvaluateCallDirection(entry->GetCallerId(), entry->GetCallType(), GetCallDirectionTree());
        incoming = direction == 2;
        outgoing = direction == 3;
    } else if (entry->HasEncryptionChunk()) {
        file.ClearDirection();
    }
    file.Close(true);
    // Only a change of either flag rereads the entry and marks the catalogue changed.
    if (incoming != wasIncoming || outgoing != wasOutgoing) {
        ReloadEntry(entry);
        SetChanged();
    }
}
