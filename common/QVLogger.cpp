#include "common/QVLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/QVSysUtils.h"
#include "platform/FileIO.h"

// A short text is made in one pass through a stack buffer; a longer one is measured there
// and made again at its length.
std::string VFormatText(const char* format, va_list args)
{
    char small[256];
    va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    if (n <= 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(out.data(), out.size(), format, copy);
    va_end(copy);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = VFormatText(format, args);
    va_end(args);
    return s;
}

std::string OneLogLine(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inBreak = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            inBreak = true;
            continue;
        }
        if (inBreak && !out.empty())
            out += " | ";
        inBreak = false;
        out += c;
    }
    return out;
}

std::string LogName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

CQVLogger::CQVLogger() : folder_(QVSysUtils::GetLogFolder())
{
    RecomputePaths();
}

namespace {
constexpr int64_t kPathCheckIntervalMs = 1000;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

CQVLogger::~CQVLogger()
{
    // Lets an entry that another thread is writing finish first.
    std::lock_guard<std::recursive_mutex> g(lock_);
    CloseFile();
}

void CQVLogger::CloseFile()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

// Whether the path still names the open file: another process sharing the log may have
// moved it aside or removed it.
bool CQVLogger::FileStillAtPath()
{
    struct stat atPath
    {
    }, open{};
    return stat(path_.c_str(), &atPath) == 0 && fstat(fd_, &open) == 0 && atPath.st_ino == open.st_ino &&
           atPath.st_dev == open.st_dev;
}

bool CQVLogger::OpenFile()
{
    if (fd_ >= 0) {
        const int64_t now = SteadyMs();
        if (now < nextPathCheckMs_)
            return true;
        nextPathCheckMs_ = now + kPathCheckIntervalMs;
        if (FileStillAtPath())
            return true;
        CloseFile();
    }
    // A log in the machine-wide tree is appended to by every member of its group.
    fd_ = platform::OpenCreating(path_, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
    nextPathCheckMs_ = SteadyMs() + kPathCheckIntervalMs;
    return fd_ >= 0;
}

void CQVLogger::RecomputePaths()
{
    CloseFile();
    std::string base = folder_;
    if (!base.empty() && base.back() != '/')
        base += '/';
    path_ = base + name_ + ".txt";
    oldPath_ = base + name_ + "-old.txt";
}

void CQVLogger::SetName(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    name_ = name;
    RecomputePaths();
}

void CQVLogger::SetFolder(const std::string& folder)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    folder_ = folder;
    RecomputePaths();
}

void CQVLogger::SetSizeLimit(uint32_t bytes)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    sizeLimit_ = bytes;
}

void CQVLogger::SetCallback(Callback callback)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    callback_ = std::move(callback);
}

std::string CQVLogger::GetPath() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return path_;
}

std::string CQVLogger::GetOldPath() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return oldPath_;
}

void CQVLogger::Printf(const char* format, ...)
{
    if (!IsEnabled())
        return;
    va_list args;
    va_start(args, format);
    Write(true, format, args);
    va_end(args);
}

void CQVLogger::VPrintf(const char* format, va_list args)
{
    if (!IsEnabled())
        return;
    Write(true, format, args);
}

void CQVLogger::PrintfRaw(const char* format, ...)
{
    if (!IsEnabled())
        return;
    va_list args;
    va_start(args, format);
    Write(false, format, args);
    va_end(args);
}

void CQVLogger::VPrintfRaw(const char* format, va_list args)
{
    if (!IsEnabled())
        return;
    Write(false, format, args);
}

// "YYYY/MM/DD hh:mm:ss.mmm : " in local time. The text up to the seconds is made once a
// second; an entry adds only the milliseconds.
void CQVLogger::AppendTimePrefix()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    if (tv.tv_sec != prefixSecond_ || prefixLength_ == 0) {
        std::tm tm{};
        localtime_r(&tv.tv_sec, &tm);
        const int n =
            std::snprintf(prefix_, sizeof prefix_, "%04d/%02d/%02d %02d:%02d:%02d.", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        prefixLength_ = n > 0 && static_cast<size_t>(n) < sizeof prefix_ ? static_cast<size_t>(n) : 0;
        prefixSecond_ = tv.tv_sec;
    }
    const int ms = static_cast<int>(tv.tv_usec / 1000);
    const char tail[] = {char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10), ' ', ':', ' '};
    entry_.insert(entry_.end(), prefix_, prefix_ + prefixLength_);
    entry_.insert(entry_.end(), tail, tail + sizeof tail);
}

