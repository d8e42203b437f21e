// The catalogue file ZyRCache.dat: "ZYRC", version 3, then the entry records back to back.
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "common/FileStamp.h"
#include "common/LittleEndian.h"
#include "common/QVLogger.h"
#include "common/XMLSettings.h"
#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "player/CacheArena.h"
#include "player/ZyRCache.h"

namespace {

constexpr char kMagic[4] = {'Z', 'Y', 'R', 'C'};
constexpr int32_t kVersion = 3;
constexpr size_t kFlushBytes = 1 << 20;
constexpr size_t kLoadBatch = 1024;
constexpr size_t kReadBuffer = 1 << 20;
// More than any mark (FileStamp's one line) holds: whatever else lies in its place is read no
// further.
constexpr size_t kMarkBytes = 128;
using MapLock = std::lock_guard<std::recursive_mutex>;

// Whether the catalogue file holds file errors told apart from locked recordings: the
// attribute on it, or, where its file system keeps none, the mark beside it made for it. The
// recordings folder may be one that others write: a pipe, a link or a huge file put in the
// mark's place is no mark, and is neither waited on, nor followed, nor read whole.
bool ErrorsChecked(const std::string& cacheFile)
{
    if (getxattr(cacheFile.c_str(), ZyRCache::kErrorsCheckedAttribute, nullptr, 0) >= 0)
        return true;
    const auto text = platform::ReadRegularFile(ZyRCache::ErrorsCheckedFile(cacheFile), kMarkBytes);
    const auto marked = text ? FileStamp::FromText(*text) : std::nullopt;
    return marked && marked == FileStamp::Of(cacheFile);
}

// A mark that cannot be written costs only a second reading of the broken recordings at the
// next start, as before there were marks: the save stands.
void MarkErrorsCheckedBeside(const std::string& cacheFile)
{
    const auto stamp = FileStamp::Of(cacheFile);
    if (!stamp)
        return;
    try {
        WriteFileAtomically(ZyRCache::ErrorsCheckedFile(cacheFile), stamp->ToText(), 0600);
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRCache - Could not keep the mark of checked file errors beside the cache: %s\n",
                        e.what());
    }
}

} // namespace

