#pragma once
// Storage of byte rings kept for the next rings of the same size. An owner that makes its
// rings anew (a capture device opened again makes every port anew) would otherwise take
// fresh memory each time, and a fresh page costs a kernel entry and a page clear the first
// time it is written. A ring gives its storage back when it goes; the pool makes storage
// only when none of the size waits, so it never holds more than the most in use at once.
//
// Threading: any thread; one lock, taken when a ring is made or goes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class RingStoragePool
{
public:
    // The process's pool; each ring that uses it holds a share, so it outlives the last.
    static std::shared_ptr<RingStoragePool> Shared();

    // Storage of this many bytes: the last given back of the size, else new (unwritten).
    std::unique_ptr<uint8_t[]> Take(size_t bytes);
    void Return(std::unique_ptr<uint8_t[]> storage, size_t bytes);
    size_t SpareCount(size_t bytes) const;

private:
    mutable std::mutex lock_;
    std::map<size_t, std::vector<std::unique_ptr<uint8_t[]>>> spare_;
};
