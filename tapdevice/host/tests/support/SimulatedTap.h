#pragma once
// A tap in the test process: the tap model answers whatever the host writes, its answers
// come back on the interrupt pipe, tapped frames are fed on the bulk pipe by the test, and
// the link can be made silent or unplugged.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tapdevice/KestraMkIICommsEngine.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/Tq4MkIIMessage.h"
#include "tapdevice/host/TapTransport.h"

class SimulatedTapModel : public Tq4MkII::KestraMkIICommsEngine
{
public:
    using KestraMkIICommsEngine::KestraMkIICommsEngine;
    bool SendMessage(const uint8_t* m, int n) override
    {
        if (refuseBlocks && n == 4 && (m[0] & 0x3F) == 2 && (m[2] & 0x3F) == 1) {
            const uint8_t resend[4] = {m[0], m[1], m[2], 0};
            return Deliver(std::vector<uint8_t>(resend, resend + 4));
        }
        return Deliver(std::vector<uint8_t>(m, m + n));
    }
    int ReceiveMessage(uint8_t*, int, int) override { return 0; }

    std::function<bool(std::vector<uint8_t>)> Deliver;
    // Written by the tap's control thread; a test reads images once it has seen the restart
    // that follows them.
    std::vector<std::vector<uint8_t>> images;
    std::atomic<int> restarts{0};
    bool refuseBlocks = false;

protected:
    void OnFirmwareImage(const std::vector<uint8_t>& image) override { images.push_back(image); }
    void OnRestart() override { ++restarts; }
};

class SimulatedTapTransport : public TapTransport
{
public:
    SimulatedTapTransport(std::string name, int type, TapLog& log)
        : model(log), name_(std::move(name)), type_(type)
    {
        model.Deliver = [this](std::vector<uint8_t> bytes) {
            if (shapeReply && !shapeReply(bytes))
                return true; // lost on the way
            Queue(interrupt_, std::move(bytes));
            return true;
        };
    }

    const std::string& Name() const override { return name_; }
    int Type() const override { return type_; }
    bool HasDevice() const override { return true; }

    int ReadBulk(uint8_t* buffer, int capacity, int timeoutMs) override
    {
        return Take(bulk_, buffer, capacity, timeoutMs);
    }
    int ReadInterrupt(uint8_t* buffer, int capacity, int timeoutMs) override
    {
        return Take(interrupt_, buffer, capacity, timeoutMs);
    }
    int Write(const uint8_t* bytes, int length, int) override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (unplugged_ || writesGone)
                return kDeviceGone;
            written.emplace_back(bytes, bytes + length);
        }
        // Only the control thread writes, so the model answers one message at a time.
        if (!silent)
            model.DecodeMessage(bytes, length);
        return 0;
    }
    void Reset() override { ++resets; }

    // Tapped data for the bulk pipe, as the test cuts it into transfers.
    void FeedBulk(std::vector<uint8_t> transfer) { Queue(bulk_, std::move(transfer)); }
    void Unplug()
    {
        std::lock_guard<std::mutex> g(lock_);
        unplugged_ = true;
        wake_.notify_all();
    }
    std::vector<std::vector<uint8_t>> Written()
    {
        std::lock_guard<std::mutex> g(lock_);
        return written;
    }

    SimulatedTapModel model;
    // Sees each interrupt transfer the model answers with before it goes out: may change it
    // (put several messages into one transfer) or drop it (false). Set before the tap starts.
    std::function<bool(std::vector<uint8_t>&)> shapeReply;
    std::atomic<bool> silent{false};
    // Only the next write finds the tap gone; the readers have not seen it yet.
    std::atomic<bool> writesGone{false};
    std::atomic<int> resets{0};

private:
    void Queue(std::deque<std::vector<uint8_t>>& q, std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> g(lock_);
        q.push_back(std::move(bytes));
        wake_.notify_all();
    }
    int Take(std::deque<std::vector<uint8_t>>& q, uint8_t* buffer, int capacity, int timeoutMs)
    {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return unplugged_ || !q.empty(); });
        if (unplugged_)
            return kDeviceGone;
        if (q.empty())
            return 0;
        std::vector<uint8_t> bytes = std::move(q.front());
        q.pop_front();
        const int n = std::min(capacity, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.begin() + n, buffer);
        return n;
    }

    std::string name_;
    int type_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::vector<uint8_t>> bulk_, interrupt_;
    std::vector<std::vector<uint8_t>> written;
    bool unplugged_ = false;
};

namespace taptest {

// Polls until done or the bound has passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An Ethernet frame of a small UDP datagram (46 bytes).
inline std::vector<uint8_t> UdpFrame()
{
    return {0,    1, 2, 3,  4,    5,    6,    7,    8,  9,  10, 11, 0x08, 0x00, // Ethernet
            0x45, 0, 0, 32, 0,    0,    0,    0,    64, 17, 0,  0,  10,   0,    0,   1,
            10,   0, 0, 2,  0x13, 0x88, 0x13, 0x89, 0,  12, 0,  0,  'a',  'b',  'c', 'd'};
}

// A channel-data message (class 8: B channel, 9: D channel) carrying part of a frame; more
// marks a part that another follows.
inline std::vector<uint8_t> DataMessage(int cls, bool more, const std::vector<uint8_t>& part)
{
    std::vector<uint8_t> m(3);
    Tq4MkII::EncodeHeader(m.data(), cls, 1, 0, static_cast<int>(part.size()) + 3);
    if (more)
        m[2] |= 0x40;
    m.insert(m.end(), part.begin(), part.end());
    return m;
}

} // namespace taptest
