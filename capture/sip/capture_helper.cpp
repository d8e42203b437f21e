#include "capture/sip/capture_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace qvn::net {

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// All the helper wrote to its standard error, up to a sensible length.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[512];
    while (text.size() < 4096) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

std::string capture_helper::path()
{
    return (platform::InstallPrefix() / "lib" / "zyr" / "zyr-capture").string();
}

capture_helper::~capture_helper()
{
    if (pid_ > 0) {
        terminate();
        finish();
    }
    close_all();
}

capture_helper::capture_helper(capture_helper&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::exchange(other.output_, -1)),
      errors_(std::exchange(other.errors_, -1)), asked_to_end_(other.asked_to_end_)
{
}

capture_helper& capture_helper::operator=(capture_helper&& other) noexcept
{
    if (this != &other) {
        this->~capture_helper();
        pid_ = std::exchange(other.pid_, -1);
        output_ = std::exchange(other.output_, -1);
        errors_ = std::exchange(other.errors_, -1);
        asked_to_end_ = other.asked_to_end_;
    }
    return *this;
}

void capture_helper::close_all()
{
    CloseFd(output_);
    CloseFd(errors_);
}

bool capture_helper::start(const std::string& adapter, std::string& error)
{
    const std::string program = path();
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot start the capture helper: ") + std::strerror(errno);
        return false;
    }
    platform::UniqueFd outRead(out[0]), outWrite(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("cannot start the capture helper: ") + std::strerror(errno);
        return false;
    }
    platform::UniqueFd errRead(err[0]), errWrite(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The host may block or ignore signals (the recorder leaves SIGTERM to one thread):
    // the helper starts with none blocked and its stop signal at its default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string name = adapter;
    char* argv[] = {const_cast<char*>(program.c_str()), name.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only the helper may hold the writing ends, or its output would never end.
    outWrite.reset();
    errWrite.reset();
    if (failed) {
        error = "cannot start the capture helper " + program + ": " + std::strerror(failed);
        return false;
    }
    pid_ = pid;
    output_ = outRead.release();
    errors_ = errRead.release();
    asked_to_end_ = false;
    return true;
}

int capture_helper::take_output()
{
    return std::exchange(output_, -1);
}

void capture_helper::terminate()
{
    if (pid_ > 0) {
        asked_to_end_ = true;
        ::kill(pid_, SIGTERM);
    }
}

std::string capture_helper::finish()
{
    if (pid_ <= 0)
        return {};
    // Its output is no longer read: it must not wait on a full pipe.
    CloseFd(output_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    std::string said = errors_ >= 0 ? ReadAll(errors_) : std::string();
    CloseFd(errors_);
    if (!said.empty())
        return said;
    if (asked_to_end_)
        return {};
    if (WIFEXITED(status))
        return "the capture helper ended with exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "the capture helper was ended by signal " + std::to_string(WTERMSIG(status));
    return "the capture helper ended";
}

} // namespace qvn::net
