#pragma once
// Plays queued blocks in order on a thread of its own, as a wave-out device does.
//
// Pause and Restart reach the card from the device's thread, so they never wait on it.
//
// Every block accepted by Write comes back exactly once through the done notice, with the
// generation of the opening it was written in: when the card has taken it, or when Reset or
// Close dropped it. A block Write refused never comes back. Each Open starts a new
// generation, so notices of an earlier opening can be told apart.
//
// Threading: any thread may call every operation. Notices run on the device's thread; a
// notice may Write, Pause, Restart or Reset, but not Open or Close, and must not wait for a
// lock that a caller of Close holds (Close waits for the thread).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/SoundDevice.h"

namespace platform {

class SoundOutput
{
public:
    using DoneFn = std::function<void(std::uint64_t generation, std::uintptr_t tag)>;

    explicit SoundOutput(std::shared_ptr<PcmSink> sink);
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // kSoundAllocated when already open, else the card's result.
    int Open(const SoundFormat& format, DoneFn onDone);
    // Copies the samples (whole frames) into the queue; the tag comes back with the notice.
    int Write(std::span<const std::int16_t> samples, std::uintptr_t tag);
    int Pause();
    int Restart();
    // Drops every queued block (their notices follow on the device's thread) and what the
    // card holds. Returns once the card is empty.
    int Reset();
    int Close();

    bool IsOpen() const;
    std::uint64_t Generation() const;
    // Blocks accepted and not yet come back.
    std::size_t Pending() const;

private:
    struct Block
    {
        std::vector<std::int16_t> samples;
        std::uintptr_t tag = 0;
    };

    int SetPaused(bool paused);
    void Run(std::uint64_t generation);
    void PlayBlock(std::unique_lock<std::mutex>& lock, const Block& block, std::uint64_t epoch);
    void ApplyPause(std::unique_lock<std::mutex>& lock);
    void Notify(std::unique_lock<std::mutex>& lock, std::uint64_t generation, Block& block);
    bool OnDeviceThread() const { return std::this_thread::get_id() == threadId_; }

    std::shared_ptr<PcmSink> sink_;
    std::mutex sinkLock_; // held around every call into the sink but Interrupt
    mutable std::mutex m_;
    std::condition_variable wake_;
    DoneFn onDone_;
    std::deque<Block> queue_;
    std::deque<Block> dropped_;
    std::vector<std::vector<std::int16_t>> spare_; // block storage kept for reuse
    std::size_t pending_ = 0;
    std::size_t chunk_ = 256; // frames per card write, so Reset and Pause act between writes
    unsigned channels_ = 1;
    bool open_ = false;
    bool paused_ = false;
    bool sinkPaused_ = false; // what the card was last told, by the device's thread
    bool closing_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t epoch_ = 0; // counts resets; a block written under an older epoch stops
    std::thread thread_;
    std::thread::id threadId_;
};

} // namespace platform
