#pragma once
// The newest bytes of one audio side for level meters and silence detection: a byte ring
// of 128 bytes whose writes drop the oldest bytes. Written by the plug-in's thread while
// the user-interface thread reads; every write overflows the small ring, so the two are
// serialised here.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/QVCircularBuffer.h"

class LevelRing
{
public:
    static constexpr int kCapacity = 128;

    void Write(const uint8_t* data, size_t n)
    {
        std::lock_guard<std::mutex> g(lock_);
        ring_.Write(data, static_cast<int>(n));
    }

    // The bytes held, oldest first, without removing them.
    std::vector<uint8_t> Peek()
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<uint8_t> out(static_cast<size_t>(ring_.GetCount()));
        out.resize(static_cast<size_t>(ring_.Read(out.data(), static_cast<int>(out.size()), true)));
        return out;
    }

private:
    std::mutex lock_;
    CQVCircularBuffer ring_{kCapacity};
};
