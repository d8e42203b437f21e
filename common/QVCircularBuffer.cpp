/*
 * Writes copy in at writePos_, while Read and Discard go through CopyOut from readPos_. count_ is
 * the only atomic link between the two sides: it is raised only after bytes are copied in and
 * lowered only after they are copied out. Overflow and shrinking call notify_ first, then discard
 * the oldest bytes that still do not fit. Resize moves data within the storage when the storage is
 * large enough; otherwise it copies the bytes, oldest first, into new storage.
 */
#include "common/QVCircularBuffer.h"

#include <algorithm>
#include <cstring>

CQVCircularBuffer::CQVCircularBuffer() : CQVCircularBuffer(8192) {}

CQVCircularBuffer::CQVCircularBuffer(int capacity) : CQVCircularBuffer(capacity, capacity) {}

// Storage is the largest of capacity, reserve and 0: (100, 400) gives 400 bytes with capacity 100,
// and (100, 50) gives 100.
CQVCircularBuffer::CQVCircularBuffer(int capacity, int reserve, std::shared_ptr<RingStoragePool> pool)
    : pool_(std::move(pool)), storageSize_(std::max({capacity, reserve, 0})), capacity_(std::max(capacity, 0))
{
    const auto bytes = static_cast<size_t>(storageSize_);
    storage_ = pool_ ? pool_->Take(bytes) : std::make_unique_for_overwrite<uint8_t[]>(bytes);
}

// The pool gets the size of the storage now held, which a growing Resize may have replaced.
CQVCircularBuffer::~CQVCircularBuffer()
{
    if (pool_)
        pool_->Return(std::move(storage_), static_cast<size_t>(storageSize_));
}

void CQVCircularBuffer::SetNotify(Notify2 notify, void* user)
{
    notify_ =
        notify ? std::function<void(int)>([notify, user](int excess) { notify(excess, user); }) : nullptr;
}

void CQVCircularBuffer::SetNotify(Notify1 notify)
{
    notify_ = notify ? std::function<void(int)>(notify) : nullptr;
}

void CQVCircularBuffer::SetNotify(std::function<void(int)> notify)
{
    notify_ = std::move(notify);
}

void CQVCircularBuffer::CallNotify(int excess)
{
    if (notify_)
        notify_(excess);
}

void CQVCircularBuffer::Write(const void* source, int length)
{
    if (!source || length <= 0 || capacity_ <= 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(source);
    int excess = GetCount() + length - capacity_;
    if (excess > 0)
        CallNotify(excess);
    // Measured again because the handler may have read bytes out.
    excess = GetCount() + length - capacity_;
    if (excess > 0) {
        if (length > capacity_) {
            readPos_ = writePos_ = 0;
            count_.store(0, std::memory_order_release);
            // Only the newest capacity bytes are kept: with capacity 10 and length 25, the first
            // 15 are skipped.
            bytes += length - capacity_;
            length = capacity_;
        } else {
            Discard(excess);
        }
    }
    int first = std::min(length, capacity_ - writePos_);
    std::memcpy(storage_.get() + writePos_, bytes, first);
    writePos_ += first;
    if (writePos_ == capacity_)
        writePos_ = 0;
    // Raised only after each copy, so a reader on another thread sees written bytes only.
    count_.fetch_add(first, std::memory_order_release);
    int rest = length - first;
    if (rest > 0) {
        std::memcpy(storage_.get() + writePos_, bytes + first, rest);
        writePos_ += rest;
        count_.fetch_add(rest, std::memory_order_release);
    }
}

int CQVCircularBuffer::Read(void* destination, int length, bool peek)
{
    if (length == 0)
        return GetCount();
    if (length < 0)
        return 0;
    int taken = CopyOut(static_cast<uint8_t*>(destination), length, !peek);
    // Without a destination CopyOut still consumes unless peek is set, so Read(nullptr, n)
    // discards up to n bytes and returns 0.
    return destination ? taken : 0;
}

int CQVCircularBuffer::CopyOut(uint8_t* destination, int length, bool consume)
{
    int available = std::min(length, GetCount());
    if (available <= 0)
        return 0;
    int pos = readPos_;
    int first = std::min(available, capacity_ - pos);
    if (destination)
        std::memcpy(destination, storage_.get() + pos, first);
    int rest = available - first;
    if (destination && rest > 0)
        std::memcpy(destination + first, storage_.get(), rest);
    if (consume) {
        // With capacity 10, readPos_ 8 and 5 bytes taken, 2 come from the end and 3 from the
        // start, and readPos_ becomes 3; taking only 2 wraps it to 0.
        readPos_ = rest > 0 ? rest : (pos + first == capacity_ ? 0 : pos + first);
        count_.fetch_sub(available, std::memory_order_acq_rel);
    }
    return available;
}

void CQVCircularBuffer::Resize(int capacity)
{
    if (capacity < 0)
        capacity = 0;
    if (GetCount() > capacity)
        CallNotify(GetCount() - capacity);
    if (GetCount() > capacity)
        Discard(GetCount() - capacity);
    // Fits in the current storage: no new memory is made and nothing is copied out of it.
    if (capacity <= storageSize_)
        return ResizeInPlace(capacity);
    auto fresh = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
    int copied = CopyOut(fresh.get(), GetCount(), true);
    storage_.swap(fresh);
    storageSize_ = capacity_ = capacity;
    readPos_ = 0;
    // The copy lies at the start of the new storage; when copied equals the capacity the ring is
    // full and the next write starts at 0.
    writePos_ = copied == capacity ? 0 : copied;
    count_.store(copied, std::memory_order_release);
}

// What waits (no more than the new capacity) is moved within the storage so that it lies
// inside the new capacity, in order from the read position.
void CQVCircularBuffer::ResizeInPlace(int capacity)
{
    const int count = GetCount();
    const int end = readPos_ + count;
    if (count == 0) {
        readPos_ = writePos_ = 0;
    } else if (end <= capacity_) {
        // One stretch: it stays unless it reaches past the new capacity.
        if (end > capacity) {
            std::memmove(storage_.get(), storage_.get() + readPos_, static_cast<size_t>(count));
            readPos_ = 0;
        }
        // The modulo wraps a stretch that ends exactly at the new capacity back to 0.
        writePos_ = (readPos_ + count) % capacity;
    } else {
        // Two stretches: the older, at the end of the storage, moves to the end of the new
        // capacity; the newer stays at the start, and fits before it (count <= capacity).
        const int older = capacity_ - readPos_;
        // With capacity 10, readPos_ 7, count 5 and writePos_ 2, shrinking to 6 moves bytes 7..9
        // to 3..5, so readPos_ becomes 3 and writePos_ stays 2.
        std::memmove(storage_.get() + capacity - older, storage_.get() + readPos_,
                     static_cast<size_t>(older));
        readPos_ = capacity - older;
    }
    capacity_ = capacity;
}
