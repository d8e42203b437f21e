#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Folders.h"
#include "platform/UniqueFd.h"

namespace platform {

SingleInstance::SingleInstance(std::string program) : program_(std::move(program)) {}

SingleInstance::~SingleInstance()
{
    stop_.Set();
    if (server_.joinable())
        server_.join();
    listener_.Close();
    if (lockFd_ >= 0) {
        unlink(socketPath_.c_str());
        if (!holdUntilExit_)
            close(lockFd_); // releases the lock last, when everything else is gone
    }
}

std::string SingleInstance::LockPath() const
{
    return (RuntimeFolder() / (program_ + ".lock")).string();
}
std::string SingleInstance::SocketPath() const
{
    return (RuntimeFolder() / (program_ + ".sock")).string();
}

bool SingleInstance::Acquire()
{
    if (lockFd_ >= 0)
        return true;
    problem_.clear();
    // No private folder for the lock: refuse rather than lock elsewhere.
    if (RuntimeFolder(&problem_, &passedOver_).empty())
        return false;
    UniqueFd fd(open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        problem_ = "cannot open " + LockPath() + ": " + std::strerror(errno);
        return false;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    // Without its command socket no later start could stop or reach this one: refuse.
    socketPath_ = SocketPath();
    unlink(socketPath_.c_str());
    int error = 0;
    listener_ = UnixSocket::Listen(socketPath_, &error);
    if (!listener_.Valid()) {
        problem_ = "cannot listen on " + socketPath_ + ": " + std::strerror(error);
        return false;
    }
    lockFd_ = fd.release();
    return true;
}

void SingleInstance::Serve(Handler handler)
{
    if (!listener_.Valid() || server_.joinable())
        return;
    server_ = std::thread(&SingleInstance::ServeLoop, this, std::move(handler));
}

void SingleInstance::ServeLoop(Handler handler)
{
    while (!stop_.IsSet()) {
        pollfd fds[2] = {{listener_.Fd(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            continue;
        UnixSocket peer = listener_.Accept(0);
        if (!peer.Valid())
            continue;
        auto uid = peer.PeerUid();
        if (!uid || *uid != geteuid())
            continue; // only our own user may steer us
        char text[32] = {};
        long n = peer.ReceiveSome(text, sizeof text - 1, 2000);
        if (n <= 0)
            continue;
        std::string command(text, static_cast<size_t>(n));
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
            command.pop_back();
        const bool closing = closing_.IsSet();
        const std::string reply = closing ? "closing\n" : "ok\n";
        peer.SendAll(reply.data(), reply.size(), 2000);
        if (!closing)
            handler(command);
    }
}

std::string SingleInstance::Send(const std::string& command, int timeoutMs) const
{
    UnixSocket s = UnixSocket::Connect(SocketPath());
    if (!s.Valid())
        return {};
    const std::string line = command + "\n";
    if (!s.SendAll(line.data(), line.size(), timeoutMs))
        return {};
    char reply[32] = {};
    long n = s.ReceiveSome(reply, sizeof reply - 1, timeoutMs);
    if (n <= 0)
        return {};
    std::string text(reply, static_cast<size_t>(n));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool SingleInstance::OtherRunning() const
{
    if (RuntimeFolder().empty())
        return false;
    const UniqueFd fd(open(LockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return fd && flock(fd.get(), LOCK_SH | LOCK_NB) != 0;
}

bool SingleInstance::WaitForExit(int timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (OtherRunning()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace platform
