/*
 * Wraps a descriptor opened and locked by OpenLockedRecording behind a recursive mutex, and turns
 * each failed POSIX call into a QVFile::Exception naming the operation. Each member takes lock_,
 * then checks fd_ (and readOnly_ for changes) before it touches the descriptor. Replace renames a
 * committed QVFileReplacement over path_ and takes over its descriptor, so the object stays open
 * on the same path. Creation times are kept as decimal seconds in the user.zyr.created attribute:
 * SetFileTime writes it and GetFileCreationTime reads it back.
 */
#include "common/QVFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/QVFileReplacement.h"
#include "platform/UniqueFd.h"

namespace {

bool Lock(int fd, short type)
{
    // Zeroed, so l_start and l_len are 0 and the lock covers the whole file however it grows.
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    // F_OFD_SETLK does not wait: a conflicting lock fails at once with EAGAIN or EACCES. The lock
    // belongs to the open file description and lasts until the descriptor is closed.
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The file's mode, a read-only mount or an immutable file: reading may still be allowed.
bool WritingRefused(int error)
{
    return error == EACCES || error == EROFS || error == EPERM;
}

platform::UniqueFd OpenRegular(const std::string& path, int access)
{
    // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK keeps the open from
    // waiting on a FIFO, which the regular-file check then rejects.
    platform::UniqueFd fd(::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st = {};
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
        fd.reset();
    return fd;
}

} // namespace

platform::UniqueFd OpenLockedRecording(const std::string& path, bool& readOnly, bool* inUse)
{
    readOnly = false;
    if (inUse)
        *inUse = false;
    platform::UniqueFd fd = OpenRegular(path, O_RDWR);
    // Only a refusal to write leads to a read-only retry; any other error fails at once.
    if (!fd && WritingRefused(errno)) {
        fd = OpenRegular(path, O_RDONLY);
        readOnly = true;
    }
    if (!fd)
        return {};
    if (!Lock(fd.get(), readOnly ? F_RDLCK : F_WRLCK)) {
        if (inUse)
            *inUse = errno == EAGAIN || errno == EACCES;
        return {};
    }
    // Goes back to blocking I/O for the reads and writes that follow.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

QVFile::~QVFile()
{
    Close();
}

bool QVFile::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return fd_ >= 0;
}

bool QVFile::IsReadOnly() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return fd_ >= 0 && readOnly_;
}

int QVFile::Descriptor() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return fd_;
}

void QVFile::RequireOpen(const char* notOpenText) const
{
    if (fd_ < 0)
        throw Exception(notOpenText);
}

// A replacement could be renamed over a file the user may not write, when its folder allows.
void QVFile::RequireWritable(const char* failedText) const
{
    if (readOnly_)
        throw Exception(failedText);
}

void QVFile::OpenExisting(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (fd_ >= 0)
        throw Exception("OpenExisting - File is already opened");
    bool readOnly = false, inUse = false;
    platform::UniqueFd fd = OpenLockedRecording(path, readOnly, &inUse);
    // Thrown before the plain Exception, so a caller can tell a held lock apart; InUse derives
    // from Exception, so a handler for Exception also catches it.
    if (!fd && inUse)
        throw InUse("OpenExisting - CreateFile error");
    if (!fd)
        throw Exception("OpenExisting - CreateFile error");
    fd_ = fd.release();
    readOnly_ = readOnly;
    path_ = path;
}

void QVFile::Close()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    readOnly_ = false;
    path_.clear();
}

size_t QVFile::Read(void* buffer, size_t count)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    RequireOpen("Read - File is not opened");
    size_t done = 0;
    // read may return fewer bytes than asked, so this loops. EINTR retries, and end of file stops
    // early, so the result falls below count only at end of file.
    while (done < count) {
        ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Exception("Read - ReadFile error");
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t QVFile::Write(const void* buffer, size_t count)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    RequireOpen("Write - File is not opened");
    RequireWritable("Write - WriteFile error");
    if (!WriteFully(fd_, buffer, count))
        throw Exception("Write - WriteFile error");
    return count;
}

int64_t QVFile::Seek(int64_t distance, Origin origin)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    RequireOpen("Seek - File is not opened");
    const int whence = origin == kBegin ? SEEK_SET : origin == kCurrent ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd_, static_cast<off_t>(distance), whence);
    if (pos < 0)
        throw Exception("Seek - SetFilePointerEx error");
    return pos;
}

int64_t QVFile::GetPos()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    RequireOpen("GetPos - File is not opened");
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0)
        throw Exception("getPos - SetFilePointerEx error");
    return pos;
}

int64_t QVFile::GetFileSize()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    RequireOpen("GetFileSize - File is not opened");
    struct stat st = {};
    if (fstat(fd_, &st) != 0)
        throw Exception("GetFileSize - GetFileSizeEx error");
    return st.st_size;
}

void QVFile::SetEOF(int64_t position)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    RequireOpen("SetEOF - File is not opened");
    RequireWritable("SetEOF - SetEndOfFile error");
    // -1 truncates at the current position; GetPos takes the recursive lock again without
    // blocking.
    const int64_t at = position == -1 ? GetPos() : position;
    if (at < 0 || ::ftruncate(fd_, static_cast<off_t>(at)) != 0)
        throw Exception("SetEOF - SetEndOfFile error");
}

void QVFile::SetFileTime(int64_t unixSeconds)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    RequireOpen("SetFileTime - File is not opened");
    RequireWritable("SetFileTime - SetFileTime error");
    const std::string text = std::to_string(unixSeconds);
    // Where the file system keeps no user attributes, the modification time stands in.
    if (fsetxattr(fd_, "user.zyr.created", text.data(), text.size(), 0) != 0 && errno != ENOTSUP)
        throw Exception("SetFileTime - SetFileTime error");
}

std::string QVFile::GetPath() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return path_;
}

void QVFile::Replace(QVFileReplacement& replacement)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    RequireOpen("Write - File is not opened");
    RequireWritable("Write - WriteFile error");
    // The rename replaces the name in one step, so an opener finds either the old file or the new
    // one.
    if (std::rename(replacement.tempPath_.c_str(), path_.c_str()) != 0)
        throw Exception("Write - WriteFile error");
    // The folder keeps its slash: "a/b.rec" gives "a/", while a path with no slash gives "" and
    // "." is synced instead.
    const std::string folder = path_.substr(0, path_.find_last_of('/') + 1);
    const platform::UniqueFd dir(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing the folder lets the rename itself survive a crash.
    if (dir)
        ::fsync(dir.get());
    ::close(fd_);
    // Closing the old descriptor released its lock; the new descriptor already holds the exclusive
    // lock the replacement took.
    fd_ = replacement.ReleaseDescriptor();
}

int64_t GetFileCreationTime(const std::string& path)
{
    char text[32] = {};
    // One byte stays free, so the zeroed buffer ends the text for strtoll.
    ssize_t n = getxattr(path.c_str(), "user.zyr.created", text, sizeof text - 1);
    if (n > 0)
        return std::strtoll(text, nullptr, 10);
    struct stat st = {};
    // With no attribute the modification time is used, or 0 when stat fails.
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}
