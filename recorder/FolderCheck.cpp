/*
 * Finds why a folder cannot take recordings and words the messages shown for it.
 * WhyFolderNotWritable climbs to the nearest existing part of the path and requires a folder the
 * effective user may write and enter. It adds where it stopped and, for a refusal, the group the
 * account lacks. WhyFolderFull adds a file system with no free block. An empty text means nothing
 * was found.
 */
#include "recorder/FolderCheck.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/QVLogger.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {

bool InGroup(gid_t gid)
{
    if (getegid() == gid)
        return true;
    // Counts the supplementary groups first; if the count changes before the second call, the
    // mismatch gives false.
    const int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0 || getgroups(n, groups.data()) != n)
        return false;
    for (gid_t g : groups)
        if (g == gid)
            return true;
    return false;
}

std::string GroupName(gid_t gid)
{
    // An entry that is missing or does not fit the 4096 bytes gives the numeric id.
    std::vector<char> buffer(4096);
    struct group entry, *found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

std::string UserName()
{
    std::vector<char> buffer(4096);
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(geteuid());
}

// The group that keeps the account out of a folder it could write as a member.
std::string GroupHint(const struct stat& st)
{
    // A hint comes only when the group may write and enter the folder and the account is neither
    // owner nor member. It starts with a semicolon to follow the error text.
    if ((st.st_mode & (S_IWGRP | S_IXGRP)) != (S_IWGRP | S_IXGRP) || st.st_uid == geteuid() ||
        InGroup(st.st_gid))
        return {};
    const std::string group = GroupName(st.st_gid);
    return "; the account is not a member of the group '" + group + "' that shares it (usermod -aG " + group +
           " " + UserName() + ", then log in again)";
}

// A folder that may be written but has no room left for a byte: a call would be lost there
// just the same.
std::string WhyFolderFull(const std::string& folder)
{
    struct statvfs st;
    // f_bavail counts the blocks free to unprivileged users; an empty name or a failed statvfs
    // reports nothing.
    if (folder.empty() || statvfs(folder.c_str(), &st) != 0 || st.f_bavail > 0)
        return {};
    return std::strerror(ENOSPC);
}

} // namespace

std::string WhyFolderNotWritable(const std::string& folder)
{
    if (folder.empty())
        return "no folder is set";
    fs::path at = fs::path(folder).lexically_normal();
    // A trailing slash leaves an empty filename, so /rec/ becomes /rec before the climb.
    if (at.has_filename() == false && at.has_parent_path())
        at = at.parent_path();
    struct stat st;
    // The nearest part of the path that exists (or that the account may look into): the
    // rest is made in it, or is out of reach through it.
    while (lstat(at.c_str(), &st) != 0) {
        // ENOENT and EACCES climb one level. Any other error, or reaching the root or a relative
        // path's first part, is reported as it is.
        if ((errno != ENOENT && errno != EACCES) || !at.has_parent_path() || at.parent_path() == at)
            return std::strerror(errno);
        at = at.parent_path();
    }
    // lstat lets a dangling link count as an existing part; stat then follows it.
    if (stat(at.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "'" + at.string() + "' is no folder";
    if (faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return {};
    const int error = errno;
    std::string why = std::strerror(error);
    // With only /data present, a refusal for /data/rec/new reads Permission denied (in '/data').
    // /data/ given with its slash gets no suffix.
    if (at != fs::path(folder).lexically_normal() && at.string() + "/" != folder)
        why += " (in '" + at.string() + "')";
    if (error == EACCES)
        why += GroupHint(st);
    return why;
}

bool SameFolder(const std::string& a, const std::string& b)
{
    std::error_code ec;
    // Equal normal paths match even when nothing exists. Otherwise equivalent compares the files,
    // and an error counts as different.
    return fs::path(a).lexically_normal() == fs::path(b).lexically_normal() || fs::equivalent(a, b, ec);
}

std::string WhyFolderCannotTakeFiles(const std::string& folder)
{
    const std::string why = WhyFolderNotWritable(folder);
    return why.empty() ? WhyFolderFull(folder) : why;
}

std::string MakeMissingFolder(const std::string& folder, const char* who)
{
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec))
        return {};
    if (platform::CreateFolders(folder)) {
        AppLog().Printf("%s - The folder '%s' did not exist: it has been made.\n", who, folder.c_str());
        return {};
    }
    // errno is saved first, since the calls in WhyFolderNotWritable can change it.
    const int error = errno;
    // The nearest part of the path that is in the way says more than the last mkdir.
    const std::string why = WhyFolderNotWritable(folder);
    return "it cannot be made: " + (why.empty() ? std::string(std::strerror(error)) : why);
}

std::string RecordFolderProblem(const std::string& folder, const std::string& why)
{
    return "Cannot record into the folder '" + folder + "': " + why + ". Calls are not recorded.";
}

std::string TransferFolderProblem(const std::string& folder, const std::string& buffer,
                                  const std::string& why)
{
    return "Cannot move recordings into the folder '" + folder + "': " + why +
           ". They are kept in the local buffer '" + buffer + "' until they can be moved.";
}

std::vector<std::string> RecorderFolderProblems(const std::string& logFolder, const std::string& recordFolder)
{
    std::vector<std::string> problems;
    if (const std::string why = WhyFolderNotWritable(logFolder); !why.empty())
        problems.push_back("Cannot write the shared folder '" + logFolder + "': " + why +
                           ". The recorder cannot log there.");
    // Only the record folder is also checked for free space.
    std::string why = WhyFolderNotWritable(recordFolder);
    if (why.empty())
        why = WhyFolderFull(recordFolder);
    if (!why.empty())
        problems.push_back(RecordFolderProblem(recordFolder, why));
    return problems;
}
