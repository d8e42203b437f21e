/*
 * Keeps spare ring buffers in a map from exact byte size to a stack of buffers, guarded by one
 * mutex. Take pops the most recently returned buffer of that size or allocates a new one, and
 * Return pushes a buffer back.
 */
#include "common/RingStoragePool.h"

std::shared_ptr<RingStoragePool> RingStoragePool::Shared()
{
    // A function-local static is initialised once, even when several threads call this first.
    static const std::shared_ptr<RingStoragePool> pool = std::make_shared<RingStoragePool>();
    return pool;
}

std::unique_ptr<uint8_t[]> RingStoragePool::Take(size_t bytes)
{
    {
        std::lock_guard guard(lock_);
        auto it = spare_.find(bytes);
        if (it != spare_.end() && !it->second.empty()) {
            std::unique_ptr<uint8_t[]> storage = std::move(it->second.back());
            it->second.pop_back();
            return storage;
        }
    }
    // The allocation happens outside the lock. Sizes must match exactly: a request for 4096 bytes
    // never reuses a spare buffer of 8192. Reused buffers, like new ones, hold whatever bytes were
    // last in them.
    return std::make_unique_for_overwrite<uint8_t[]>(bytes);
}

void RingStoragePool::Return(std::unique_ptr<uint8_t[]> storage, size_t bytes)
{
    // A null pointer, such as one from a moved-from ring, is ignored, so no empty entries are
    // stored.
    if (!storage)
        return;
    std::lock_guard guard(lock_);
    spare_[bytes].push_back(std::move(storage));
}

size_t RingStoragePool::SpareCount(size_t bytes) const
{
    std::lock_guard guard(lock_);
    auto it = spare_.find(bytes);
    return it == spare_.end() ? 0 : it->second.size();
}
