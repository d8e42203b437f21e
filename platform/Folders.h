#pragma once
// Where the Windows shell folders live on Linux. Every lookup honours the environment
// overrides (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_DOCUMENTS_DIR, HOME, ZYR_COMMON_APPDATA,
// ZYR_PREFIX, TMPDIR) so tests can point the programs at a temporary tree.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/RuntimeFolder.h"

namespace platform {

// The shell folder types 0..15 of the design (user application data, common application
// data, ..., 32-bit system folder). Anything outside that range has no folder.
std::optional<std::filesystem::path> ShellFolder(int type);

std::filesystem::path UserAppDataFolder();   // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path LocalAppDataFolder();  // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path UserCacheFolder();     // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path CommonAppDataFolder(); // $ZYR_COMMON_APPDATA or /var/lib
std::filesystem::path DocumentsFolder();     // XDG documents folder or ~/Documents
std::filesystem::path InstallPrefix();       // $ZYR_PREFIX or two levels above /proc/self/exe
std::filesystem::path TempFolder();          // $TMPDIR or /tmp
std::filesystem::path HomeFolder();

// The machine-wide tree <common>/Quorvane is shared by the members of the group that owns
// it: folders made inside it are 2770 (setgid, so the group carries on) and files that the
// group reads are also written by it, whatever the maker's umask.
bool InMachineWideTree(const std::filesystem::path& path);
// The mode a new file at `path` gets: inside the machine-wide tree a mode that the group
// may read becomes group-writable (0640 -> 0660); a private mode (0600) stays private.
unsigned SharedFileMode(const std::filesystem::path& path, unsigned mode);

// Creates the folder with all missing parents; false when it does not exist afterwards, with
// errno saying why.
// Folders it makes inside the machine-wide tree are 2770, elsewhere they follow the umask.
bool CreateFolders(const std::filesystem::path& folder);

} // namespace platform
