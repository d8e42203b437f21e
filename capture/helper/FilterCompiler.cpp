#include "FilterCompiler.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr bpf_u_int32 kNetmask = 0x00FFFFFF; // 255.255.255.0 in network byte order
// Far more than any filter needs; a runaway optimiser fails here instead of taking the
// machine's memory.
constexpr rlim_t kChildMemory = rlim_t(1) << 30;
// A program's instructions are a few KiB (the kernel takes at most 4096 of them).
constexpr size_t kMaxAnswer = size_t(1) << 20;
constexpr int64_t kSliceMs = 100;

void WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// The descriptor itself where it is above the standard ones, else a copy above them: the
// started program's standard ones are made of these, which must not overlap them.
int AboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return copy;
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

int64_t NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

// The addresses the process holds now: the compiling process's memory bound comes on top of
// them (a forked copy of a host of the plug-in holds far more than the helper).
rlim_t FilterCompiler::AddressSpace()
{
    char text[64] = {};
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0
               ? static_cast<rlim_t>(strtoull(text, nullptr, 10)) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE))
               : 0;
}

void FilterCompiler::Answer(int fd, pcap_t* handle, const std::string& text, const Library& library,
                            rlim_t held)
{
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's shadow memory takes terabytes of addresses
    const rlimit memory = {held + kChildMemory, held + kChildMemory};
    setrlimit(RLIMIT_AS, &memory);
#else
    (void)held;
#endif
    bpf_program program = {};
    if (library.compile(handle, &program, text.c_str(), 1, kNetmask) != 0) {
        const char* why = library.geterr(handle);
        WriteAll(fd, "E", 1);
        WriteAll(fd, why, strlen(why));
        return;
    }
    const uint32_t count = program.bf_len;
    WriteAll(fd, "P", 1);
    WriteAll(fd, &count, sizeof count);
    WriteAll(fd, program.bf_insns, count * sizeof(bpf_insn));
    library.freecode(&program);
}

void FilterCompiler::StartAfresh(std::string program, int linkType, int snapLength)
{
    program_ = std::move(program);
    linkType_ = linkType;
    snapLength_ = snapLength;
}

// The child keeps no other descriptor of its parent's: a host's pipes and sockets end when
// the host closes them, not when a compilation ends.
bool FilterCompiler::Fork(pcap_t* handle, const std::string& text, Child& child, std::string& error)
{
    const rlim_t held = AddressSpace();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot compile: ") + strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = fds[1];
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        if (fd > 3)
            ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
        ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
        Answer(fd, handle, text, library_, held);
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error = std::string("cannot compile: ") + strerror(errno);
        return false;
    }
    child.pid = pid;
    child.answer = fds[0];
    return true;
}

// Started with nothing of the caller's but its input and its answer's end (its errors go
// nowhere), no environment, no signal blocked or caught. It ends itself if the thread that
// started it ends first (the parent's death signal), as a forked child does.
bool FilterCompiler::Spawn(const std::string& text, Child& child, std::string& error)
{
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot compile: ") + strerror(errno);
        return false;
    }
    // A socket, not a pipe: a send to a process that has gone fails instead of raising SIGPIPE
    // in the host.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) {
        error = std::string("cannot compile: ") + strerror(errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    bool lifted = true;
    for (int* fd : {&out[0], &out[1], &in[0], &in[1]}) {
        *fd = AboveStandard(*fd);
        lifted = lifted && *fd >= 0;
    }
    if (!lifted) {
        error = std::string("cannot compile: ") + strerror(errno);
        for (int* fd : {&out[0], &out[1], &in[0], &in[1]})
            CloseFd(*fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string linkType = std::to_string(linkType_), snapLength = std::to_string(snapLength_),
                parent = std::to_string(getpid()), mode = kCompileOnly;
    char* argv[] = {program_.data(), mode.data(), linkType.data(), snapLength.data(), parent.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only the child may hold its ends, or its answer would never end, nor its input.
    close(out[1]);
    close(in[1]);
    if (failed) {
        close(out[0]);
        close(in[0]);
        error = "cannot start " + program_ + ": " + strerror(failed);
        return false;
    }
    fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    child.pid = pid;
    child.answer = out[0];
    child.input = in[0];
    child.text = text;
    return true;
}

// Reads the child's whole answer; false when the time is up or the stop flag is set first.
bool FilterCompiler::Collect(Child& child, std::string& answer, std::string& error)
{
    const int64_t end = NowMs() + limitMs_;
    char buffer[4096];
    size_t given = 0;
    for (;;) {
        if (stopped())
            return false;
        const int64_t left = end - NowMs();
        if (left <= 0) {
            error = TooSlowReason(limitMs_);
            tooSlow_ = true;
            return false;
        }
        // In slices: a stop that comes between the look at it and the poll does not
        // interrupt the poll.
        pollfd p[2] = {{child.answer, POLLIN, 0}, {child.input, POLLOUT, 0}};
        const int ready =
            poll(p, child.input >= 0 ? 2 : 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
        if (ready <= 0)
            continue;
        if (child.input >= 0 && p[1].revents != 0) {
            const ssize_t n = send(child.input, child.text.data() + given, child.text.size() - given,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                given += static_cast<size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || given == child.text.size())
                CloseFd(child.input); // the end of the text
        }
        if (p[0].revents == 0)
            continue;
        const ssize_t n = read(child.answer, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        answer.append(buffer, static_cast<size_t>(n));
        if (answer.size() > kMaxAnswer) {
            error = "the compiled filter is too large";
            return false;
        }
    }
}

std::string FilterCompiler::TooSlowReason(int limitMs)
{
    const std::string bound =
        limitMs % 1000 == 0 ? std::to_string(limitMs / 1000) + " s" : std::to_string(limitMs) + " ms";
    return "too slow to compile: not compiled within " + bound;
}

bool FilterCompiler::Compile(pcap_t* handle, const std::string& text, bpf_program& program,
                             std::string& error)
{
    tooSlow_ = false;
    Child child;
    if (program_.empty() || !Spawn(text, child, error)) {
        // Where the program cannot be started, a forked copy compiles, as the helper's does.
        if (!Fork(handle, text, child, error))
            return false;
    }
    std::string answer;
    const bool answered = Collect(child, answer, error);
    CloseFd(child.answer);
    CloseFd(child.input);
    kill(child.pid, SIGKILL); // nothing when it has ended by itself
    while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!answered)
        return false;
    uint32_t count = 0;
    if (answer.size() >= 1 + sizeof count && answer[0] == 'P') {
        std::memcpy(&count, answer.data() + 1, sizeof count);
        if (answer.size() == 1 + sizeof count + size_t(count) * sizeof(bpf_insn)) {
            // Released by pcap_freecode, which frees it.
            auto* code = static_cast<bpf_insn*>(malloc(count * sizeof(bpf_insn) + 1));
            if (!code) {
                error = "out of memory";
                return false;
            }
            std::memcpy(code, answer.data() + 1 + sizeof count, count * sizeof(bpf_insn));
            program.bf_len = count;
            program.bf_insns = code;
            return true;
        }
    }
    error = answer.size() > 1 && answer[0] == 'E' ? answer.substr(1) : "the filter compiler failed";
    return false;
}
