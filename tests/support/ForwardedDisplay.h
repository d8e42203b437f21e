#pragma once
// An X display forwarded to another, as ssh -X forwards the display of the machine in front of
// the user: a display name of its own (a socket under /tmp/.X11-unix) whose connections are
// relayed to the X server behind it. Drop() ends every forwarded connection at once, as a
// dropped ssh connection does, while that X server runs on.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/XDisplayNumbers.h"

class ForwardedDisplay
{
public:
    // target: ":N", a local X display.
    explicit ForwardedDisplay(const std::string& target) : target_("/tmp/.X11-unix/X" + target.substr(1))
    {
        for (int n = 150 + getpid() % 50; n < 250 && name_.empty(); ++n) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            if (XDisplayNumberTaken(n))
                continue;
            const int fd = Listen(path);
            if (fd < 0)
                continue;
            listener_ = fd;
            path_ = path;
            name_ = ":" + std::to_string(n);
        }
        if (!name_.empty())
            thread_ = std::thread([this] { Run(); });
    }
    ~ForwardedDisplay()
    {
        Drop();
        if (thread_.joinable())
            thread_.join();
        close(wake_);
    }
    ForwardedDisplay(const ForwardedDisplay&) = delete;
    ForwardedDisplay& operator=(const ForwardedDisplay&) = delete;

    // ":M", or empty when no name could be taken.
    const std::string& Name() const { return name_; }

    // Every forwarded connection ends, and no new one is taken.
    void Drop()
    {
        if (dropped_.exchange(true))
            return;
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        if (thread_.joinable())
            thread_.join();
    }

private:
    static int Listen(const std::string& path)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 16) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        return fd;
    }
    int ConnectTarget() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, target_.c_str(), sizeof address.sun_path - 1);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // Relays what one end has to the other; false when either end has closed.
    static bool Relay(int from, int to)
    {
        char buffer[65536];
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = write(to, buffer + sent, static_cast<size_t>(got - sent));
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    void Run()
    {
        std::vector<std::pair<int, int>> pairs; // client, server
        while (!dropped_) {
            std::vector<pollfd> fds = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& [client, server] : pairs) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
            if ((poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) || dropped_)
                break;
            if (fds[1].revents & POLLIN) {
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? ConnectTarget() : -1;
                if (server >= 0)
                    pairs.emplace_back(client, server);
                else if (client >= 0)
                    close(client);
            }
            std::vector<std::pair<int, int>> kept;
            for (size_t i = 0; i < pairs.size(); ++i) {
                const auto [client, server] = pairs[i];
                const short fromClient = fds[2 + 2 * i].revents, fromServer = fds[3 + 2 * i].revents;
                const bool open =
                    (!fromClient || Relay(client, server)) && (!fromServer || Relay(server, client));
                if (open) {
                    kept.emplace_back(client, server);
                } else {
                    close(client);
                    close(server);
                }
            }
            pairs = std::move(kept);
        }
        for (const auto& [client, server] : pairs) {
            close(client);
            close(server);
        }
        close(listener_);
        unlink(path_.c_str());
    }

    std::string target_;
    std::string name_;
    std::string path_;
    int listener_ = -1;
    int wake_ = eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> dropped_{false};
    std::thread thread_;
};
