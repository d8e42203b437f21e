/*
 * Moves files into a freedesktop.org-style trash. MoveToTrash resolves the path and calls
 * FindTrash. FindTrash picks the home trash when the item shares its device; otherwise it picks a
 * per-user trash at the top of the item's volume. WriteInfo reserves a free name by creating its
 * .trashinfo file exclusively, and only then does RenameNoReplace move the item into files/. The
 * info file is removed again when the move fails.
 */
#include "platform/Trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/RenameNoReplace.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

struct TrashPlace
{
    fs::path folder; // the trash folder holding files/ and info/
    fs::path topdir; // empty for the home trash: Path keys are then absolute
};

// A folder of ours, made 0700 when missing; a link or a file in its place is refused.
int EnsurePrivateFolder(const fs::path& folder)
{
    // mkdir makes only the last level; an existing entry is accepted only after lstat shows a
    // directory that this user owns.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return EPERM;
    return 0;
}

int EnsureTrashFolder(const fs::path& trash)
{
    int err = EnsurePrivateFolder(trash);
    if (err == 0)
        err = EnsurePrivateFolder(trash / "files");
    if (err == 0)
        err = EnsurePrivateFolder(trash / "info");
    return err;
}

// The highest folder above the path on the same device: the volume's top.
fs::path TopDirOf(const fs::path& path, dev_t device)
{
    // Climbs while the next parent is still on the item's device. For /media/usb/docs/a.txt on a
    // volume mounted at /media/usb, it stops at /media/usb, because /media lies on another device.
    fs::path top = path.parent_path();
    while (top.has_relative_path()) {
        struct stat st;
        if (stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = top.parent_path();
    }
    return top;
}

// The home trash's device, found from the nearest folder of it that exists.
bool HomeTrashDevice(dev_t& device)
{
    fs::path p = HomeTrashFolder();
    struct stat st;
    // The trash may not exist yet, so the walk goes up to the nearest folder that does; if even
    // the root cannot be read, it fails.
    while (stat(p.c_str(), &st) != 0) {
        if (!p.has_relative_path())
            return false;
        p = p.parent_path();
    }
    device = st.st_dev;
    return true;
}

int VolumeTrash(const fs::path& topdir, TrashPlace& place)
{
    const std::string uid = std::to_string(geteuid());
    // An administrator's shared .Trash counts only when it is a real sticky folder.
    struct stat st;
    const fs::path shared = topdir / ".Trash";
    // lstat makes a link named .Trash fail the test.
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        place = {shared / uid, topdir};
        // When the per-user folder cannot be made there, the private .Trash-<uid> is used instead.
        if (EnsureTrashFolder(place.folder) == 0)
            return 0;
    }
    place = {topdir / (".Trash-" + uid), topdir};
    return EnsureTrashFolder(place.folder);
}

int FindTrash(const fs::path& item, dev_t device, TrashPlace& place)
{
    dev_t home = 0;
    // When the home trash's device cannot be found, the item goes to its volume's trash.
    if (HomeTrashDevice(home) && home == device) {
        place = {HomeTrashFolder(), {}};
        // The parents of the home trash are created first, because EnsurePrivateFolder makes only
        // one level.
        CreateFolders(LocalAppDataFolder());
        return EnsureTrashFolder(place.folder);
    }
    return VolumeTrash(TopDirOf(item, device), place);
}

std::string DeletionDate()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string Candidate(const fs::path& name, int n)
{
    if (n == 0)
        return name.string();
    // "a.tar.gz" with n 2 becomes "a.tar.2.gz", and "notes" becomes "notes.2".
    return name.stem().string() + "." + std::to_string(n) + name.extension().string();
}

// Reserves a name in the trash by creating its info file exclusively.
int WriteInfo(const TrashPlace& place, const fs::path& item, fs::path& trashed, fs::path& info)
{
    const std::string pathKey =
        place.topdir.empty() ? item.string() : item.lexically_relative(place.topdir).string();
    const std::string text =
        "[Trash Info]\nPath=" + TrashPathEscape(pathKey) + "\nDeletionDate=" + DeletionDate() + "\n";
    for (int n = 0; n < 10000; ++n) {
        const std::string name = Candidate(item.filename(), n);
        info = place.folder / "info" / (name + ".trashinfo");
        trashed = place.folder / "files" / name;
        // O_EXCL makes the info file the reservation, so two moves at once cannot take the same
        // name; O_NOFOLLOW refuses a link in its place.
        UniqueFd fd(open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST)
            continue;
        if (!fd)
            return errno;
        struct stat st;
        // A name whose entry under files/ already exists is skipped: its new info file is removed
        // and the next n is tried.
        const bool taken = lstat(trashed.c_str(), &st) == 0;
        const bool ok = !taken && WriteFully(fd.get(), text.data(), text.size()) && fsync(fd.get()) == 0;
        // errno is saved before fd.reset and unlink can change it.
        const int err = errno;
        fd.reset();
        if (ok)
            return 0;
        unlink(info.c_str());
        if (!taken)
            return err ? err : EIO;
    }
    // Reached only after all 10000 names were taken.
    return EEXIST;
}

} // namespace

std::string HomeTrashFolder()
{
    return (LocalAppDataFolder() / "Trash").string();
}

std::string TrashPathEscape(const std::string& path)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()/").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int MoveToTrash(const std::string& path, TrashedItem* where)
{
    if (path.empty())
        return ENOENT;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    // A path ending in a slash has no file name after normalising and is refused.
    if (ec || !absolute.has_filename())
        return EINVAL;
    // The folder is resolved, the item itself is not: a link goes to the trash as a link.
    const fs::path item = fs::weakly_canonical(absolute.parent_path(), ec) / absolute.filename();
    struct stat st;
    if (ec || lstat(item.c_str(), &st) != 0)
        return ec ? ec.value() : errno;
    TrashPlace place;
    int err = FindTrash(item, st.st_dev, place);
    fs::path trashed, info;
    if (err == 0)
        err = WriteInfo(place, item, trashed, info);
    if (err != 0)
        return err;
    // An existing entry at the destination is not replaced; on any failure the reserved info file
    // is removed, so no entry is left without its file.
    if ((err = RenameNoReplace(item.string(), trashed.string())) != 0) {
        unlink(info.c_str());
        return err;
    }
    if (where)
        *where = {trashed.string(), info.string()};
    return 0;
}

} // namespace platform
