#pragma once
// One catalogue entry: the summary of one recording file (path, file times and size, a copy
// of its header, its chunk tags, its score forms) and the outcome of the last attempt to
// read it. Entries are held by shared pointers; every operation takes the entry's own lock,
// which is always taken inside the catalogue's entry-map lock, never around it.
//
// Errors: Reload throws LoadErrorException, DecryptionError or InUseError; ReadRecord throws
// CacheFormatError (or the XML parser's error) on a bad record and never trusts a count
// beyond the bytes left in the file.
//
// An encrypted recording is summarised only in memory: its record in the catalogue file
// carries its state, flags, path, times and size, but no header, chunk tags or scores and
// no passphrase key, so the file never holds what the passphrase protects. Until its header
// is read, such an entry's time is the file's modification time, so dated queries list it.
//
// The header is kept as its XML text (as the catalogue file stores it) with the values the
// list, filters and sort read taken from it once; the tree is made only when asked for.
#include "common/SettingsTree.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "player/CacheArena.h"
#include "player/CacheRecordIO.h"
#include "player/DirScanner.h"
#include "player/HeaderText.h"
#include "player/RecordingSummary.h"

class ZyRCacheEntry
{
public:
    using Tree = SettingsTree;

    enum State : uint32_t { kLoaded = 0, kNotRead = 1, kLoadError = 2, kDecryptionError = 3 };

    class Exception : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };
    class LoadErrorException : public Exception
    {
    public:
        LoadErrorException() : Exception("ZyR load error") {}
        explicit LoadErrorException(const std::string& reason) : Exception("ZyR load error: " + reason) {}
    };
    class DecryptionError : public Exception
    {
    public:
        DecryptionError() : Exception("ZyR decryption error") {}
    };
    // Another program holds the recording locked: the entry stays not read (kNotRead), to be
    // read once the lock is gone.
    class InUseError : public Exception
    {
    public:
        InUseError() : Exception("ZyR file in use") {}
    };

    struct Score
    {
        std::string title; // UTF-8
        float score = 0;
        bool operator==(const Score&) const = default;
    };

    ZyRCacheEntry() = default;
    // An entry for a listed file, read at once (Reload's errors leave the constructor).
    ZyRCacheEntry(const std::string& path, const FileListing& listing);
    virtual ~ZyRCacheEntry() = default;
    ZyRCacheEntry(const ZyRCacheEntry&) = delete;
    ZyRCacheEntry& operator=(const ZyRCacheEntry&) = delete;

    // Header values ("" or 0 when missing or not a number).
    std::string GetPath() const;
    void SetPath(const std::string& path);
    std::string GetTerminalId() const;
    std::string GetCallerId() const;
    std::string GetCalledParty() const;
    std::string GetComment() const;
    int32_t GetDuration() const;
    int32_t GetRingTime() const;
    int32_t GetCallType() const;
    int64_t GetTime() const;
    bool GetImportant() const;
    bool GetSilenced() const;
    bool IsIncoming() const;
    bool IsOutgoing() const;
    // Names of the bookmarks whose start differs from their end; false when the header has
    // no bookmark list or a bookmark has no name.
    bool GetBookmarkNames(std::vector<std::string>& names) const;
    // Whether GetBookmarkNames yields at least one name (kept with the header values).
    bool HasBookmarks() const;
    // The header tree, made from the kept text.
    Tree GetHeader() const;
    // The header as the catalogue file stores it (XML, before scrambling).
    std::string GetHeaderText() const;
    std::vector<std::string> GetChunks() const;
    bool HasChunk(const std::string& tag) const;
    bool HasEncryptionChunk() const { return HasChunk("ENC1"); }
    std::vector<Score> GetScores() const;

    // Reads the recording again with the shared passphrase store. Its errors carry the
    // reason the recording could not be read.
    void Reload();
    // Takes what a light read found in a recording (RecordingSummary::Outcome::kRead), as
    // Reload would have read it.
    void TakeSummary(RecordingSummary&& summary);
    // Whether the recording can be read with the passphrases whose keys are given.
    bool CanDecrypt(const std::vector<size_t>& passphraseKeys);

    // The entry's record in the catalogue file, at the writer's / reader's file position.
    // ReadRecord keeps the header text in the arena when one is given (a whole catalogue's
    // load), else on the heap.
    void WriteRecord(CacheRecordWriter& out) const;
    void ReadRecord(CacheRecordReader& in, const std::shared_ptr<CacheArena>& arena = nullptr);

    // Fields the catalogue keeps directly.
    uint32_t GetState() const;
    void SetState(uint32_t state);
    bool IsEncrypted() const;
    void SetEncrypted(bool encrypted);
    bool IsSeen() const;
    void SetSeen(bool seen);
    size_t GetPassphraseKey() const;
    // True when the listing's size and times equal the entry's.
    bool SameFile(const FileListing& listing) const;
    void SetFileInfo(const FileListing& listing);
    int64_t GetCreated() const;
    int64_t GetModified() const;
    int64_t GetSize() const;

    // For tests and tools: set the summary as a reload would.
    void SetSummary(const Tree& header, const std::vector<std::string>& chunks,
                    const std::vector<Score>& scores);

private:
    void TakeTree(const Tree& header);
    bool HasChunkLocked(const std::string& tag) const;
    void SetChunks(const std::vector<std::string>& chunks);

    mutable std::recursive_mutex lock_;
    uint32_t state_ = kNotRead;
    bool seen_ = false;
    bool encrypted_ = false;
    ArenaText path_;
    int64_t created_ = 0;
    int64_t modified_ = 0;
    int64_t size_ = 0;
    ArenaText headerText_; // as HeaderTextOf writes it; empty for an empty header
    // The chunk tags, each as its length (one byte) and its bytes: a few tags fit in the
    // string itself, without memory of their own.
    std::string chunks_;
    size_t passphraseKey_ = 0;
    std::vector<Score> scores_;
    // The header values, their five texts back to back in one piece of memory: 100 000 entries
    // of five strings each were a fifth of a loaded catalogue.
    struct PackedValues
    {
        enum Text { kTerminalId, kCallerId, kCalledParty, kComment, kDirection, kTexts };
        ArenaText texts;
        uint32_t ends[kTexts] = {};
        int32_t duration = 0, ringTime = 0, callType = 0;
        int64_t time = 0;
        bool hasTime = false, important = false, silenced = false, bookmarks = false;

        void Assign(const HeaderValues& values, const std::shared_ptr<CacheArena>& arena);
        std::string_view Get(Text which) const;
    };
    PackedValues values_;
};

// The key of a passphrase: a hash of its bytes. Only ever kept in memory.
size_t PassphraseKey(const std::string& passphrase);
// The keys of the shared passphrase store's list, in store order.
std::vector<size_t> MakePassphraseKeyList();
