#pragma once
// A Unix-domain stream socket owned by one move-only object, with bounded waits. Used for
// the open-recording pipe and the single-instance command socket in the runtime folder.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

class UnixSocket
{
public:
    UnixSocket() = default;
    explicit UnixSocket(int fd) : fd_(fd) {}
    ~UnixSocket() { Close(); }
    UnixSocket(UnixSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UnixSocket& operator=(UnixSocket&& other) noexcept;
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    // Connects to a listening socket; on failure the result is invalid and error holds errno
    // (ENOENT or ECONNREFUSED: nobody listens; EAGAIN: the listener's queue is full).
    static UnixSocket Connect(const std::string& path, int* error = nullptr);
    // Listens at path (mode 0600), replacing a socket file left by a dead listener.
    static UnixSocket Listen(const std::string& path, int* error = nullptr);
    // Waits up to timeoutMs (negative: no limit) for a connection; invalid on time-out.
    UnixSocket Accept(int timeoutMs) const;

    // Sends everything within timeoutMs; false on error, time-out or a closed peer.
    bool SendAll(const void* data, size_t size, int timeoutMs);
    // Reads what arrives within timeoutMs: bytes read (> 0), 0 when the peer closed,
    // -1 on time-out, -2 on error.
    long ReceiveSome(void* data, size_t size, int timeoutMs);
    // Reads exactly size bytes within timeoutMs; false otherwise.
    bool ReceiveAll(void* data, size_t size, int timeoutMs);
    // The user id of the connected peer.
    std::optional<uid_t> PeerUid() const;

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Close();

private:
    bool WaitFor(short events, int timeoutMs) const;

    int fd_ = -1;
};

} // namespace platform
