#include "recorder/ConversionMemory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

} // namespace

ConversionMemory::ConversionMemory(std::string file) : file_(std::move(file)) {}

std::string ConversionMemory::DefaultFile()
{
    return (platform::UserCacheFolder() / "Quorvane" / "Zy Recorder" / "not-converted").string();
}

std::string ConversionMemory::FileFor(const std::string& recording) const
{
    if (!file_.empty())
        return file_;
    const std::string file = DefaultFile();
    if (platform::CreateFolders(fs::path(file).parent_path()))
        return file;
    return (fs::path(recording).parent_path() / kFallbackName).string();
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
        AppLog().Printf("ConversionMemory - %s belongs to another user: the recordings that do not convert "
                        "are remembered only while the recorder runs.\n",
                        file.c_str());
        return;
    }
    if (!text) {
        AppLog().Printf(
            "ConversionMemory - %s is no regular file that reads: it is not read, and is replaced once a "
            "recording does not convert.\n",
            file.c_str());
        return;
    }
    if (text->size() == kMaxFileBytes)
        text->resize(text->rfind('\n') + 1); // no line cut short: npos + 1 is 0
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long long size, inode, seconds, nanoseconds;
        if (!(fields >> size >> inode >> seconds >> nanoseconds) || fields.get() != ' ')
            continue;
        std::string path;
        std::getline(fields, path);
        if (path.empty() || failed_.count(path))
            continue;
        Stamp stamp{static_cast<off_t>(size), {}, static_cast<ino_t>(inode)};
        stamp.modified.tv_sec = static_cast<time_t>(seconds);
        stamp.modified.tv_nsec = static_cast<long>(nanoseconds);
        failed_[path] = stamp;
    }
}

// Written whole beside the old file and renamed over it; recordings that are gone or changed
// are left out, so the file keeps to the failures that still stand.
bool ConversionMemory::Save(const std::string& file) const
{
    std::string text;
    for (const auto& [path, stamp] : failed_) {
        struct stat st;
        if (path.find('\n') != std::string::npos || stat(path.c_str(), &st) != 0 ||
            !SameStamp(st, stamp.size, stamp.modified, stamp.inode))
            continue;
        text += std::to_string(stamp.size) + " " + std::to_string(stamp.inode) + " " +
                std::to_string(stamp.modified.tv_sec) + " " + std::to_string(stamp.modified.tv_nsec) + " " +
                path + "\n";
    }
    // Another account's file in that place (beside recordings that others may write) is not
    // ours to replace: the memory then lasts as long as this run.
    struct stat there;
    if (lstat(file.c_str(), &there) == 0 && there.st_uid != geteuid())
        return false;
    std::string temp = file + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = platform::WriteFully(fd, text.data(), text.size()) && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool ConversionMemory::FailedBefore(int fd, const std::string& path)
{
    Load(FileFor(path));
    const auto it = failed_.find(path);
    struct stat st;
    if (it == failed_.end() || fstat(fd, &st) != 0)
        return false;
    return SameStamp(st, it->second.size, it->second.modified, it->second.inode);
}

void ConversionMemory::NoteFailed(int fd, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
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
