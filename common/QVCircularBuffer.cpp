#include "common/QVCircularBuffer.h"

#include <algorithm>
#include <cstring>

CQVCircularBuffer::CQVCircularBuffer() : CQVCircularBuffer(8192) {}

CQVCircularBuffer::CQVCircularBuffer(int capacity)
    : storage_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(std::max(capacity, 0)))),
      capacity_(std::max(capacity, 0))
{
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
    excess = GetCount() + length - capacity_;
    if (excess > 0) {
        if (length > capacity_) {
            readPos_ = writePos_ = 0;
            count_.store(0, std::memory_order_release);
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
        readPos_ = rest > 0 ? rest : (pos + first == capacity_ ? 0 : pos + first);
        count_.fetch_sub(available, std::memory_order_acq_rel);
    }
    return available;
}

void CQVCircularBuffer::Resize(int capacity)
{
    if (capacity < 0)
        capacity = 0;
    auto fresh = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
    if (GetCount() > capacity)
        CallNotify(GetCount() - capacity);
    if (GetCount() > capacity)
        Discard(GetCount() - capacity);
    int copied = CopyOut(fresh.get(), std::min(GetCount(), capacity), true);
    storage_.swap(fresh);
    capacity_ = capacity;
    readPos_ = 0;
    writePos_ = copied == capacity ? 0 : copied;
    count_.store(copied, std::memory_order_release);
}
