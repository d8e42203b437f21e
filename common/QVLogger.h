#pragma once
// The program's text log: one time-stamped entry per call, appended to <folder>/<name>.txt,
// moved aside to <name>-old.txt once the file passes its size limit. The file is kept open
// between entries and an entry is formatted into a buffer kept between entries, so an entry
// costs one format and one write; a file removed meanwhile is made anew with the next entry.
// Any thread may log;
// one recursive lock serialises entries (the callback runs under it, so a callback must
// not wait for a thread that is itself logging). A disabled logger costs one flag test.
// A burst of entries (a table logged line by line) can be written as one: see Group.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CQVLogger
{
public:
    using Callback = std::function<void(const std::string&)>;

    CQVLogger(); // folder GetLogFolder(), name "Log", enabled, 20 MiB
    virtual ~CQVLogger();

    void SetName(const std::string& name);
    void SetFolder(const std::string& folder);
    void SetEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
    bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    void SetSizeLimit(uint32_t bytes);
    void SetCallback(Callback callback);
    std::string GetPath() const;
    std::string GetOldPath() const;

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // The same entry without the time prefix.
    void PrintfRaw(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintfRaw(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // An entry of text made already (with the time prefix): no format to go through.
    void Print(std::string_view text);

    // While a group is open, the entries its thread makes in this logger are kept and go to
    // the file together when the outermost group of the thread closes: one write and one
    // check of the file for the lot instead of one per entry. Each entry keeps its own time
    // prefix, the file is still moved aside right after the entry that takes it past the
    // limit, and the callback hears each entry (in order) once it is written. Entries of
    // other threads meanwhile are written at once. The lock is not held between entries,
    // so a group may hold other locks and wait for other threads. Stack objects only.
    class Group
    {
    public:
        explicit Group(CQVLogger& log);
        ~Group();
        Group(const Group&) = delete;
        Group& operator=(const Group&) = delete;
        // Drops the entries kept so far: they are never written nor heard (a repetition
        // not worth a line). Only the outermost group of the logger on its thread keeps
        // entries; on an inner group this does nothing.
        void Discard();

    private:
        friend class CQVLogger;
        CQVLogger& log_;
        Group* outer_;      // the thread's group opened before this one, of any logger
        bool holds_ = true; // the outermost group of this logger on this thread
        std::string text_;  // the kept entries, one after another
        // Where each kept entry ends in text_, and where its message (after the prefix) begins.
        std::vector<std::pair<size_t, size_t>> entries_;
    };

private:
    void Write(bool withPrefix, const char* format, va_list args);
    template <class Fill> void Make(bool withPrefix, Fill&& fill);
    void Commit(Group* group, uint64_t size, size_t messageStart);
    Group* HoldingGroup();
    void Flush(Group& group);
    bool ReadyFile(uint64_t& size);
    void Rotate();
    void Notify(const char* message, size_t length);
    void AppendTimePrefix();
    void AppendFormatted(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void RecomputePaths();
    bool OpenFile();
    void CloseFile();
    bool FileStillAtPath();

    mutable std::recursive_mutex lock_;
    std::string folder_;
    std::string name_ = "Log";
    std::string path_;
    std::string oldPath_;
    std::atomic<bool> enabled_{true};
    uint32_t sizeLimit_ = 0x1400000;
    Callback callback_;
    // The file stays open between entries; -1 when it is not open. Whether the path still
    // names it is checked now and then (another process may have moved it aside).
    int fd_ = -1;
    int64_t nextPathCheckMs_ = 0;
    // An entry is made in one buffer kept between entries, behind a time prefix whose text
    // up to the seconds is made once a second.
    std::vector<char> entry_;
    char prefix_[32] = {};
    size_t prefixLength_ = 0;
    int64_t prefixSecond_ = -1;
};

// printf formatting into a std::string, measured first, so any length fits.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormatText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A text of several lines (a message the user sees in a box) as one log line: each run of
// line breaks (CR, LF, CRLF, blank lines between) becomes " | ", so an entry stays one line.
std::string OneLogLine(std::string_view text);
// A name (a file's) as one log line: each CR and LF shows as \r and \n, everything else as it is.
std::string LogName(std::string_view name);

#include "common/Singleton.h"

// The program's one logger.
inline CQVLogger& AppLog()
{
    return *Singleton<CQVLogger>::Instance();
}
