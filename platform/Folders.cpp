/*
 * Resolves per-user and machine-wide folders from environment variables, then XDG files or
 * home-relative defaults, and maps the numbered shell folder types onto them. Paths under
 * <common>/Quorvane are recognised component by component, and the mode and folder helpers widen
 * group permissions only there.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An XDG folder variable holding a relative path counts as unset, as the XDG rules have it:
// it would name another folder in every working folder.
std::string XdgEnv(const char* name)
{
    // Only a value beginning with '/' is kept; an unset or relative variable gives the empty
    // string.
    std::string v = Env(name);
    return !v.empty() && v.front() == '/' ? v : std::string();
}

// Reads XDG_<key>_DIR from ~/.config/user-dirs.dirs ("$HOME/Documents" form).
std::string UserDirsEntry(const std::string& key)
{
    // When the file is missing the stream fails, so the loop reads nothing and the result is
    // empty.
    std::ifstream in(UserAppDataFolder() / "user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_" + key + "_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string v = line.substr(prefix.size());
        // The first matching line wins. XDG_DOCUMENTS_DIR="$HOME/Docs" loses its quotes, and the
        // leading $HOME (5 characters) is replaced by the home folder, giving <home>/Docs.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0)
            v = HomeFolder().string() + v.substr(5);
        return v;
    }
    return {};
}

fs::path XdgUserDir(const char* envName, const std::string& key, const char* fallback)
{
    // Order of lookup: the environment variable, then user-dirs.dirs, then the fallback name under
    // the home folder.
    std::string v = XdgEnv(envName);
    if (v.empty())
        v = UserDirsEntry(key);
    if (v.empty())
        return HomeFolder() / fallback;
    return fs::path(v);
}

} // namespace

fs::path HomeFolder()
{
    // HOME comes first, then the password entry of the effective user, then /tmp when neither
    // gives a folder.
    std::string home = Env("HOME");
    if (!home.empty())
        return home;
    struct passwd pw
    {
    };
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && pw.pw_dir)
        return pw.pw_dir;
    return "/tmp";
}

fs::path UserAppDataFolder()
{
    std::string v = XdgEnv("XDG_CONFIG_HOME");
    return v.empty() ? HomeFolder() / ".config" : fs::path(v);
}

fs::path LocalAppDataFolder()
{
    std::string v = XdgEnv("XDG_DATA_HOME");
    return v.empty() ? HomeFolder() / ".local" / "share" : fs::path(v);
}

fs::path UserCacheFolder()
{
    std::string v = XdgEnv("XDG_CACHE_HOME");
    return v.empty() ? HomeFolder() / ".cache" : fs::path(v);
}

fs::path CommonAppDataFolder()
{
    std::string v = Env("ZYR_COMMON_APPDATA");
    return v.empty() ? fs::path("/var/lib") : fs::path(v);
}

fs::path DocumentsFolder()
{
    return XdgUserDir("XDG_DOCUMENTS_DIR", "DOCUMENTS", "Documents");
}

fs::path InstallPrefix()
{
    // Programs installed with file capabilities load the capture plug-in from here: in
    // their secure mode the caller's environment must not choose the library.
    const char* override = secure_getenv("ZYR_PREFIX");
    if (override && *override)
        return override;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "/usr/local";
    // The parent of the executable's folder: /usr/bin/prog gives /usr.
    return exe.parent_path().parent_path();
}

fs::path TempFolder()
{
    std::string v = Env("TMPDIR");
    return v.empty() ? fs::path("/tmp") : fs::path(v);
}

bool InMachineWideTree(const fs::path& path)
{
    const fs::path tree = (CommonAppDataFolder() / "Quorvane").lexically_normal();
    const fs::path p = path.lexically_normal();
    // Compares whole components, not characters: /var/lib/QuorvaneX is outside, while
    // /var/lib/Quorvane and /var/lib/Quorvane/a are inside. Normalising is lexical, so a path that
    // reaches the tree through a symbolic link does not match.
    return std::mismatch(tree.begin(), tree.end(), p.begin(), p.end()).first == tree.end();
}

unsigned SharedFileMode(const fs::path& path, unsigned mode)
{
    // Needs both group read (040) and owner write (0200): 0640 becomes 0660, while 0600 and 0440
    // stay as they are.
    if ((mode & 040) && (mode & 0200) && InMachineWideTree(path))
        mode |= 020;
    return mode;
}

std::optional<fs::path> ShellFolder(int type)
{
    // Several types share a folder: 8 and 9, 10 and 11, and 14 and 15.
    switch (type) {
    case 0:
        return UserAppDataFolder();
    case 1:
        return CommonAppDataFolder();
    case 2:
        return CommonAppDataFolder() / "Desktop";
    case 3:
        return CommonAppDataFolder() / "Documents";
    case 4:
        return fs::path("/etc/xdg/autostart");
    case 5:
        return XdgUserDir("XDG_DESKTOP_DIR", "DESKTOP", "Desktop");
    case 6:
        return LocalAppDataFolder();
    case 7:
        return DocumentsFolder();
    case 8:
    case 9:
        return InstallPrefix();
    case 10:
    case 11:
        return InstallPrefix() / "lib";
    case 12:
        return UserAppDataFolder() / "autostart";
    case 13:
        return fs::path("/");
    case 14:
    case 15:
        return fs::path("/usr/lib");
    default:
        return std::nullopt;
    }
}

bool CreateFolders(const fs::path& folder)
{
    std::error_code ec;
    // An empty path, such as the parent of a relative single name, ends the recursion as success.
    if (folder.empty() || fs::is_directory(folder, ec))
        return true;
    // Parents first: a missing one is made the same way.
    const fs::path parent = folder.parent_path();
    // The parent of root is root itself, which stops the recursion there.
    if (parent != folder && !CreateFolders(parent))
        return false;
    int error = 0;
    if (::mkdir(folder.c_str(), 0777) == 0) {
        // Set exactly, past the umask; a folder we just made is ours to change.
        if (InMachineWideTree(folder))
            ::chmod(folder.c_str(), 02770);
    } else {
        error = errno;
    }
    // Checked again after mkdir, so a folder that someone else made in the meantime (EEXIST) still
    // counts as success.
    if (fs::is_directory(folder, ec))
        return true;
    // When mkdir succeeded yet no folder is there, ENOENT is reported.
    errno = error != 0 ? error : ENOENT;
    return false;
}

} // namespace platform
