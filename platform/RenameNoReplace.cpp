#include "platform/RenameNoReplace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

// For file systems without hard links: claim the name by creating it exclusively (a folder
// for a folder), then move the item over the claim, which is ours, so nothing else is replaced.
int ClaimAndRename(const std::string& from, const std::string& to)
{
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return errno;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) {
        if (mkdir(to.c_str(), 0700) != 0)
            return errno;
    } else {
        const UniqueFd claim(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!claim)
            return errno;
    }
    if (rename(from.c_str(), to.c_str()) == 0)
        return 0;
    const int err = errno;
    if (folder)
        rmdir(to.c_str());
    else
        unlink(to.c_str());
    return err;
}

// A hard link fails when the name exists, which is the promise the flag gives.
int LinkThenUnlink(const std::string& from, const std::string& to)
{
    if (link(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS)
            return ClaimAndRename(from, to);
        return err;
    }
    if (unlink(from.c_str()) != 0) {
        const int err = errno;
        unlink(to.c_str()); // the file stays under its old name, as a failed rename leaves it
        return err;
    }
    return 0;
}

} // namespace

int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP)
        return LinkThenUnlink(from, to);
    return err;
}

bool SyncFolder(const std::string& folder)
{
    const UniqueFd fd(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot sync a folder (EINVAL): nothing more can be done there.
    return fd && (fsync(fd.get()) == 0 || errno == EINVAL);
}

} // namespace platform
