/*
 * Hands out 2 MiB groups of packet objects and takes them back. Take reuses a spare group or
 * allocates and constructs a new one. The shared pointer it returns puts the group back on the
 * spare list instead of freeing it. Memory is freed only when the pool itself is destroyed.
 */
#include "capture/PacketGroupPool.h"

#include <cstdlib>
#include <new>
#include <type_traits>

#include "platform/LargeBuffer.h"

// Packet objects are never destroyed one by one: a group given back keeps its objects, each
// as its last packet left it, and the next device parses over them.
static_assert(std::is_trivially_destructible_v<CQVIP>);

std::shared_ptr<PacketGroupPool> PacketGroupPool::Shared()
{
    static const std::shared_ptr<PacketGroupPool> pool = std::make_shared<PacketGroupPool>();
    return pool;
}

PacketGroupPool::~PacketGroupPool()
{
    for (CQVIP* group : spare_)
        std::free(group);
}

std::shared_ptr<CQVIP> PacketGroupPool::Take()
{
    CQVIP* group = nullptr;
    {
        std::lock_guard guard(lock_);
        if (!spare_.empty()) {
            group = spare_.back();
            spare_.pop_back();
        }
    }
    if (!group) {
        // Alignment equal to the size places each group on its own 2 MiB boundary, the unit the
        // huge-page advice covers.
        void* memory = std::aligned_alloc(kGroupBytes, kGroupBytes);
        if (!memory)
            throw std::bad_alloc();
        platform::AdviseHugePages(memory, kGroupBytes);
        group = static_cast<CQVIP*>(memory);
        // Objects are constructed only here, once per group; a reused group keeps whatever its
        // last packets left.
        for (size_t i = 0; i < kObjectsPerGroup; ++i)
            new (group + i) CQVIP();
        std::lock_guard guard(lock_);
        ++made_;
    }
    // The deleter keeps a share of the pool, so shared_from_this needs the pool to be owned by a
    // shared_ptr, as Shared provides.
    return std::shared_ptr<CQVIP>(group, [pool = shared_from_this()](CQVIP* g) { pool->Return(g); });
}

void PacketGroupPool::Return(CQVIP* group)
{
    std::lock_guard guard(lock_);
    spare_.push_back(group);
}

size_t PacketGroupPool::SpareCount() const
{
    std::lock_guard guard(lock_);
    return spare_.size();
}

size_t PacketGroupPool::Made() const
{
    std::lock_guard guard(lock_);
    return made_;
}
