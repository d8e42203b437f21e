#pragma once
// Putting a file under a new name without ever replacing what is there: every place that
// moves a recording (or anything else) into a user's folder goes through here. Network and
// FUSE file systems often refuse renameat2's no-replace flag; the same promise is then kept
// with a hard link, or, where there are none, by claiming the name with an exclusive create.
#include <string>

namespace platform {

// Renames from to to unless to exists; 0 or the errno (EEXIST when it exists). Files,
// links and folders alike; a failure leaves from where it was.
int RenameNoReplace(const std::string& from, const std::string& to);

// fsync of a folder, so that a rename or a new name in it survives a power loss.
bool SyncFolder(const std::string& folder);

} // namespace platform
