/*
 * Wraps a non-blocking, close-on-exec Unix stream socket whose waits are bounded by poll instead
 * of by blocking calls. Listen and Connect build the address with MakeAddress, and Listen first
 * probes the path with Connect to clear a socket file that nobody listens on. Each send or receive
 * tries the call first and polls only on EAGAIN. SendAll and ReceiveAll turn one time-out into a
 * single deadline through Remaining, so a transfer split over many calls still ends within
 * timeoutMs. The object alone owns fd_, and a move hands it over and leaves the source at -1.
 */
#include "platform/UnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The size check leaves room for the terminating zero that the memset already put there: a
    // 108-byte sun_path, as on Linux, takes at most 107 characters. An empty path is refused as
    // well, and callers report both cases as ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

int Remaining(std::chrono::steady_clock::time_point end, int timeoutMs)
{
    // A negative time-out stays -1, which poll takes as no limit. A deadline already past gives 0,
    // so poll only checks and does not wait.
    if (timeoutMs < 0)
        return -1;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

UnixSocket& UnixSocket::operator=(UnixSocket&& other) noexcept
{
    if (this != &other) {
        // Closing first keeps the descriptor held until now from leaking, and the self-check stops
        // a self-move from closing the one it keeps.
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void UnixSocket::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

UnixSocket UnixSocket::Connect(const std::string& path, int* error)
{
    sockaddr_un addr;
    int err = ENAMETOOLONG;
    if (MakeAddress(path, addr)) {
        UnixSocket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (s.Valid() && connect(s.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            if (error)
                *error = 0;
            return s;
        }
        err = errno;
    }
    if (error)
        *error = err;
    return UnixSocket();
}

UnixSocket UnixSocket::Listen(const std::string& path, int* error)
{
    sockaddr_un addr;
    if (!MakeAddress(path, addr)) {
        if (error)
            *error = ENAMETOOLONG;
        return UnixSocket();
    }
    // A socket file without a listener is a leftover of a process that died.
    int probe = 0;
    // Only ECONNREFUSED, a file with no listener, removes the file. ENOENT leaves nothing to
    // remove, and a live listener keeps its file, so bind then fails with EADDRINUSE.
    if (!Connect(path, &probe).Valid() && probe == ECONNREFUSED)
        unlink(path.c_str());
    UnixSocket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // umask 0177 makes the socket file 0600, and errno is taken before the umask is put back.
    mode_t old = umask(0177);
    bool ok = s.Valid() && bind(s.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              listen(s.fd_, 16) == 0;
    int err = ok ? 0 : errno;
    umask(old);
    if (error)
        *error = err;
    // s is named, so the conditional would try to copy it without std::move.
    return ok ? std::move(s) : UnixSocket();
}

bool UnixSocket::WaitFor(short events, int timeoutMs) const
{
    pollfd p{fd_, events, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // Also true when poll reports only an error or a hang-up; the send, recv or accept that
        // follows then gives that error.
        return r > 0;
    }
}

UnixSocket UnixSocket::Accept(int timeoutMs) const
{
    if (!Valid() || !WaitFor(POLLIN, timeoutMs))
        return UnixSocket();
    return UnixSocket(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

bool UnixSocket::SendAll(const void* data, size_t size, int timeoutMs)
{
    // One deadline covers the whole transfer: with timeoutMs 500 and 200 ms already spent waiting,
    // the next wait is given 300.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE.
        ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(POLLOUT, Remaining(end, timeoutMs)))
            continue;
        // Reached on a zero send, on an error other than EINTR or EAGAIN, or on a wait that ran
        // out; part of the data may already be sent.
        return false;
    }
    return true;
}

long UnixSocket::ReceiveSome(void* data, size_t size, int timeoutMs)
{
    if (!Valid())
        return -2;
    for (;;) {
        ssize_t n = recv(fd_, data, size, 0);
        // 0 means the peer closed, or that size was 0.
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -2;
        if (!WaitFor(POLLIN, timeoutMs))
            return -1;
    }
}

bool UnixSocket::ReceiveAll(void* data, size_t size, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    char* p = static_cast<char*>(data);
    while (size > 0) {
        long n = ReceiveSome(p, size, Remaining(end, timeoutMs));
        // A close, a time-out and an error all end the read; the bytes read so far stay in data
        // and are gone from the socket.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<uid_t> UnixSocket::PeerUid() const
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::nullopt;
    return cred.uid;
}

} // namespace platform
