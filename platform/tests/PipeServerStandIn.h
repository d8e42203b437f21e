#pragma once
// A stand-in of the desktop player's open-recording pipe server, for the tests of its
// clients: answers each request on the same connection with exactly one frame, as the
// player does: an unhandled code is echoed {0x10000000, 4, code}; code 2 with an existing
// file is {0x10000002, 0}; with a missing file six zero bytes. Peers of another user are
// refused. Optionally it stays silent until released, to test the client's time-outs.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/PipeClient.h"
#include "platform/UnixSocket.h"

class PipeServerStandIn
{
public:
    explicit PipeServerStandIn(const std::string& path, bool silent = false) : silent_(silent)
    {
        listener_ = platform::UnixSocket::Listen(path);
        thread_ = std::thread([this] { Loop(); });
    }
    ~PipeServerStandIn()
    {
        stop_ = true;
        thread_.join();
    }
    bool Listening() const { return listener_.Valid(); }
    // A silent stand-in answers the request it holds (and all later ones) from now on.
    void Release() { released_ = true; }
    std::vector<std::string> Opened()
    {
        std::lock_guard<std::mutex> g(lock_);
        return opened_;
    }

private:
    void Loop()
    {
        while (!stop_) {
            platform::UnixSocket peer = listener_.Accept(20);
            if (!peer.Valid())
                continue;
            auto uid = peer.PeerUid();
            if (!uid || *uid != geteuid())
                continue;
            Serve(peer);
        }
    }

    void Serve(platform::UnixSocket& peer)
    {
        std::vector<uint8_t> request(8192);
        long n = peer.ReceiveSome(request.data(), request.size(), 2000);
        int32_t code = 0;
        uint16_t length = 0;
        if (n <= 0 || !platform::DecodeFrameHeader({request.data(), static_cast<size_t>(n)}, code, length))
            return;
        if (silent_) {
            while (!stop_ && !released_)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!released_)
                return;
        }
        platform::PipeFrame reply;
        if ((code & 0x0FFF0000) == 0 && (code & 0xFFFF) == 2) {
            std::string path(
                reinterpret_cast<const char*>(request.data() + 6),
                strnlen(reinterpret_cast<const char*>(request.data() + 6), std::min<long>(260, n - 6)));
            struct stat st;
            if (stat(path.c_str(), &st) == 0) {
                reply.code = 0x10000002;
                std::lock_guard<std::mutex> g(lock_);
                opened_.push_back(path);
            }
        } else {
            reply.code = 0x10000000;
            const uint32_t c = static_cast<uint32_t>(code);
            reply.data = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
        }
        std::vector<uint8_t> bytes = reply.Encode();
        peer.SendAll(bytes.data(), bytes.size(), 2000);
    }

    bool silent_;
    std::atomic<bool> released_{false};
    platform::UnixSocket listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> opened_;
};
