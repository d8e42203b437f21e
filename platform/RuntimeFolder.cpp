#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Where the folders that are not keyed by a home folder are made. Not $TMPDIR: a "stop"
// started from another session must find the same folder.
const fs::path kTempFolder = "/tmp";

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// An XDG folder variable holding a relative path counts as unset.
std::string XdgEnv(const char* name)
{
    std::string v = Env(name);
    return !v.empty() && v.front() == '/' ? v : std::string();
}

std::string Uid()
{
    return std::to_string(geteuid());
}

// What keeps `dir` from being a folder of ours that no other user may enter; empty when it is
// one. `follow`: a symbolic link the user set up (XDG_RUNTIME_DIR) counts as its target.
std::string PrivateFolderProblem(const fs::path& dir, bool follow, bool othersMayRead = false)
{
    struct stat st
    {
    };
    if ((follow ? stat(dir.c_str(), &st) : lstat(dir.c_str(), &st)) != 0)
        return dir.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return dir.string() + " is not a folder";
    if (st.st_uid != geteuid())
        return dir.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (othersMayRead ? 022 : 077)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return dir.string() + " is open to other users (mode " + mode + ")";
    }
    return {};
}

// A socket's whole path must fit in sockaddr_un; a folder too long for it would leave the
// programs without their command socket.
std::string RoomProblem(const fs::path& dir)
{
    if (dir.string().size() + 1 + kRuntimeNameRoom < sizeof(sockaddr_un::sun_path))
        return {};
    return dir.string() + " is too long a path for a socket";
}

// The user's cache folder, where it is the user's own: $XDG_CACHE_HOME, else ~/.cache made in
// a home folder of the user's. An account without a home (HOME unset and no passwd entry, or a
// home that does not exist, as system accounts have) has none.
fs::path OwnCacheFolder(std::string& problem)
{
    fs::path cache = XdgEnv("XDG_CACHE_HOME");
    if (cache.empty()) {
        fs::path home = Env("HOME");
        if (home.empty()) {
            struct passwd pw
            {
            };
            struct passwd* found = nullptr;
            char buf[4096];
            if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir)
                home = pw.pw_dir;
        }
        if (home.empty()) {
            problem = "no home folder (HOME is unset and uid " + Uid() + " has no account entry)";
            return {};
        }
        problem = PrivateFolderProblem(home, true, true);
        if (!problem.empty())
            return {};
        cache = home / ".cache";
    }
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot make " + cache.string() + ": " + std::strerror(errno);
        return {};
    }
    problem = PrivateFolderProblem(cache, true, true);
    return problem.empty() ? cache : fs::path();
}

fs::path CacheCandidate(std::string& problem)
{
    const fs::path cache = OwnCacheFolder(problem);
    if (cache.empty())
        return {};
    // The host's name keeps the locks and sockets of machines that share a home folder apart.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "localhost");
    std::replace(host, host + std::strlen(host), '/', '_');
    return cache / ("zyr-runtime-" + std::string(host));
}

// Makes the folder 0700 unless it exists; empty when it is then a private folder of ours.
std::string MakePrivateFolder(const fs::path& dir)
{
    std::string problem = RoomProblem(dir);
    if (!problem.empty())
        return problem;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + dir.string() + ": " + std::strerror(errno);
    return PrivateFolderProblem(dir, false);
}

// Our folders /tmp/zyr-<uid>-XXXXXX, by name. Only the user can own them, so another user
// can neither make one for us nor keep us from making one.
std::vector<fs::path> OwnSpareFolders()
{
    std::vector<fs::path> found;
    const std::string prefix = "zyr-" + Uid() + "-";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kTempFolder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 &&
            PrivateFolderProblem(e.path(), false).empty())
            found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Starts that look for a spare folder at the same moment take turns, so that only the first
