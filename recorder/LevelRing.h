#pragma once
// The newest bytes of one audio side for level meters and silence detection: a write
// that does not fit drops the oldest bytes. Written by the plug-in's thread, read by the
// user-interface thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class LevelRing
{
public:
    static constexpr size_t kCapacity = 128;

    void Write(const uint8_t* data, size_t n)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (n > kCapacity) {
            data += n - kCapacity;
            n = kCapacity;
        }
        for (size_t i = 0; i < n; ++i)
            bytes_[(start_ + count_ + i) % kCapacity] = data[i];
        size_t total = count_ + n;
        if (total > kCapacity)
            start_ = (start_ + total - kCapacity) % kCapacity;
        count_ = total > kCapacity ? kCapacity : total;
    }

    // The bytes held, oldest first, without removing them.
    std::vector<uint8_t> Peek() const
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<uint8_t> out(count_);
        for (size_t i = 0; i < count_; ++i)
            out[i] = bytes_[(start_ + i) % kCapacity];
        return out;
    }

private:
    mutable std::mutex lock_;
    std::array<uint8_t, kCapacity> bytes_{};
    size_t start_ = 0;
    size_t count_ = 0;
};
