#pragma once
// tcpdump capturing an adapter into a file beside our own capture, as an independent peer on
// the same input. Started from the calling thread, so it lives in that thread's network
// namespace (a busy::PrivateVeth's, say). Needs tcpdump on the PATH; Ready() says whether it
// got as far as listening.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace busy {

class TcpdumpCapture
{
public:
    // Captures `adapter` through `filter` into `file` with a kernel buffer of 32 MiB, each
    // packet written as it comes (unless `eachPacket` is false: then as a user's tcpdump
    // writes, a buffer at a time, which is its CPU to weigh ours against); waits up to `wait`
    // for tcpdump to say it is listening. Its words go to `notes` (`file` with ".log" when
    // empty), so that `file` may be /dev/null. A `snapLength` cuts each packet there (0:
    // tcpdump's own, the whole packet).
    TcpdumpCapture(const std::string& adapter, const std::string& filter, const std::string& file,
                   std::chrono::milliseconds wait = std::chrono::seconds(5), const std::string& notes = {},
                   bool eachPacket = true, int snapLength = 0)
        : file_(file), notes_(notes.empty() ? file + ".log" : notes)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, notes_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // -Z root: tcpdump would otherwise give up root before opening the file.
        std::vector<const char*> argv = {"tcpdump", "-i", adapter.c_str(), "-B", "32768", "-Z", "root"};
        if (eachPacket)
            argv.push_back("-U");
        const std::string snap = std::to_string(snapLength);
        if (snapLength > 0)
            argv.insert(argv.end(), {"-s", snap.c_str()});
        argv.insert(argv.end(), {"-w", file.c_str(), filter.c_str(), nullptr});
        if (posix_spawnp(&pid_, "tcpdump", &actions, nullptr, const_cast<char* const*>(argv.data()),
                         environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        const auto end = std::chrono::steady_clock::now() + wait;
        while (pid_ > 0 && !listening_ && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            listening_ = Notes().find("listening on") != std::string::npos;
        }
    }
    ~TcpdumpCapture() { Stop(); }
    TcpdumpCapture(const TcpdumpCapture&) = delete;
    TcpdumpCapture& operator=(const TcpdumpCapture&) = delete;

    bool Ready() const { return listening_; }
    pid_t Pid() const { return pid_; }
    const std::string& File() const { return file_; }
    // What tcpdump wrote to its standard error (its start and its closing statistics).
    std::string Notes() const
    {
        std::ifstream in(notes_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The figures tcpdump gives when it ends ("N packets captured", "N packets dropped by
    // kernel"); -1 before it has ended or when it did not say.
    long long Figure(const std::string& what) const
    {
        const std::string notes = Notes();
        const size_t at = notes.find(" packets " + what);
        if (at == std::string::npos)
            return -1;
        size_t start = notes.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        return std::stoll(notes.substr(start, at - start));
    }

    // Ends the capture as a user's Ctrl+C does, so that it closes its file; kills it when it
    // has not ended within five seconds.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGINT);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }

private:
    std::string file_;
    std::string notes_;
    pid_t pid_ = -1;
    bool listening_ = false;
};

} // namespace busy
