#include "config/CloudKey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/FileIO.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace zyrconfig {

namespace {

// The first line of the file; nothing when it cannot be read, with errno telling why. Only a
// regular file is read: any member of the group may put a FIFO or a device in the shared
// folder, and opening or reading one would hang every member's editor. It is opened without
// blocking and refused (EINVAL, notRegular set) unless it is a regular file.
std::optional<std::string> FirstLine(const std::string& path, bool* notRegular = nullptr)
{
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return std::nullopt;
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        if (notRegular)
            *notRegular = true;
        errno = EINVAL;
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while (text.find('\n') == std::string::npos && text.size() < 4096 &&
           ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    const int err = errno;
    fd.reset();
    if (n < 0) {
        errno = err;
        return std::nullopt;
    }
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Readable by the group that owns the machine-wide folder (the users who run the editor
// and the recorder), by nobody else; never writable but by its owner.
void MakeKeyFile(const std::string& path, const std::string& key)
{
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (fd)
        ::fchmod(fd.get(), 0640);
    if (!fd) {
        AppLog().Printf("CloudKey - ### WARNING ### Cannot create the key file '%s'.\n", path.c_str());
        return;
    }
    const std::string text = key + "\n";
    bool ok = platform::WriteFully(fd.get(), text.data(), text.size()) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!ok)
        ::unlink(path.c_str());
}

} // namespace

std::string CloudKey::KeyFile()
{
    return QVSysUtils::GetConfigFolderFor(true, "Quorvane", "") + "cloud.key";
}

std::string CloudKey::DefaultKeyFile()
{
    return (platform::InstallPrefix() / "share/zyr/cloud.key").string();
}

std::optional<std::string> CloudKey::Load(std::string* error, bool makeFile)
{
    auto fail = [error](std::string why) -> std::optional<std::string> {
        AppLog().Printf("CloudKey - *** ERROR *** %s\n", why.c_str());
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    const std::string file = KeyFile();
    bool notRegular = false;
    auto key = FirstLine(file, &notRegular);
    if (notRegular)
        return fail("Cannot read the cloud key " + file + ": it is not a regular file.");
    if (!key && errno != ENOENT) {
        // The site's key is there but not for us: another key would encipher garbage.
        return fail("Cannot read the cloud key " + file + ": " + std::strerror(errno) + ".");
    }
    if (!key) {
        key = FirstLine(DefaultKeyFile(), &notRegular);
        if (!key || notRegular)
            return fail("No cloud key: neither " + file + " nor " + DefaultKeyFile() + " can be read.");
        if (makeFile && key->size() == kLength)
            MakeKeyFile(file, *key);
    } else {
        struct stat st
        {
        };
        if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 007))
            AppLog().Printf("CloudKey - ### WARNING ### '%s' can be read by every user.\n", file.c_str());
    }
    if (key->size() != kLength)
        return fail("The cloud key must be 16 characters long.");
    return key;
}

} // namespace zyrconfig
