#pragma once
// Captures buffers of a fixed size on a thread of its own, as a wave-in device does, and
// hands each full buffer to a callback with the generation of its opening.
//
// Threading: any thread may call every operation except from inside the callback, which
// runs on the device's thread. Reset and Close return only once no callback runs, so a
// caller may free what the callback uses right after them.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/SoundDevice.h"

namespace platform {

class SoundInput
{
public:
    using DataFn = std::function<void(std::uint64_t generation, std::span<const std::int16_t> samples)>;

    explicit SoundInput(std::shared_ptr<PcmSource> source);
    ~SoundInput();
    SoundInput(const SoundInput&) = delete;
    SoundInput& operator=(const SoundInput&) = delete;

    // Opens the card without capturing yet; kSoundAllocated when already open.
    int Open(const SoundFormat& format, std::size_t framesPerBuffer, DataFn onData);
    int Start();
    // Stops capturing; a buffer being filled is discarded.
    int Reset();
    int Close();

    bool IsOpen() const;
    bool IsStarted() const;
    std::uint64_t Generation() const;

private:
    void Run(std::uint64_t generation);
    // Refuses when not open or on the device's thread; else stops capturing and waits until
    // the thread is idle.
    int HaltCapture(std::unique_lock<std::mutex>& lock, bool& wasStarted);
    void StopThreadWork(std::unique_lock<std::mutex>& lock);

    std::shared_ptr<PcmSource> source_;
    mutable std::mutex m_;
    std::condition_variable wake_;
    DataFn onData_;
    std::vector<std::int16_t> buffer_;
    std::size_t frames_ = 0;
    bool open_ = false;
    bool started_ = false;
    bool busy_ = false; // the thread is reading or in the callback
    bool closing_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t epoch_ = 0;
    std::thread thread_;
};

} // namespace platform
