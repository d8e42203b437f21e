#include "recorder/ConversionMemory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/FileIO.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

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

// Lines of "size inode seconds nanoseconds path"; a line that does not read is left out.
void ConversionMemory::Load(const std::string& file)
{
    if (loaded_[file])
        return;
    loaded_[file] = true;
    std::ifstream in(file);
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
