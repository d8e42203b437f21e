#pragma once
// A recording in either format: the version-6 chunked container or a legacy file (fixed
// header followed by the audio), which is presented as a container and becomes one on
// its first save. Every operation takes the object's recursive lock; the QVFile lock and
// the process-wide passphrase lock are only ever taken inside it.
//
// Errors: Open, Save and GetAudio log and return false; chunk operations, CreateCodec,
// SetFormat, LogAction and AppendLog throw ZyRFile::Exception, ZyRFile::DecryptionException,
// ZyRFileV6's or QVFile's exceptions. Any change that moves or re-encrypts data is written
// as a complete new file that replaces the old one, so a crash or a full disk leaves either
// the old recording or the new one, whole; only a same-size header rewrite is in place.
#include "common/SettingsTree.h"
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Codec.h"
#include "common/QVFile.h"
#include "common/TextException.h"
#include "common/ZyRLegacyLoader.h"
#include "common/ZyRScoreForm.h"

class ZyRFile
{
public:
    using Tree = SettingsTree;

    struct Exception : TextException
    {
        using TextException::TextException;
    };
    struct DecryptionException : TextException
    {
        using TextException::TextException;
    };
    struct Chunk
    {
        std::string tag;
        uint64_t offset = 0; // of the 8-byte head; 0 while not stored
        uint32_t length = 0; // plain data bytes
        bool dirty = false;
        std::vector<uint8_t> data;
    };
    struct Bookmark
    {
        std::string name;
        int start = 0;
        int end = 0;
    };

    static constexpr const char* kAttr = "Header.<xmlattr>.";

    ZyRFile();
    virtual ~ZyRFile();
    ZyRFile(const ZyRFile&) = delete;
    ZyRFile& operator=(const ZyRFile&) = delete;

    // Opening, saving, closing.
    bool Open(const std::string& path);
    // The same, but the reason of a failure goes to error instead of the log, for callers
    // that report it in their own words (one line per bad file).
    bool Open(const std::string& path, std::string* error);
    bool Save();
    bool Close(bool save);
    void Reset();
    std::string GetPath() const;
    bool IsEncrypted() const;
    // The last Open failed only because another opener holds the file locked.
    bool IsInUse() const;
    // Opened for reading only (the user may not write the file): Save and LogAction refuse.
    bool IsReadOnly() const;
    int GetVersion() const;
    bool IsHeaderModified() const;

    // The object's own passphrase: tried first when opening; after a successful open it is
    // the passphrase that opened the file.
    void SetPassphrase(const std::string& passphrase);
    std::string GetPassphrase() const;

    // Chunk table.
    Chunk* FindChunk(const std::string& tag);
    Chunk& AddChunk(const std::string& tag);
    void SetChunkData(const std::string& tag, const std::vector<uint8_t>& data);
    void GetChunkData(const std::string& tag, std::vector<uint8_t>& out);
    void LoadChunkData(const std::string& tag);
    void RemoveChunk(const std::string& tag);
    bool GetChunkNames(std::vector<std::string>& out) const;
    void LoadAllChunks();
    void MarkAllDirty();

    // Audio.
    void CreateCodec();
    void GetRawAudio(std::vector<uint8_t>& out);
    void DecodeAudio(const std::vector<uint8_t>& raw, std::vector<int16_t>& out);
    bool GetAudio(std::vector<int16_t>& out);
    std::shared_ptr<Codec> GetCodec() const;

    // Activity log and score forms.
    void LogAction(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogAction(const std::string& action);
    int AppendLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string GetLogText();
    bool GetScoreForms(std::vector<std::shared_ptr<ZyRScoreForm>>& out);

    // Header: generic accessors (paths with '.', attributes under kAttr).
    std::string GetHeaderString(const std::string& path) const;
    int GetHeaderInt(const std::string& path) const;
    int64_t GetHeaderInt64(const std::string& path) const;
    bool GetHeaderBool(const std::string& path) const;
    bool SetHeaderString(const std::string& path, const std::string& value);
    bool SetHeaderInt(const std::string& path, int value);
    bool SetHeaderInt64(const std::string& path, int64_t value);
    bool SetHeaderBool(const std::string& path, bool value);
    void SetHeaderTree(const Tree& tree);
    Tree GetHeaderTree() const;

    // Header: the recording's keys.
    void SetFormat(int format);
    int GetFormat() const;
    bool SetTerminalId(const std::string& text);
    bool SetCallerId(const std::string& text);
    bool SetTime(int64_t time);
    int64_t GetTime() const;
    bool SetDuration(int seconds);
    bool SetRingTime(int seconds);
    bool SetCallType(int callType);
    bool SetImportant(int important);
    bool SetImportant(bool important) { return SetImportant(important ? 1 : 0); }
    int GetImportant() const;
    bool SetPartFlag(int part);
    bool SetSilenced(bool silenced);
    bool SetIncoming();
    bool SetOutgoing();
    bool ClearDirection();
    bool SetDirection() { return ClearDirection(); }
    bool SetBookmarks(const std::vector<Bookmark>& bookmarks);
    std::vector<Bookmark> GetBookmarks() const;

    // Process-wide passphrase store.
    static std::vector<std::string> GetPassphraseList();
    static void SetPassphraseList(const std::vector<std::string>& list);
    static bool AddPassphrase(const std::string& passphrase);
    static void SetDefaultPassphrase(const std::string& passphrase);
    static std::string GetDefaultPassphrase();

private:
    friend class ZyRFileV6;
    friend class ZyRLegacyLoader;

    void LoadHeader();
    bool HasContainerSignature() const;
    // Swaps the entry with the first of the shared list, in one step under the store's lock,
    // so that a passphrase added meanwhile by another thread is not lost.
    static void PromotePassphrase(const std::string& passphrase);
    void ChooseSavePassphrase(const std::string& own);
    void ApplyDefaultPassphrase();
    void SaveBufferedAudio();
    void ResetLocked();
    void CreateCodecFor(int format);
    template <class T> bool SetHeaderValue(const std::string& path, const T& value, const T& current);

    mutable std::recursive_mutex lock_;
    Tree header_;
    std::map<std::string, Chunk> chunks_;
    bool headerModified_ = false;
    int version_ = 6;
    std::shared_ptr<QVFile> file_;
    std::vector<int16_t> samples_; // waiting to be stored; nothing in this system fills it
    std::shared_ptr<Codec> codec_;
    bool encrypted_ = false;
    bool inUse_ = false;
    std::string savePassphrase_;
    int saveSelector_ = 2;
    std::string ownPassphrase_;
    int loadSelector_ = 2;
    // The passphrase the stored chunks are encrypted under (the one that opened the file);
    // it stays until they are rewritten, whatever the own passphrase becomes meanwhile.
    std::string loadPassphrase_;
    ZyRLegacyLoader legacy_;
};

// Header-tree functions, for the catalogue's copies too.
bool IsIncoming(const ZyRFile::Tree& header);
bool IsOutgoing(const ZyRFile::Tree& header);
std::string FormatTime64(int64_t time);
std::string FormatTimeW(const char* format, int64_t time);
int64_t DaysHoursToSeconds(int64_t days, int64_t hours);
