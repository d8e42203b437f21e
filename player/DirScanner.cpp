#include "player/DirScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <memory>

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
// devices) and for items gone since the listing.
bool Describe(int dirFd, const std::string& folder, const char* name, FileListing& out)
{
    struct stat st = {};
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return false;
    out.name = name;
    FillListing(JoinPath(folder, name), st, out);
    return true;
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
    if (++reader.depth, reader.depthLimit != -1 && reader.depth > reader.depthLimit) {
        --reader.depth;
        return true;
    }
    bool result = false;
    DirHandle dir(opendir(folder.empty() ? "/" : folder.c_str()));
    while (dir) {
        dirent* item = readdir(dir.get());
        if (!item)
            break;
        result = true;
        if (!reader.Continue(folder)) {
            result = false;
            break;
        }
        FileListing listing;
        if (IsDots(item->d_name) || !Describe(dirfd(dir.get()), folder, item->d_name, listing) ||
            !listing.folder)
            continue;
        const std::string sub = JoinPath(folder, listing.name);
        if (!reader.Folder(folder, listing) || !ScanSubfolders(reader, sub) || !ScanFiles(reader, sub)) {
            result = false;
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
    DirHandle dir(opendir(folder.empty() ? "/" : folder.c_str()));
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
        if (!Describe(dirfd(dir.get()), folder, item->d_name, listing) || listing.folder)
            continue;
        result = reader.File(folder, listing);
        ++reader.fileCount;
    }
    --reader.depth;
    return result;
}