// Formats behind what the entry holds, in the buffer kept from entry to entry.
void CQVLogger::AppendFormatted(const char* format, va_list args)
{
    const size_t start = entry_.size();
    // A format with no conversion is its own text.
    if (!std::strchr(format, '%')) {
        entry_.insert(entry_.end(), format, format + std::strlen(format));
        return;
    }
    entry_.resize(std::max(entry_.capacity(), start + 256));
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(entry_.data() + start, entry_.size() - start, format, copy);
    va_end(copy);
    if (n < 0) {
        entry_.resize(start);
        return;
    }
    if (start + static_cast<size_t>(n) >= entry_.size()) {
        entry_.resize(start + static_cast<size_t>(n) + 1);
        va_copy(copy, args);
        std::vsnprintf(entry_.data() + start, entry_.size() - start, format, copy);
        va_end(copy);
    }
    entry_.resize(start + static_cast<size_t>(n));
}

// Opens the file if need be (making it anew when it was removed since the last entry,
// its last link gone) and gives its size; false when it cannot be opened.
bool CQVLogger::ReadyFile(uint64_t& size)
{
    if (!OpenFile())
        return false;
    struct stat st
    {
    };
    if (fstat(fd_, &st) != 0 || st.st_nlink == 0) {
        CloseFile();
        if (!OpenFile() || fstat(fd_, &st) != 0)
            return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

void CQVLogger::Rotate()
{
    CloseFile();
    std::remove(oldPath_.c_str());
    std::rename(path_.c_str(), oldPath_.c_str());
}

void CQVLogger::Notify(const char* message, size_t length)
{
    // A copy: the callback may log, which reuses the entry's buffer.
    if (callback_)
        callback_(std::string(message, length));
}

namespace {
// The groups open on this thread, innermost first (linked through Group::outer_).
thread_local CQVLogger::Group* t_groups = nullptr;
} // namespace

CQVLogger::Group::Group(CQVLogger& log) : log_(log), outer_(t_groups)
{
    for (Group* g = outer_; g; g = g->outer_)
        if (&g->log_ == &log)
            holds_ = false;
    t_groups = this;
}

CQVLogger::Group::~Group()
{
    t_groups = outer_;
    if (holds_ && !entries_.empty())
        log_.Flush(*this);
}

void CQVLogger::Group::Discard()
{
    text_.clear();
    entries_.clear();
}

CQVLogger::Group* CQVLogger::HoldingGroup()
{
    for (Group* g = t_groups; g; g = g->outer_)
        if (&g->log_ == this && g->holds_)
            return g;
    return nullptr;
}

// The group's entries as single entries would have gone: the file is moved aside after
// the entry that takes it past the limit and the rest go to the new file; an entry the
// file cannot take is dropped unheard, with those after it.
void CQVLogger::Flush(Group& group)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    uint64_t size = 0;
    if (!ReadyFile(size))
        return;
    const std::string& text = group.text_;
    size_t written = 0, kept = 0;
    for (const auto& [end, message] : group.entries_) {
        size += end - (kept ? group.entries_[kept - 1].first : 0);
        ++kept;
        if (size <= sizeLimit_)
            continue;
        platform::WriteFully(fd_, text.data() + written, end - written);
        written = end;
        Rotate();
        if (kept < group.entries_.size() && !ReadyFile(size))
            break;
    }
    if (written < text.size() && kept == group.entries_.size())
        platform::WriteFully(fd_, text.data() + written, text.size() - written);
    for (size_t i = 0; i < kept; ++i) {
        const auto& [end, message] = group.entries_[i];
        Notify(text.data() + message, end - message);
    }
}

// Makes an entry in entry_ (the prefix, then what fill adds) and writes it or keeps it in the
// group holding the thread's entries.
template <class Fill> void CQVLogger::Make(bool withPrefix, Fill&& fill)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Group* group = HoldingGroup();
    uint64_t size = 0;
    if (!group && !ReadyFile(size))
        return;
    entry_.clear();
    if (withPrefix)
        AppendTimePrefix();
    const size_t messageStart = entry_.size();
    fill();
    Commit(group, size, messageStart);
}

void CQVLogger::Print(std::string_view text)
{
    if (!IsEnabled())
        return;
    Make(true, [&] { entry_.insert(entry_.end(), text.begin(), text.end()); });
}

void CQVLogger::Write(bool withPrefix, const char* format, va_list args)
{
    Make(withPrefix, [&] { AppendFormatted(format, args); });
}

// The entry made in entry_ goes to the group holding it or, with the file ready at the size
// given, to the file.
void CQVLogger::Commit(Group* group, uint64_t size, size_t messageStart)
{
    if (group) {
        const size_t start = group->text_.size();
        group->text_.append(entry_.data(), entry_.size());
        group->entries_.emplace_back(group->text_.size(), start + messageStart);
        return;
    }
    // One write per entry, so entries of other processes sharing the file never interleave.
    platform::WriteFully(fd_, entry_.data(), entry_.size());
    if (size + entry_.size() > sizeLimit_)
        Rotate();
    Notify(entry_.data() + messageStart, entry_.size() - messageStart);
}
