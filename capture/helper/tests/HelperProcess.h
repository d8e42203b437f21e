#pragma once
// The capture helper (build/lib/zyr/zyr-capture) run as a program: its arguments given,
// its standard input a pipe the test writes to, its capture stream and its words on
// standard error read by the test, its end awaited with a bound.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace testhelper {

inline std::string Path()
{
    return ZYR_BINARY_DIR "/lib/zyr/zyr-capture";
}

class Process
{
public:
    explicit Process(const std::vector<std::string>& arguments)
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> args = {Path()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
    }
    ~Process()
    {
        if (pid_ > 0 && !Ended(std::chrono::milliseconds(0))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        for (int fd : {input_, output_, errors_})
            if (fd >= 0)
                close(fd);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int number) const { kill(pid_, number); }
    int Output() const { return output_; }
    void Write(const std::string& text) const
    {
        if (write(input_, text.data(), text.size()) < 0) {
        }
    }
    // True once it has ended (then Status() tells how), waiting at most `limit`.
    bool Ended(std::chrono::milliseconds limit)
    {
        if (ended_)
            return true;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_)
                return ended_ = true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Whether a process of its own runs beside it now (a filter being compiled, however the
    // helper compiles it: in a child process).
    bool HasChild() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // pid (comm) state ppid: the name may hold spaces and parentheses.
            const size_t close = line.rfind(')');
            char state = 0;
            long parent = 0;
            if (close != std::string::npos &&
                std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == pid_)
                return true;
        }
        return false;
    }
    int Status() const { return status_; }
    int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    // What it wrote on standard error so far (waits up to `limit` for the first words).
    std::string Said(std::chrono::milliseconds limit = std::chrono::milliseconds(0))
    {
        pollfd p = {errors_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) > 0) {
            const int flags = fcntl(errors_, F_GETFL);
            fcntl(errors_, F_SETFL, flags | O_NONBLOCK);
            char buffer[4096];
            ssize_t n;
            while ((n = read(errors_, buffer, sizeof buffer)) > 0)
                said_.append(buffer, static_cast<size_t>(n));
            fcntl(errors_, F_SETFL, flags);
        }
        return said_;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string said_;
};

// Waits (bounded) for the stream's header: the helper writes it once the adapter is open and
// its first filter installed.
inline bool ReadHeader(int fd)
{
    char header[24];
    size_t got = 0;
    pollfd p = {fd, POLLIN, 0};
    while (got < sizeof header && poll(&p, 1, 10000) > 0) {
        const ssize_t n = read(fd, header + got, sizeof header - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return got == sizeof header;
}

// The UDP destination ports of the IPv4 frames in the rest of a classic capture stream, read
// to its end (the helper has ended, or ends).
inline std::map<uint16_t, int> UdpPorts(int fd)
{
    std::string stream;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        stream.append(buffer, static_cast<size_t>(n));
    std::map<uint16_t, int> ports;
    for (size_t at = 0; at + 16 <= stream.size();) {
        uint32_t length;
        std::memcpy(&length, stream.data() + at + 8, 4);
        const auto* frame = reinterpret_cast<const uint8_t*>(stream.data() + at + 16);
        if (at + 16 + length > stream.size())
            break;
        if (length >= 42 && frame[12] == 0x08 && frame[13] == 0 && frame[23] == 17)
            ++ports[uint16_t(frame[36] << 8 | frame[37])];
        at += 16 + length;
    }
    return ports;
}

} // namespace testhelper
