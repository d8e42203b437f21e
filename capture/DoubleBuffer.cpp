#include "capture/DoubleBuffer.h"

#include <algorithm>
#include <cstring>

CDoubleBuffer::CDoubleBuffer() : CDoubleBuffer(8192) {}

CDoubleBuffer::CDoubleBuffer(int capacity)
    : a_(static_cast<size_t>(std::max(capacity, 0))),
      b_(static_cast<size_t>(std::max(capacity, 0))),
      capacity_(std::max(capacity, 0))
{
}

void CDoubleBuffer::SetNotify(Notify2 notify, void* user)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    notify_ = notify ? std::function<void(int)>([notify, user](int excess) { notify(excess, user); }) : nullptr;
}

void CDoubleBuffer::SetNotify(Notify1 notify)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    notify_ = notify ? std::function<void(int)>(notify) : nullptr;
}

void CDoubleBuffer::SetNotify(std::function<void(int)> notify)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    notify_ = std::move(notify);
}

int CDoubleBuffer::GetCount() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return count_;
}

int CDoubleBuffer::GetCapacity() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return capacity_;
}

void CDoubleBuffer::Write(const void* sourceA, const void* sourceB, int length)
{
    if (!sourceA || !sourceB || length <= 0) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (capacity_ <= 0) return;
    const auto* pa = static_cast<const uint8_t*>(sourceA);
    const auto* pb = static_cast<const uint8_t*>(sourceB);
    if (count_ + length - capacity_ > 0 && notify_) notify_(count_ + length - capacity_);
    int excess = count_ + length - capacity_;
    if (excess > 0) {
        if (length > capacity_) {
            count_ = readPos_ = writePos_ = 0;
            pa += length - capacity_;
            pb += length - capacity_;
            length = capacity_;
        } else {
            Discard(excess);
        }
    }
    int first = std::min(length, capacity_ - writePos_);
    std::memcpy(a_.data() + writePos_, pa, first);
    std::memcpy(b_.data() + writePos_, pb, first);
    int rest = length - first;
    if (rest > 0) {
        std::memcpy(a_.data(), pa + first, rest);
        std::memcpy(b_.data(), pb + first, rest);
    }
    writePos_ = (writePos_ + length) % capacity_;
    count_ += length;
}

int CDoubleBuffer::CopyOut(uint8_t* a, uint8_t* b, int pairs, bool consume)
{
    int available = std::min(pairs, count_);
    if (available <= 0) return 0;
    int first = std::min(available, capacity_ - readPos_);
    int rest = available - first;
    if (a) {
        std::memcpy(a, a_.data() + readPos_, first);
        if (rest > 0) std::memcpy(a + first, a_.data(), rest);
    }
    if (b) {
        std::memcpy(b, b_.data() + readPos_, first);
        if (rest > 0) std::memcpy(b + first, b_.data(), rest);
    }
    if (consume) {
        readPos_ = (readPos_ + available) % capacity_;
        count_ -= available;
    }
    return available;
}

void CDoubleBuffer::Discard(int pairs) { CopyOut(nullptr, nullptr, pairs, true); }

int CDoubleBuffer::Read(void* destinationA, void* destinationB, int length, bool peek)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (length == 0) return count_;
    if (length < 0) return 0;
    return CopyOut(static_cast<uint8_t*>(destinationA), static_cast<uint8_t*>(destinationB), length, !peek);
}

void CDoubleBuffer::Resize(int capacity)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (capacity < 0) capacity = 0;
    std::vector<uint8_t> freshA(static_cast<size_t>(capacity));
    std::vector<uint8_t> freshB(static_cast<size_t>(capacity));
    if (count_ > capacity && notify_) notify_(count_ - capacity);
    if (count_ > capacity) Discard(count_ - capacity);
    int copied = CopyOut(freshA.data(), freshB.data(), std::min(count_, capacity), true);
    a_.swap(freshA);
    b_.swap(freshB);
    capacity_ = capacity;
    readPos_ = 0;
    writePos_ = copied == capacity ? 0 : copied;
    count_ = copied;
}
