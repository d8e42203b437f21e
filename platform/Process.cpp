/*
 * Starts children with posix_spawn and tracks them by process id. Spawn builds argv and a merged
 * environment as owned strings, turns them into the NULL-ended pointer arrays posix_spawn needs,
 * and applies SpawnAttributes for the child's signal state. Wait and Signal act only while pid_ is
 * positive; Wait sets it to -1 once the child is reaped.
 */
#include "platform/Process.h"

#include "platform/SignalWatcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace platform {

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        // Any id this object held before is overwritten without being waited for.
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        // An entry without '=' is compared by its whole text. Each extra entry removes the
        // inherited one of the same name and is appended after, so "LANG=C" replaces an inherited
        // "LANG=en_US.UTF-8".
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// The pointers point into texts, which must stay alive and unchanged until posix_spawn runs; Spawn
// keeps argv and envp for that.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The programs hold the quit signals blocked in every thread for their watcher, and a blocked
// or ignored signal outlives exec: a started mail program or recorder would not end with the
// desktop session. Children start with no signal blocked and the quit signals at default.
class SpawnAttributes
{
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        const sigset_t quit = QuitSignals();
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &quit);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

} // namespace

Process Process::Spawn(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, int* error)
{
    // posix_spawn does not search PATH, so a relative name is refused with EINVAL before anything
    // starts.
    if (path.empty() || path[0] != '/') {
        if (error)
            *error = EINVAL;
        return Process();
    }
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = MergedEnvironment(env);
    std::vector<char*> argvp = Pointers(argv), envpp = Pointers(envp);
    Process p;
    SpawnAttributes attributes;
    // The result is the error number itself, not errno.
    int err = posix_spawn(&p.pid_, path.c_str(), nullptr, attributes.Get(), argvp.data(), envpp.data());
    if (error)
        *error = err;
    if (err != 0)
        p.pid_ = -1;
    return p;
}

std::optional<int> Process::Wait(int timeoutMs)
{
    if (pid_ <= 0)
        return std::nullopt;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int status = 0;
        // Polled with WNOHANG every 10 ms; a child ended by SIGTERM (15) gives 143.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Another error, such as ECHILD, gives nothing and keeps pid_.
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Process::Signal(int signal) const
{
    // Without the pid_ > 0 test, kill with 0 or -1 would signal a whole process group or every
    // permitted process.
    return pid_ > 0 && kill(pid_, signal) == 0;
}

} // namespace platform