void ZyRCache::LoadCache()
{
    AppLog().Printf("ZyRCache - Loading cache...\n");
    Post(kLoadStarted);
    try {
        const std::string path = GetCacheFile();
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) {
            const uint64_t size = std::filesystem::file_size(path, ec);
            std::vector<char> buffer(kReadBuffer);
            std::ifstream in;
            in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            in.open(path, std::ios::binary);
            if (!in || ec)
                throw std::runtime_error("cannot open cache file");
            ResetProgress(static_cast<int32_t>(std::min<uint64_t>(size, INT32_MAX)));
            // A file shorter than its head reads as an empty catalogue.
            uint8_t head[8] = {'Z', 'Y', 'R', 'C', kVersion, 0, 0, 0};
            in.read(reinterpret_cast<char*>(head), sizeof head);
            in.clear();
            if (std::memcmp(head, kMagic, 4) != 0 || le::GetI32(head + 4) != kVersion)
                throw std::runtime_error("wrong cache version");
            const bool errorsChecked = ErrorsChecked(path);
            {
                MapLock g(mapLock_);
                entries_.clear();
            }
            CacheRecordReader reader(in, size, 8);
            // The entries and their header texts are made in memory of their own: taken a
            // few large pieces at a time, it costs far fewer page faults than one malloc each.
            const auto arena = std::make_shared<CacheArena>();
            const CacheArenaAllocator<ZyRCacheEntry> inArena(arena);
            // Records are read without the map lock and stored a batch at a time, so that
            // queries are answered while a big catalogue loads.
            std::vector<EntryPtr> batch;
            batch.reserve(kLoadBatch);
            auto store = [&] {
                MapLock g(mapLock_);
                for (auto& entry : batch) {
                    std::string key = entry->GetPath();
                    // Saved in map order, so each record goes at the end of the map.
                    entries_.insert_or_assign(entries_.end(), std::move(key), std::move(entry));
                }
                batch.clear();
            };
            try {
                // A stop is looked for once a batch: asking is a system call.
                while (!reader.AtEnd() && !(batch.empty() && StopAsked())) {
                    auto entry = std::allocate_shared<ZyRCacheEntry>(inArena);
                    try {
                        entry->ReadRecord(reader, arena);
                    } catch (const std::bad_alloc& e) {
                        AppLog().Printf("ZyRCache - *** ERROR *** Memory exception %s while loading cache.\n",
                                        e.what());
                        throw;
                    } catch (const std::exception& e) {
                        AppLog().Printf(
                            "ZyRCache - *** ERROR *** Error '%s' loading ZyR cache entry while loading "
                            "cache.\n",
                            e.what());
                        break;
                    }
                    // A file error of an earlier program is read again when it is met: the
                    // cause may be gone (another program's lock, which those programs took
                    // for a broken file).
                    if (!errorsChecked && entry->GetState() == ZyRCacheEntry::kLoadError)
                        entry->SetState(ZyRCacheEntry::kNotRead);
                    if (reader.Position() % 10 == 0) {
                        {
                            std::lock_guard<std::mutex> s(status_.lock);
                            status_.count =
                                static_cast<int32_t>(std::min<uint64_t>(reader.Position(), INT32_MAX));
                            status_.text = entry->GetPath();
                        }
                        PostProgress();
                    }
                    batch.push_back(std::move(entry));
                    if (batch.size() == kLoadBatch)
                        store();
                }
            } catch (...) {
                store();
                throw;
            }
            store();
        }
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRCache - *** ERROR *** Error '%s' while loading cache.\n", e.what());
    } catch (...) {
        AppLog().Printf("ZyRCache - *** ERROR *** Error while loading cache.\n");
    }
    Post(kLoadDone);
    MapLock g(mapLock_);
    AppLog().Printf("ZyRCache - Cache loaded, %d entries in cache.\n", static_cast<int>(entries_.size()));
}

bool ZyRCache::SaveCache()
{
    AppLog().Printf("ZyRCache - Saving cache...\n");
    EntryList list;
    {
        MapLock g(mapLock_);
        // The requests made so far are met by this save; one made while the file is being
        // written may follow a change the list below misses, so it stays for the next save.
        saveEvent_.Reset();
        if (!changed_) {
            AppLog().Printf("ZyRCache - Done saving cache. No changes detected.\n");
            return true;
        }
        list.reserve(entries_.size());
        for (const auto& [path, entry] : entries_)
            list.push_back(entry);
        changed_ = false;
        newEntries_ = 0;
        lastSaveMs_ = NowMs();
    }
    bool saved = false;
    try {
        const std::string path = GetCacheFile();
        platform::CreateFolders(std::filesystem::path(path).parent_path());
        bool marked = false;
        WriteFileAtomically(
            path,
            [&](int fd) {
                marked = fsetxattr(fd, kErrorsCheckedAttribute, "1", 1, 0) == 0;
                CacheRecordWriter out;
                out.Write(kMagic, 4);
                out.U32(kVersion);
                // A save under way is finished also when the program is exiting: the exit
                // would save the same entries again, and the file is replaced only when whole.
                for (const auto& entry : list) {
                    entry->WriteRecord(out);
                    if (out.Buffer().size() >= kFlushBytes)
                        out.FlushTo(fd);
                }
                out.FlushTo(fd);
            },
            0600);
        if (!marked)
            MarkErrorsCheckedBeside(path);
        AppLog().Printf("ZyRCache - Done saving cache. %d entries saved.\n", static_cast<int>(list.size()));
        saved = true;
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRCache - *** ERROR *** Error '%s' while saving cache.\n", e.what());
    } catch (...) {
        AppLog().Printf("ZyRCache - *** ERROR *** Error while saving cache.\n");
    }
    if (!saved)
        SetChanged(); // the next save tries again
    return saved;
}