// makes one and the others find it. The turn is a lock on the temporary folder itself, which
// every user may take; one held for long (by someone else) is not waited for.
UniqueFd TakeSpareFolderTurn()
{
    UniqueFd fd(open(kTempFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return fd;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end)
            return UniqueFd();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fd;
}

// The first of our spare folders by name, made when there is none; a start that then finds
// another one made at the same moment (without its turn) takes the first and removes its own.
fs::path SpareFolder(std::string& problem)
{
    const UniqueFd turn = TakeSpareFolderTurn();
    std::vector<fs::path> spare = OwnSpareFolders();
    if (!spare.empty())
        return spare.front();
    std::string name = (kTempFolder / ("zyr-" + Uid() + "-XXXXXX")).string();
    if (!mkdtemp(name.data())) {
        problem = "cannot make a folder in " + kTempFolder.string() + ": " + std::strerror(errno);
        return {};
    }
    spare = OwnSpareFolders();
    if (spare.empty() || spare.front() != name)
        rmdir(name.c_str());
    return spare.empty() ? fs::path(name) : spare.front();
}

void Note(std::vector<std::string>& notes, const std::string& problem)
{
    if (!problem.empty())
        notes.push_back(problem);
}

// The session's runtime folder: $XDG_RUNTIME_DIR, else the one the login manager makes for
// the account (/run/user/<uid>), so that a shell without the variable (sudo -u, cron) finds
// the programs of the session.
fs::path SessionFolder(std::vector<std::string>& notes)
{
    std::string problem;
    if (const std::string set = Env("XDG_RUNTIME_DIR"); !set.empty() && set.front() != '/')
        Note(notes, "XDG_RUNTIME_DIR is not an absolute path (" + set + ")");
    if (const fs::path xdg = XdgEnv("XDG_RUNTIME_DIR"); !xdg.empty()) {
        problem = RoomProblem(xdg);
        if (problem.empty())
            problem = PrivateFolderProblem(xdg, true, true);
        if (problem.empty())
            return xdg;
        Note(notes, "XDG_RUNTIME_DIR: " + problem);
        return {};
    }
    const char* base = std::getenv("ZYR_USER_RUNTIME_BASE");
    const fs::path own = fs::path(base && *base ? base : "/run/user") / Uid();
    struct stat st
    {
    };
    if (lstat(own.c_str(), &st) != 0)
        return {};
    problem = RoomProblem(own);
    if (problem.empty())
        problem = PrivateFolderProblem(own, false);
    if (problem.empty())
        return own;
    Note(notes, problem);
    return {};
}

// The folders that do not go with the session.
fs::path LastingFolder(std::vector<std::string>& notes)
{
    std::string problem;
    if (const fs::path cached = CacheCandidate(problem); !cached.empty()) {
        problem = MakePrivateFolder(cached);
        if (problem.empty())
            return cached;
    }
    Note(notes, problem);
    const fs::path tmp = kTempFolder / ("zyr-" + Uid());
    struct stat st
    {
    };
    // A spare folder in use stays in use when the squatted name is gone again.
    if (lstat(tmp.c_str(), &st) != 0)
        if (const std::vector<fs::path> spare = OwnSpareFolders(); !spare.empty())
            return spare.front();
    problem = MakePrivateFolder(tmp);
    if (problem.empty())
        return tmp;
    Note(notes, problem);
    const fs::path made = SpareFolder(problem);
    if (!made.empty())
        return made;
    Note(notes, problem);
    return {};
}

fs::path ChooseFolder(std::vector<std::string>& notes)
{
    if (const fs::path session = SessionFolder(notes); !session.empty())
        return session;
    return LastingFolder(notes);
}

std::string Join(const std::vector<std::string>& notes)
{
    std::string text;
    for (const std::string& n : notes)
        text += (text.empty() ? "" : "; ") + n;
    return text;
}

fs::path Report(fs::path (*choose)(std::vector<std::string>&), std::string* why, std::string* passedOver)
{
    std::vector<std::string> notes;
    const fs::path dir = choose(notes);
    if (dir.empty() && why)
        *why = "no private runtime folder: " + Join(notes) + "; set XDG_RUNTIME_DIR to a folder of yours";
    if (!dir.empty() && passedOver)
        *passedOver = Join(notes);
    return dir;
}

} // namespace

fs::path RuntimeFolder(std::string* why, std::string* passedOver)
{
    return Report(ChooseFolder, why, passedOver);
}

fs::path LastingRuntimeFolder(std::string* why, std::string* passedOver)
{
    return Report(LastingFolder, why, passedOver);
}

} // namespace platform
