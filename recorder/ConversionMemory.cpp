#include "recorder/ConversionMemory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "common/QVLogger.h"
#include "platform/FileIO.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

// Far more than the lines of every recording a user may keep unconverted; a longer file is read
// no further, so that no file put in its place fills the memory.
constexpr size_t kMaxFileBytes = 4 << 20;

bool SameStamp(const struct stat& st, off_t size, const struct timespec& modified, ino_t inode)
{
    return st.st_size == size && st.st_ino == inode && st.st_mtim.tv_sec == modified.tv_sec &&
           st.st_mtim.tv_nsec == modified.tv_nsec;
}

// A path in the file's escaped form: a backslash and a line break each behind a backslash.
std::string Escape(const std::string& path)
{
    std::string out;
    for (const char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Back from the escaped form; false for a text that no path escapes to (a line cut short).
bool Unescape(std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size() || (text[i] != '\\' && text[i] != 'n'))
            return false;
        out += text[i] == 'n' ? '\n' : '\\';
    }
    text = std::move(out);
    return true;
}

} // namespace

ConversionMemory::ConversionMemory(std::string file, const Kind& kind) : file_(std::move(file)), kind_(kind)
{
}

std::string ConversionMemory::DefaultFile(const Kind& kind)
{
    return (platform::UserCacheFolder() / "Quorvane" / "Zy Recorder" / kind.name).string();
}

std::string ConversionMemory::FileFor(const std::string& recording) const
{
    if (!file_.empty())
        return file_;
    const std::string file = DefaultFile(kind_);
    if (platform::CreateFolders(fs::path(file).parent_path()))
        return file;
    return (fs::path(recording).parent_path() / kind_.fallbackName).string();
}

// Lines of "size inode seconds nanoseconds path"; a line that does not read is left out. The
// file holds a memory only when it is the user's own regular file: where it lies beside the
// recordings, another account may have put its own file, a link or a pipe there.
void ConversionMemory::Load(const std::string& file)
{
    if (loaded_[file])
        return;
    loaded_[file] = true;
    struct stat there;
    if (lstat(file.c_str(), &there) != 0)
        return; // none yet
    uid_t owner = there.st_uid;
    std::optional<std::string> text = platform::ReadRegularFile(file, kMaxFileBytes, &owner);
    if (there.st_uid != geteuid() || owner != geteuid()) {
        AppLog().Printf("%s - %s belongs to another user: %s remembered only while the recorder runs.\n",
                        kind_.logName, LogName(file).c_str(), kind_.what);
        said_[file] = true;
        return;
    }
    if (S_ISDIR(there.st_mode)) {
        // A folder may hold files of the user's own: it is not removed to make room.
        AppLog().Printf("%s - %s is a folder: it is left as it is, and %s remembered only while the "
                        "recorder runs.\n",
                        kind_.logName, LogName(file).c_str(), kind_.what);
        said_[file] = true;
        return;
    }
    if (!text) {
        AppLog().Printf("%s - %s is no regular file that reads: it is not read, and is replaced when the "
                        "memory is next written.\n",
                        kind_.logName, LogName(file).c_str());
        return;
    }
    if (text->size() == kMaxFileBytes)
        text->resize(text->rfind('\n') + 1); // no line cut short: npos + 1 is 0
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long long size, inode, seconds, nanoseconds;
        if (!(fields >> size >> inode >> seconds >> nanoseconds))
            continue;
        const int separator = fields.get();
        if (separator != ' ' && separator != '\t')
            continue;
        std::string path;
        std::getline(fields, path);
        if (separator == '\t' && !Unescape(path))
            continue;
        if (path.empty() || failed_.count(path))
            continue;
        Stamp stamp{static_cast<off_t>(size), {}, static_cast<ino_t>(inode)};
        stamp.modified.tv_sec = static_cast<time_t>(seconds);
        stamp.modified.tv_nsec = static_cast<long>(nanoseconds);
        failed_[path] = stamp;
    }
}

// Written whole beside the old file and renamed over it; recordings that are gone or changed
// are left out, so the file keeps to the failures that still stand. Where it cannot be
// written, the log says so once a run: the memory then lasts as long as the run.
void ConversionMemory::Save(const std::string& file)
{
    const int error = Write(file);
    if (error == 0 || said_[file])
        return;
    said_[file] = true;
    AppLog().Printf("%s - Cannot write %s: %s; %s remembered only while the recorder runs.\n", kind_.logName,
                    LogName(file).c_str(), std::strerror(error), kind_.what);
}

// 0, or the error that kept the file from being written.
int ConversionMemory::Write(const std::string& file) const
{
    std::string text;
    for (const auto& [path, stamp] : failed_) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !SameStamp(st, stamp.size, stamp.modified, stamp.inode))
            continue;
        // A name with a line break is written escaped, behind a tab in place of the blank.
        const bool escaped = path.find('\n') != std::string::npos;
        text += std::to_string(stamp.size) + " " + std::to_string(stamp.inode) + " " +
                std::to_string(stamp.modified.tv_sec) + " " + std::to_string(stamp.modified.tv_nsec) +
                (escaped ? "\t" + Escape(path) : " " + path) + "\n";
    }
    // Another account's file in that place (beside recordings that others may write) is not
    // ours to replace, nor is a folder: the memory then lasts as long as this run.
    struct stat there;
    if (lstat(file.c_str(), &there) == 0 && there.st_uid != geteuid())
        return EPERM;
    if (lstat(file.c_str(), &there) == 0 && S_ISDIR(there.st_mode))
        return EISDIR;
    std::string temp = file + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = platform::WriteFully(fd, text.data(), text.size()) && fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (error == 0 && rename(temp.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(temp.c_str());
    return error;
}

bool ConversionMemory::FailedBefore(int fd, const std::string& path)
{
    struct stat st;
    return fstat(fd, &st) == 0 && FailedBefore(st, path);
}

bool ConversionMemory::FailedBefore(const struct stat& st, const std::string& path)
{
    Load(FileFor(path));
    const auto it = failed_.find(path);
    return it != failed_.end() && SameStamp(st, it->second.size, it->second.modified, it->second.inode);
}

void ConversionMemory::NoteFailed(int fd, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) == 0)
        NoteFailed(st, path);
}

void ConversionMemory::NoteFailed(const struct stat& st, const std::string& path)
{
    const std::string file = FileFor(path);
    Load(file);
    failed_[path] = {st.st_size, st.st_mtim, st.st_ino};
    Save(file);
}

void ConversionMemory::Forget(const std::string& path)
{
    if (failed_.erase(path) == 0)
        return;
    Save(FileFor(path));
}
