#include "player/DirScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"

namespace {

struct DirCloser
{
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

int64_t CreatedTime(const std::string& path, int64_t modified)
{
    char text[32] = {};
    ssize_t n = lgetxattr(path.c_str(), "user.zyr.created", text, sizeof text - 1);
    return n > 0 ? std::strtoll(text, nullptr, 10) : modified;
}

void FillListing(const std::string& path, const struct stat& st, FileListing& out)
{
    out.folder = S_ISDIR(st.st_mode);
    out.modified = st.st_mtime;
    out.size = st.st_size;
    out.created = out.folder ? out.modified : CreatedTime(path, out.modified);
}

// One listed item: false for items that are neither a folder nor a regular file (links,
// devices) and for items gone since the listing. error is the errno of an item that is
// there but cannot be looked at (a folder readable but not searchable), else 0.
bool Describe(int dirFd, const std::string& folder, const char* name, FileListing& out, int& error)
{
    error = 0;
    struct stat st = {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return false;
    out.name = name;
    FillListing(JoinPath(folder, name), st, out);
    return true;
}

DIR* OpenListing(const std::string& folder)
{
    return opendir(folder.empty() ? "/" : folder.c_str());
}

bool IsDots(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool ListPath(const std::string& path, FileListing& out)
{
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
        return false;
    out.name = QVSysUtils::GetFileTitle(path, false);
    FillListing(path, st, out);
    return true;
}

DirScanner::Reader::Reader(const std::string& folder_, std::string mask_, int depthLimit_)
    : folder(QVSysUtils::StripTrailingBackslash(folder_)), mask(std::move(mask_)), depthLimit(depthLimit_)
{
}

bool DirScanner::Reader::Matches(const std::string& name) const
{
    if (mask == kNoFiles)
        return false;
    return fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0;
}

bool DirScanner::Scan(Reader& reader)
{
    bool ok = reader.Begin() && ScanSubfolders(reader, reader.folder) && ScanFiles(reader, reader.folder);
    reader.End();
    return ok;
}

bool DirScanner::ScanSubfolders(Reader& reader, const std::string& folder)
{
    return WalkSubfolders(reader, folder) == Walk::kDone;
}

void DirScanner::Reader::Unlisted(const std::string& path, int error)
{
    AppLog().Printf("DirScanner - ### WARNING ### Cannot list folder '%s' (%s); it is skipped.\n",
                    path.c_str(), std::strerror(error));
    // A folder that is not there holds nothing; one that is there but refuses a listing may
    // hold anything.
    if (error != ENOENT && error != ENOTDIR)
        unlisted.push_back(path);
}

// kUnlisted: the folder itself could not be listed (the reader was told); its files are
// not looked at. kStopped: the reader ended the walk.
DirScanner::Walk DirScanner::WalkSubfolders(Reader& reader, const std::string& folder)
{
    if (++reader.depth, reader.depthLimit != -1 && reader.depth > reader.depthLimit) {
        --reader.depth;
        return Walk::kDone;
    }
    Walk result = Walk::kDone;
    DirHandle dir(OpenListing(folder));
    if (!dir) {
        reader.Unlisted(folder, errno);
        result = Walk::kUnlisted;
    }
    while (dir) {
        errno = 0;
        dirent* item = readdir(dir.get());
        if (!item) {
            if (errno != 0) {
                reader.Unlisted(folder, errno);
                result = Walk::kUnlisted;
            }
            break;
        }
        if (!reader.Continue(folder)) {
            result = Walk::kStopped;
            break;
        }
        // Only folders matter here: an item the listing already tells is none is not looked at
        // (a tree of 100 000 recordings would otherwise cost as many look-ups per walk).
        if (IsDots(item->d_name) || (item->d_type != DT_DIR && item->d_type != DT_UNKNOWN))
            continue;
        FileListing listing;
        int error = 0;
        if (!Describe(dirfd(dir.get()), folder, item->d_name, listing, error)) {
            if (error == 0)
                continue;
            reader.Unlisted(folder, error);
            result = Walk::kUnlisted;
            break;
        }
        if (!listing.folder)
            continue;
        if (!reader.Folder(folder, listing)) {
            result = Walk::kStopped;
            break;
        }
        const std::string sub = JoinPath(folder, listing.name);
        const Walk inner = WalkSubfolders(reader, sub);
        if (inner == Walk::kStopped || (inner == Walk::kDone && !ScanFiles(reader, sub))) {
            result = Walk::kStopped;
            break;
        }
        ++reader.folderCount;
    }
    --reader.depth;
    return result;
}

bool DirScanner::ScanFiles(Reader& reader, const std::string& folder)
{
    if (++reader.depth, reader.depthLimit != -1 && reader.depth > reader.depthLimit) {
        --reader.depth;
        return true;
    }
    bool result = true;
    DirHandle dir(OpenListing(folder));
    if (!dir)
        reader.Unlisted(folder, errno);
    while (dir) {
        dirent* item = readdir(dir.get());
        if (!item)
            break;
        if (IsDots(item->d_name) || !reader.Matches(item->d_name))
            continue;
        if (!reader.Continue(JoinPath(folder, item->d_name))) {
            result = false;
            break;
        }
        FileListing listing;
        int error = 0;
        if (!Describe(dirfd(dir.get()), folder, item->d_name, listing, error)) {
            if (error != 0) {
                reader.Unlisted(folder, error);
                break;
            }
            continue;
        }
        if (listing.folder)
            continue;
        result = reader.File(folder, listing);
        ++reader.fileCount;
    }
    --reader.depth;
    return result;
}
