/*
 * Copies recordings between folders without losing or overwriting any, and guards them with
 * exclusive flocks. CopyVerified creates a locked temporary file beside the destination, fills it
 * with CopyContent and syncs it. It then compares its CRC-32 with the source's and only then lets
 * PlaceFile rename it. PlaceFile tries the name and its "-N" variants, and it counts an identical
 * file already there as the copy. RemoveStaleCopies deletes leftover temporaries that no one
 * holds.
 */
#include "recorder/TransferCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/FileIO.h"
#include "platform/RenameNoReplace.h"
#include "platform/UniqueFd.h"
#include "recorder/FileCrc32.h"

namespace fs = std::filesystem;

namespace {

// The temporary-name marker: CreateTempBeside puts it in every temporary name, and
// RemoveStaleCopies recognises leftovers by it.
constexpr const char* kTempMark = ".zyrcopy-";
constexpr size_t kChunk = 1 << 20;

std::string FolderOf(const std::string& path)
{
    std::string folder = fs::path(path).parent_path().string();
    // A bare file name has an empty parent, which stands for the current folder.
    return folder.empty() ? "." : folder;
}

// For example, "/r/call.zyr" with n 2 gives "/r/call-2.zyr", and n 0 gives dest unchanged.
std::string Variant(const std::string& dest, int n)
{
    if (n == 0)
        return dest;
    const fs::path p(dest);
    return (p.parent_path() / (p.stem().string() + "-" + std::to_string(n) + p.extension().string()))
        .string();
}

} // namespace

bool CopyContent(int from, int to)
{
    std::vector<uint8_t> buffer(kChunk);
    off_t at = 0;
    for (;;) {
        // pread reads at an explicit offset, so the source is copied from its start and its file
        // position is left untouched.
        ssize_t n = pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!platform::WriteFully(to, buffer.data(), static_cast<size_t>(n)))
            return false;
        at += n;
    }
}

int RecordingHold::Take(const std::string& path, bool forWriting)
{
    // Any earlier hold is dropped first, so a failed take leaves nothing held.
    Release();
    platform::UniqueFd fd(
        open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return EINVAL;
    // Without waiting, a lock held by another descriptor fails with EWOULDBLOCK, which
    // IsRecordingHeld looks for.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno;
    // The holder before us may have moved the file away (a transfer unlinks its source
    // under the lock): what we hold must still be what the name names.
    struct stat named;
    if (fstat(fd.get(), &st) != 0 || st.st_nlink == 0 || lstat(path.c_str(), &named) != 0 ||
        named.st_ino != st.st_ino || named.st_dev != st.st_dev)
        return ENOENT;
    fd_ = std::move(fd);
    return 0;
}

void RecordingHold::Release()
{
    fd_.reset(); // closing the last descriptor drops the lock
}

bool IsRecordingHeld(const std::string& path)
{
    RecordingHold probe;
    // Any other result, including a missing file, counts as not held. The probe releases its lock
    // when it goes out of scope.
    return probe.Take(path) == EWOULDBLOCK;
}

bool HoldOpenFile(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

int CreateTempBeside(const std::string& dest, std::string& tempPath)
{
    const fs::path p(dest);
    // For example, "/r/call.zyr" gives "/r/.call.zyr.zyrcopy-XXXXXX", and mkostemp replaces the
    // X's. The leading dot together with the marker is what RemoveStaleCopies matches.
    tempPath = (p.parent_path() / ("." + p.filename().string() + kTempMark + "XXXXXX")).string();
    int fd = mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    fchmod(fd, 0640);
    flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

void RemoveStaleCopies(const std::string& folder)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] != '.' || name.find(kTempMark) == std::string::npos)
            continue;
        RecordingHold hold;
        // The take succeeds only when no one holds the file, so a copy another pass is still
        // writing, whose temporary file stays locked, is kept.
        if (hold.Take(entry.path().string()) == 0)
            unlink(entry.path().c_str());
    }
}

bool SameContent(const std::string& a, const std::string& b)
{
    const platform::UniqueFd da(open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const platform::UniqueFd db(open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat sa, sb;
    bool same = da && db && fstat(da.get(), &sa) == 0 && fstat(db.get(), &sb) == 0 && S_ISREG(sa.st_mode) &&
                S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
    std::vector<uint8_t> ba(kChunk), bb(kChunk);
    // The sizes are already equal, so both files are compared chunk by chunk at the same offsets,
    // and the loop stops at the first difference.
    for (off_t at = 0; same && at < sa.st_size; at += static_cast<off_t>(kChunk)) {
        const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kChunk), sa.st_size - at));
        same = platform::ReadFullyAt(da.get(), ba.data(), n, at) &&
               platform::ReadFullyAt(db.get(), bb.data(), n, at) && std::memcmp(ba.data(), bb.data(), n) == 0;
    }
    return same;
}

int PlaceFile(const std::string& temp, const std::string& dest, std::string& placed)
{
    // Tries dest, then dest-1 up to dest-999. If all of them are taken by different files, the
    // result is EEXIST.
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = Variant(dest, n);
        const int err = platform::RenameNoReplace(temp, candidate);
        if (err == 0) {
            placed = candidate;
            // The folder is synced so that the rename itself lasts.
            return platform::SyncFolder(FolderOf(candidate)) ? 0 : errno;
        }
        if (err != EEXIST)
            return err;
        // An identical file already at this name counts as the copy, so the temporary file is
        // removed and the existing name is reported as placed.
        if (SameContent(temp, candidate)) {
            unlink(temp.c_str());
            placed = candidate;
            return 0;
        }
    }
    return EEXIST;
}

CopyOutcome CopyVerified(int sourceFd, uint32_t sourceCrc, const std::string& dest, std::string& placed,
                         const std::function<void(int fd)>& adjust, int* error)
{
    int failure = 0;
    // Keeps the first errno only, and falls back to EIO when errno is 0.
    auto failed = [&failure] {
        if (failure == 0)
            failure = errno != 0 ? errno : EIO;
        return CopyOutcome::Failed;
    };
    std::string temp;
    errno = 0;
    platform::UniqueFd fd(CreateTempBeside(dest, temp));
    if (!fd) {
        failed();
        if (error)
            *error = failure;
        return CopyOutcome::Failed;
    }
    CopyOutcome outcome = CopyOutcome::Failed;
    if (CopyContent(sourceFd, fd.get()) && fsync(fd.get()) == 0) {
        const FileCrcResult copy = FileCrc32(fd.get());
        // A CRC-32 read error on the copy also counts as a mismatch.
        outcome = copy.error == 0 && copy.crc == sourceCrc ? CopyOutcome::Placed : CopyOutcome::Mismatch;
    } else {
        failed();
    }
    // The adjustment runs only on a verified copy, and it is synced again before the rename.
    if (outcome == CopyOutcome::Placed && adjust) {
        adjust(fd.get());
        if (fsync(fd.get()) != 0)
            outcome = failed();
    }
    if (fd.close() != 0 && outcome == CopyOutcome::Placed)
        outcome = failed();
    if (outcome == CopyOutcome::Placed) {
        if (const int err = PlaceFile(temp, dest, placed); err != 0) {
            errno = err;
            outcome = failed();
        }
    }
    // Every outcome except Placed removes the temporary file.
    if (outcome != CopyOutcome::Placed)
        unlink(temp.c_str());
    if (error)
        *error = outcome == CopyOutcome::Failed ? failure : 0;
    return outcome;
}
