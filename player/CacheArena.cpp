/*
 * Hands out memory by bumping a pointer through blocks that are 2 MiB aligned, and keeps every
 * block until the arena goes. ArenaText copies its text there or onto the heap.
 */
#include "player/CacheArena.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/LargeBuffer.h"

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kBlock = size_t(16) << 20;

size_t RoundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

} // namespace

void* CacheArena::Allocate(size_t size, size_t align)
{
    const auto at = reinterpret_cast<uintptr_t>(next_);
    // Bytes up to the next multiple of align: address 0x1003 with align 8 gives pad 5.
    const size_t pad = (align - at % align) % align;
    // Written this way so that left_ - pad cannot underflow.
    if (!next_ || left_ < pad || left_ - pad < size) {
        // A request larger than a block (the file's bytes) gets a block of its own; the
        // current block goes on serving the small ones.
        if (size > kBlock / 4)
            return NewBlock(size);
        next_ = NewBlock(kBlock);
        left_ = kBlock;
        // The retry fits, because a fresh aligned 16 MiB block holds any request of at most 4 MiB.
        return Allocate(size, align);
    }
    char* p = next_ + pad;
    next_ = p + size;
    left_ -= pad + size;
    return p;
}

char* CacheArena::NewBlock(size_t size)
{
    if (size > SIZE_MAX - kHugePage)
        throw std::bad_alloc();
    // The size is rounded to a multiple of the alignment for aligned_alloc: 5 MiB becomes 6 MiB,
    // and 0 becomes 2 MiB.
    const size_t bytes = RoundUp(size == 0 ? 1 : size, kHugePage);
    std::unique_ptr<char, Free> block(static_cast<char*>(std::aligned_alloc(kHugePage, bytes)));
    if (!block)
        throw std::bad_alloc();
    platform::AdviseHugePages(block.get(), bytes);
    blocks_.push_back(std::move(block));
    return blocks_.back().get();
}

void ArenaText::Assign(std::string_view text, const std::shared_ptr<CacheArena>& arena)
{
    if (text.empty()) {
        data_.reset();
    } else if (arena) {
        auto* copy = static_cast<char*>(arena->Allocate(text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        // The aliasing constructor makes the text share ownership of the whole arena.
        data_ = std::shared_ptr<const char>(arena, copy);
    } else {
        auto copy = std::make_shared_for_overwrite<char[]>(text.size());
        std::memcpy(copy.get(), text.data(), text.size());
        data_ = std::shared_ptr<const char>(copy, copy.get());
    }
    size_ = text.size();
}
