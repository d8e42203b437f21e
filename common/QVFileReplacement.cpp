/*
 * Builds a replacement file beside the original and swaps it in through QVFile::Replace. The
 * constructor refuses a closed or read-only original, creates a temporary file with the original's
 * permission bits and creation attribute, and locks it. Write and CopyFrom append to the temporary
 * file, and Commit syncs it before the rename. The destructor removes the temporary file unless
 * Commit has handed its descriptor to the QVFile.
 */
#include "common/QVFileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/QVFile.h"

namespace {

void CopyCreationTime(int from, int to)
{
    char text[32];
    ssize_t n = fgetxattr(from, "user.zyr.created", text, sizeof text);
    if (n > 0)
        fsetxattr(to, "user.zyr.created", text, static_cast<size_t>(n), 0);
}

} // namespace

QVFileReplacement::QVFileReplacement(QVFile& original)
{
    if (!original.IsOpen())
        throw QVFile::Exception("Write - File is not opened");
    if (original.IsReadOnly())
        throw QVFile::Exception("Write - WriteFile error");
    const std::string path = original.GetPath();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Hidden, and without the recording's extension, so no catalogue takes it for one.
    tempPath_ = folder + "." + name + ".XXXXXX";
    // mkostemp fills in the six X characters in place, so tempPath_ names the file it created.
    fd_ = mkostemp(tempPath_.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw QVFile::Exception("Write - WriteFile error");
    struct stat st = {};
    // Only permission bits are copied; 0640 is used when the original cannot be stat'ed.
    fchmod(fd_, fstat(original.Descriptor(), &st) == 0 ? (st.st_mode & 0777) : 0640);
    CopyCreationTime(original.Descriptor(), fd_);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Taken now, so after Replace the file at the path still carries an exclusive lock; the call's
    // result is not checked.
    fcntl(fd_, F_OFD_SETLK, &fl);
}

QVFileReplacement::~QVFileReplacement()
{
    // fd_ is -1 after ReleaseDescriptor, so a committed file, now at the original path, is not
    // unlinked.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(tempPath_.c_str());
    }
}

int QVFileReplacement::ReleaseDescriptor()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void QVFileReplacement::Write(const void* data, size_t count)
{
    if (!WriteFully(fd_, data, count))
        throw QVFile::Exception("Write - WriteFile error");
    size_ += static_cast<int64_t>(count);
}

void QVFileReplacement::CopyFrom(QVFile& source, int64_t offset, uint64_t count)
{
    // At most 1 MiB at a time, and no more than is copied: most chunks are small, and a
    // buffer is zero-filled when it is made.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(count, 1 << 20)));
    source.Seek(offset, QVFile::kBegin);
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        const size_t got = source.Read(buffer.data(), want);
        // A short read past the source's end zeroes the rest of the chunk, so exactly want bytes
        // are written: a 100-byte source with offset 90 and count 20 writes 10 read bytes and 10
        // zeros.
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got),
                  buffer.begin() + static_cast<std::ptrdiff_t>(want), 0);
        Write(buffer.data(), want);
        count -= want;
    }
}

void QVFileReplacement::Commit(QVFile& target)
{
    // The data reaches the disk before the rename, so a crash never leaves the name on an
    // incomplete file.
    if (::fsync(fd_) != 0)
        throw QVFile::Exception("Write - WriteFile error");
    target.Replace(*this);
}
