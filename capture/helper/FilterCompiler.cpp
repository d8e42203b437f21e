#include "FilterCompiler.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// The addresses the process holds now: the child's memory bound comes on top of them (a
// host of the plug-in holds far more than the helper).
rlim_t AddressSpace()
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

// The child: compiles and answers with a status byte, then the instructions or the
// compiler's reason. It keeps no other descriptor of its parent's: a host's pipes and
// sockets end when the host closes them, not when a compilation ends.
[[noreturn]] void CompileInChild(int fd, pcap_t* handle, const std::string& text,
                                 const FilterCompiler::Library& library, [[maybe_unused]] rlim_t held)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (fd > 3)
        ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's shadow memory takes terabytes of addresses
    const rlimit memory = {held + kChildMemory, held + kChildMemory};
    setrlimit(RLIMIT_AS, &memory);
#endif
    bpf_program program = {};
    if (library.compile(handle, &program, text.c_str(), 1, kNetmask) != 0) {
        const char* why = library.geterr(handle);
        WriteAll(fd, "E", 1);
        WriteAll(fd, why, strlen(why));
        _exit(0);
    }
    const uint32_t count = program.bf_len;
    WriteAll(fd, "P", 1);
    WriteAll(fd, &count, sizeof count);
    WriteAll(fd, program.bf_insns, count * sizeof(bpf_insn));
    _exit(0);
}

int64_t NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

// Reads the child's whole answer; false when the time is up or the stop flag is set first.
bool FilterCompiler::Collect(int fd, std::string& answer, std::string& error)
{
    const int64_t end = NowMs() + limitMs_;
    char buffer[4096];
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
        pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
        if (ready <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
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
    const rlim_t held = AddressSpace();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("cannot compile: ") + strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        CompileInChild(fds[1], handle, text, library_, held);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        error = std::string("cannot compile: ") + strerror(errno);
        return false;
    }
    std::string answer;
    const bool answered = Collect(fds[0], answer, error);
    close(fds[0]);
    kill(child, SIGKILL); // nothing when it has ended by itself
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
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
