/*
 * Applies the list's sort-direction and drop rules; only the drop rule asks the file system, and
 * only for the path's type.
 */
#include "player/CallDetailsRules.h"

#include <strings.h>
#include <sys/stat.h>

namespace calldetails {

bool NextDirection(int clicked, int sortColumn, bool ascending)
{
    // True only for a second click on a sort column that is sorted descending.
    return clicked == sortColumn && !ascending;
}

bool AcceptDrop(const std::string& path, int flags, const std::string& extension)
{
    struct stat st
    {
    };
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return (flags & kDropFolders) != 0;
    if (!S_ISREG(st.st_mode) || !(flags & kDropFiles))
        return false;
    if (!(flags & kDropExtensionOnly))
        return true;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot found only in a folder name counts as no extension: "/a.b/c" matches only an empty
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return extension.empty();
    // The suffix compared includes the dot, so ".zyr" matches "X.ZYR".
    return strcasecmp(path.c_str() + dot, extension.c_str()) == 0;
}

} // namespace calldetails
