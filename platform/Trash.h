#pragma once
// Moving a file to the user's trash as the freedesktop.org Trash convention lays it out:
// the home trash ($XDG_DATA_HOME/Trash) for files on the home trash's volume, otherwise
// the volume's own "$topdir/.Trash/$uid" (when an administrator made a sticky .Trash) or
// "$topdir/.Trash-$uid". The ".trashinfo" file is reserved first (O_EXCL), then the file
// is renamed into "files/", so a file manager can restore it. No Qt: cores use it too.
#include <string>

namespace platform {

struct TrashedItem
{
    std::string file; // where the item now lies, inside the trash's files/
    std::string info; // its .trashinfo
};

// Moves the file (or folder, or link itself) to the trash; 0 or the errno. A path that
// does not exist gives ENOENT; a trash that cannot be made gives that error and the item
// stays where it is. Never copies across volumes.
int MoveToTrash(const std::string& path, TrashedItem* where = nullptr);

// The home trash folder ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash).
std::string HomeTrashFolder();

// The percent-encoding of a path for the trashinfo's Path key (RFC 2396: everything
// but unreserved characters and '/' is escaped, UTF-8 bytes one by one).
std::string TrashPathEscape(const std::string& path);

} // namespace platform
