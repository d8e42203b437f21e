#pragma once
// Memory for one load of the catalogue file: the file's bytes and the entries made from
// them, carved from a few large blocks that the kernel is asked to back with huge pages.
// Faulting in the memory of 100 000 entries one 4 KiB page at a time was most of a load's
// time; a block takes a few dozen faults.
//
// Nothing is given back before the arena goes: an entry removed later leaves its place
// unused until the last entry of its load is gone (each entry's allocator holds the arena).
// Allocate is for one thread at a time (the loading thread); the allocator's release does
// nothing and may run on any thread.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CacheArena
{
public:
    CacheArena() = default;
    CacheArena(const CacheArena&) = delete;
    CacheArena& operator=(const CacheArena&) = delete;

    // size bytes aligned to align (a power of two, at most 4096), from the current block or
    // a new one; throws std::bad_alloc.
    void* Allocate(size_t size, size_t align);

private:
    struct Free
    {
        void operator()(char* p) const { std::free(p); }
    };
    char* NewBlock(size_t size);

    std::vector<std::unique_ptr<char, Free>> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

// Allocates from an arena and keeps it alive; release is left to the arena.
template <class T> class CacheArenaAllocator
{
public:
    using value_type = T;

    explicit CacheArenaAllocator(std::shared_ptr<CacheArena> arena) noexcept : arena_(std::move(arena)) {}
    template <class U>
    CacheArenaAllocator(const CacheArenaAllocator<U>& other) noexcept : arena_(other.Arena())
    {
    }

    T* allocate(size_t n) { return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, size_t) noexcept {}

    const std::shared_ptr<CacheArena>& Arena() const noexcept { return arena_; }
    template <class U> bool operator==(const CacheArenaAllocator<U>& other) const noexcept
    {
        return arena_ == other.Arena();
    }

private:
    std::shared_ptr<CacheArena> arena_;
};

// Text kept in an arena (when given one) or on the heap, with its memory kept alive.
class ArenaText
{
public:
    ArenaText() = default;
    ArenaText(std::string_view text, const std::shared_ptr<CacheArena>& arena) { Assign(text, arena); }

    void Assign(std::string_view text, const std::shared_ptr<CacheArena>& arena);
    std::string_view View() const noexcept { return {data_.get(), size_}; }
    std::string Str() const { return std::string(View()); }
    bool Empty() const noexcept { return size_ == 0; }

private:
    std::shared_ptr<const char> data_;
    size_t size_ = 0;
};
