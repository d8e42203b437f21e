#include "capture/sip/capture_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "capture/PluginLog.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace qvn::net {

namespace {

constexpr int kPipeBytes = 1 << 20;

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

// The helper takes a filter a line at a time; the filter language reads a line end as a space.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// Whether the child has ended by `deadline` (its status then in `status`), looked at every 10 ms.
bool Reaped(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    : pid_(std::exchange(other.pid_, -1)), adapter_(std::move(other.adapter_)), asked_at_(other.asked_at_),
      forced_(other.forced_), output_(std::exchange(other.output_, -1)),
      errors_(std::exchange(other.errors_, -1)), input_(std::exchange(other.input_, -1)),
      asked_to_end_(other.asked_to_end_), set_down_(other.set_down_), notes_(std::move(other.notes_)),
      said_(std::move(other.said_)), dropped_(other.dropped_), handed_over_(other.handed_over_),
      hand_overs_(other.hand_overs_)
{
}

capture_helper& capture_helper::operator=(capture_helper&& other) noexcept
{
    if (this != &other) {
        this->~capture_helper();
        pid_ = std::exchange(other.pid_, -1);
        adapter_ = std::move(other.adapter_);
        asked_at_ = other.asked_at_;
        forced_ = other.forced_;
        output_ = std::exchange(other.output_, -1);
        errors_ = std::exchange(other.errors_, -1);
        input_ = std::exchange(other.input_, -1);
        asked_to_end_ = other.asked_to_end_;
        set_down_ = other.set_down_;
        notes_ = std::move(other.notes_);
        said_ = std::move(other.said_);
        dropped_ = other.dropped_;
        handed_over_ = other.handed_over_;
        hand_overs_ = other.hand_overs_;
    }
    return *this;
}

void capture_helper::close_all()
{
    CloseFd(output_);
    CloseFd(errors_);
    CloseFd(input_);
}

bool capture_helper::start(const std::string& adapter, const std::string& filter, std::string& error)
{
    const std::string program = path();
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot start the capture helper: ") + std::strerror(errno);
        return false;
    }
    platform::UniqueFd outRead(out[0]), outWrite(out[1]);
    // A pipe as large as an ordinary user may make (1 MiB by default, 64 KiB otherwise): the
    // helper writes its batches of up to 1 MiB at once, and what the pipe holds while the
    // reader catches up leaves the kernel's ring free for the adapter's next frames.
    ::fcntl(out[0], F_SETPIPE_SZ, kPipeBytes);
    if (::pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("cannot start the capture helper: ") + std::strerror(errno);
        return false;
    }
    platform::UniqueFd errRead(err[0]), errWrite(err[1]);
    // A socket, not a pipe: a send to a helper that has gone fails instead of raising
    // SIGPIPE in the host.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        error = std::string("cannot start the capture helper: ") + std::strerror(errno);
        return false;
    }
    platform::UniqueFd inWrite(in[0]), inRead(in[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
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
    std::string name = adapter, text = OneLine(filter);
    char* argv[] = {const_cast<char*>(program.c_str()), name.data(), filter.empty() ? nullptr : text.data(),
                    nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only the helper may hold the writing ends, or its output would never end.
    outWrite.reset();
    errWrite.reset();
    inRead.reset();
    if (failed) {
        error = "cannot start the capture helper " + program + ": " + std::strerror(failed);
        return false;
    }
    // A filter change waits a second at most for a helper that does not read.
    const timeval patience = {1, 0};
    ::setsockopt(inWrite.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    // Its notes are read as they come, without waiting.
    ::fcntl(errRead.get(), F_SETFL, ::fcntl(errRead.get(), F_GETFL) | O_NONBLOCK);
    pid_ = pid;
    adapter_ = adapter;
    forced_ = false;
    output_ = outRead.release();
    errors_ = errRead.release();
    input_ = inWrite.release();
    asked_to_end_ = false;
    set_down_ = false;
    notes_.clear();
    said_.clear();
    dropped_ = 0;
    handed_over_ = 0;
    hand_overs_ = 0;
    return true;
}

bool capture_helper::send_filter(const std::string& text)
{
    if (input_ < 0)
        return false;
    const std::string line = OneLine(text) + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::send(input_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint64_t capture_helper::read_notes()
{
    char buffer[1024];
    ssize_t n;
    while (errors_ >= 0 && (n = ::read(errors_, buffer, sizeof buffer)) > 0)
        take_notes(buffer, static_cast<size_t>(n));
    return dropped_;
}

// Whole lines: a drop count and a hand-over's length are taken in, anything else kept for finish.
void capture_helper::take_notes(const char* bytes, size_t size)
{
    notes_.append(bytes, size);
    size_t end;
    while ((end = notes_.find('\n')) != std::string::npos) {
        const std::string line = notes_.substr(0, end);
        notes_.erase(0, end + 1);
        unsigned long long count = 0;
        char rest = 0;
        if (std::sscanf(line.c_str(), "kernel dropped %llu packets%c", &count, &rest) == 1) {
            dropped_ = std::max<uint64_t>(dropped_, count);
        } else if (std::sscanf(line.c_str(), "handed over %llu bytes%c", &count, &rest) == 1) {
            handed_over_ = std::max<uint64_t>(handed_over_, count);
            ++hand_overs_;
        } else if (said_.size() < 4096) {
            said_ += line + "\n";
        }
    }
}

int capture_helper::take_output()
{
    return std::exchange(output_, -1);
}

void capture_helper::ask_hand_over()
{
    if (pid_ > 0)
        ::kill(pid_, SIGUSR1);
}

void capture_helper::terminate()
{
    if (pid_ > 0) {
        if (!asked_to_end_)
            asked_at_ = std::chrono::steady_clock::now();
        asked_to_end_ = true;
        ::kill(pid_, SIGTERM);
    }
}

// The state letter of /proc/<pid>/stat, behind the command name (which may hold blanks).
std::string capture_helper::condition() const
{
    if (pid_ <= 0)
        return "gone";
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const size_t after = stat.rfind(')');
    if (after == std::string::npos || after + 2 >= stat.size())
        return "gone";
    const char state = stat[after + 2];
    if (state == 'T' || state == 't')
        return "stopped";
    return state == 'Z' || state == 'X' ? "gone" : "";
}

bool capture_helper::end_overdue()
{
    if (pid_ <= 0 || !asked_to_end_ || forced_ || std::chrono::steady_clock::now() - asked_at_ < kEndBound)
        return false;
    end_by_force();
    return true;
}

// SIGKILL ends a stopped helper too, and one in a driver's wait as soon as that wait lets it.
void capture_helper::end_by_force()
{
    forced_ = true;
    ::kill(pid_, SIGKILL);
    PluginLog().Printf("capture_helper: *** ERROR *** The capture helper on '%s' (pid %d) did not end within "
                       "%lld ms of being asked to; ended by force (SIGKILL).\n",
                       adapter_.c_str(), static_cast<int>(pid_), static_cast<long long>(kEndBound.count()));
}

std::string capture_helper::finish()
{
    if (pid_ <= 0)
        return {};
    // Its output is no longer read: it must not wait on a full pipe.
    CloseFd(output_);
    int status = 0;
    bool reaped = false;
    if (asked_to_end_) {
        reaped = Reaped(pid_, status, asked_at_ + kEndBound);
        if (!reaped && !forced_)
            end_by_force();
    }
    while (!reaped && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    set_down_ = WIFEXITED(status) && WEXITSTATUS(status) == kSetDownExit;
    if (errors_ >= 0) {
        ::fcntl(errors_, F_SETFL, ::fcntl(errors_, F_GETFL) & ~O_NONBLOCK);
        const std::string rest = ReadAll(errors_);
        take_notes(rest.data(), rest.size());
        take_notes("\n", 1);
    }
    CloseFd(errors_);
    CloseFd(input_);
    std::string said = said_;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
        said.pop_back();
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
