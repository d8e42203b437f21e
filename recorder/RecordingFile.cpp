/*
 * Wraps one open recording descriptor together with an O_PATH handle on its folder and its name,
 * so the file can be written, synced, truncated and later found again after the folder moves.
 * Create makes the file unnamed and held before linking it, and falls back to an exclusive named
 * create; OpenForUpdate reopens an existing file only when HoldOpenFile succeeds. Free helpers
 * build on it: numbered unique .zyr.tmp creation, a no-replace rename to .zyr, an exclusive copy
 * and a snapshot copy, plus the mapping of errno to the numeric codes WindowsFileError returns.
 */
#include "recorder/RecordingFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <vector>

#include "common/QVRecordFileHdr.h"
#include "platform/FileIO.h"
#include "platform/RenameNoReplace.h"
#include "recorder/TransferCopy.h"

namespace {

// The folder of path, held by an O_PATH descriptor: names are made in it, and it is found
// again where it has been moved. name is set to the file's name in it.
platform::UniqueFd OpenFolderOf(const std::string& path, std::string& name)
{
    const std::filesystem::path p(path);
    const std::string folder = p.parent_path().string();
    name = p.filename().string();
    // A bare file name has no parent, so the current folder "." is opened instead.
    return platform::UniqueFd(open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

int RecordingFile::Create(const std::string& path)
{
    // Any earlier file is released first; on failure the object stays closed.
    Close();
    std::string name;
    platform::UniqueFd folder = OpenFolderOf(path, name);
    if (!folder)
        return errno;
    int err = CreateHeld(folder.get(), name);
    // Only EOPNOTSUPP from CreateHeld selects the plain way; other errors are returned as they
    // are.
    if (err == EOPNOTSUPP) {
        // A file system without unnamed files: the name shows an instant before the lock.
        fd_.reset(
            openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
        err = fd_ ? 0 : errno;
        if (err == 0)
            HoldOpenFile(fd_.get());
    }
    // The folder and name are kept only on success; WhereNow needs both.
    if (err == 0) {
        folder_ = std::move(folder);
        name_ = name;
    }
    return err;
}

// The file is made unnamed, locked, and only then linked under its name, so nobody can
// see it unlocked (recovery would take a new recording for an orphan).
int RecordingFile::CreateHeld(int folder, const std::string& name)
{
    platform::UniqueFd fd(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0640));
    if (!fd)
        return errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EROFS ? errno : EOPNOTSUPP;
    HoldOpenFile(fd.get());
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // Linking through /proc gives the unnamed file its name and never replaces one, so a taken
    // name fails; the descriptor then closes and the unnamed file vanishes.
    if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno == ENOENT ? EOPNOTSUPP : errno; // no /proc: the plain way
    fd_ = std::move(fd);
    return 0;
}

int RecordingFile::OpenForUpdate(const std::string& path)
{
    Close();
    platform::UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return errno;
    if (!HoldOpenFile(fd.get()))
        return EBUSY; // the transfer or a dialog has it: it is not ours to write
    // Starts at the end, as Append does on each call.
    if (lseek(fd.get(), 0, SEEK_END) < 0)
        return errno;
    fd_ = std::move(fd);
    // The folder is opened after the file is held; if that open fails, WhereNow returns false for
    // a named file.
    folder_ = OpenFolderOf(path, name_);
    return 0;
}

bool RecordingFile::Append(std::span<const uint8_t> data)
{
    if (!fd_)
        return false;
    // Seeking to the end on each call keeps appends after any WriteAt.
    if (lseek(fd_.get(), 0, SEEK_END) < 0)
        return false;
    return platform::WriteFully(fd_.get(), data.data(), data.size());
}

bool RecordingFile::WriteAt(int64_t offset, std::span<const uint8_t> data)
{
    return fd_ && platform::WriteFullyAt(fd_.get(), data.data(), data.size(), offset);
}

bool RecordingFile::Sync()
{
    return fd_ && fdatasync(fd_.get()) == 0;
}

int64_t RecordingFile::Size() const
{
    struct stat st;
    if (!fd_ || fstat(fd_.get(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool RecordingFile::Truncate(int64_t size)
{
    return fd_ && ftruncate(fd_.get(), static_cast<off_t>(size)) == 0;
}

bool RecordingFile::Close()
{
    folder_.reset();
    name_.clear();
    return fd_.close() == 0;
}

bool RecordingFile::WhereNow(std::string& path) const
{
    struct stat st;
    if (!fd_ || fstat(fd_.get(), &st) != 0)
        return false;
    path.clear();
    // No links left means the file was deleted: true with an empty path.
    if (st.st_nlink == 0)
        return true;
    if (!folder_)
        return false;
    std::vector<char> name(PATH_MAX + 1);
    const std::string self = "/proc/self/fd/" + std::to_string(folder_.get());
    // The folder's descriptor link gives its current absolute path, so a moved folder is followed.
    const ssize_t n = readlink(self.c_str(), name.data(), name.size() - 1);
    if (n <= 0 || name[0] != '/')
        return false;
    std::string folder(name.data(), static_cast<size_t>(n));
    // Still this file under its name there: a file renamed on its own is not followed.
    struct stat there;
    // The name must still lead to the same inode and device, or the path is not reported.
    if (fstatat(folder_.get(), name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        there.st_ino != st.st_ino || there.st_dev != st.st_dev)
        return false;
    // Adds a slash unless the folder is the root.
    path = folder + (folder.back() == '/' ? "" : "/") + name_;
    return true;
}

bool RecordingFile::IsAt(const std::string& path) const
{
    struct stat st, there;
    // Compares inode and device, so any hard link or a symbolic link that resolves to the same
    // file counts as this file.
    return fd_ && fstat(fd_.get(), &st) == 0 && stat(path.c_str(), &there) == 0 &&
           st.st_ino == there.st_ino && st.st_dev == there.st_dev;
}

bool RecordingFile::CopyTo(RecordingFile& to) const
{
    return fd_ && to.fd_ && CopyContent(fd_.get(), to.fd_.get());
}

int WindowsFileError(int error)
{
    // Maps errno values to fixed numeric codes; an unlisted value e becomes 1000 + e, so EBUSY
    // (16) gives 1016.
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
    case EEXIST:
    case ELOOP:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
        return 5;
    case ENAMETOOLONG:
        return 123;
    case EIO:
    case ENOSPC:
    case EDQUOT:
        return 1236;
    default:
        return 1000 + error;
    }
}

int CopyFileExclusive(const std::string& from, const std::string& to)
{
    RecordingFile out;
    const platform::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    // The source is opened before the target is made, so a missing source leaves nothing behind.
    if (!in)
        return errno;
    int err = out.Create(to);
    const bool created = err == 0;
    std::vector<uint8_t> buffer(1 << 16);
    while (err == 0) {
        ssize_t n = read(in.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            err = errno;
        if (n <= 0)
            break;
        if (!out.Append({buffer.data(), static_cast<size_t>(n)}))
            err = errno ? errno : EIO;
    }
    // Both the data flush and the close must succeed, or the copy is treated as failed.
    if (err == 0 && !(out.Sync() && out.Close()))
        err = errno ? errno : EIO;
    // Only a file this call created is removed, so a target that already existed (EEXIST) is never
    // deleted.
    if (err != 0 && created)
        unlink(to.c_str());
    return err;
}

namespace {

bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string Numbered(const std::string& title, int n)
{
    return n == 0 ? title : title + "-" + std::to_string(n);
}

} // namespace

int CreateUniqueRecording(RecordingFile& file, const std::string& folder, const std::string& base,
                          std::string& title, std::string& path)
{
    // Starting at EEXIST enters the loop: base, base-1 … base-999 are tried, and EEXIST is
    // returned when all are taken.
    int err = EEXIST;
    for (int n = 0; n < 1000 && err == EEXIST; ++n) {
        title = Numbered(base, n);
        path = folder + title + ".zyr.tmp";
        // A number is skipped when its final .zyr exists even if the .tmp name is free: with
        // "call.zyr" present the first try is "call-1.zyr.tmp".
        err = Exists(folder + title + ".zyr") ? EEXIST : file.Create(path);
    }
    return err;
}

int RenameToUniqueName(const std::string& temp, const std::string& folder, const std::string& title,
                       std::string& final)
{
    int err = EEXIST;
    for (int n = 0; n < 1000 && err == EEXIST; ++n) {
        final = folder + Numbered(title, n) + ".zyr";
        // Each EEXIST result moves to the next number, up to 1000 names; any other result ends the
        // loop.
        err = platform::RenameNoReplace(temp, final);
    }
    if (err == 0)
        platform::SyncFolder(folder); // the new name survives a power loss
    return err;
}

std::string MakeSnapshotCopy(const std::string& from, const std::string& base)
{
    int err = EEXIST;
    std::string copy;
    for (int n = 0; n < 1000 && err == EEXIST; ++n) {
        // Same numbering as above; CopyFileExclusive never overwrites, so an existing name only
        // moves to the next number.
        copy = Numbered(base, n) + ".zyr";
        err = CopyFileExclusive(from, copy);
    }
    if (err != 0)
        return {};
    // Only a copy whose header reads back and takes the change is a snapshot.
    CQVRecordFileHdr header;
    // The header must read back at exactly LegacyHeader::kSize bytes.
    bool ok = header.Load(copy, "") == LegacyHeader::kSize;
    if (ok) {
        const uint8_t notImportant[4] = {0, 0, 0, 0}; // the important flag at offset 12
        RecordingFile file;
        // Whatever the source's mark, the snapshot is stored as not important.
        ok = file.OpenForUpdate(copy) == 0 && file.WriteAt(12, notImportant) && file.Sync() && file.Close();
    }
    if (!ok) {
        // A copy that fails the check is removed, and the empty string reports failure.
        unlink(copy.c_str());
        return {};
    }
    return copy;
}
