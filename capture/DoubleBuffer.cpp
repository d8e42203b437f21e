/*
 * Implements the paired rings. Every mutating call takes the one recursive lock and applies the
 * same step to a_ and b_, so their counts stay equal, and count and capacity are read from a_
 * alone. Write and Resize report the bytes about to be dropped through the notification before
 * changing the rings.
 */
#include "capture/DoubleBuffer.h"

#include <algorithm>

CDoubleBuffer::CDoubleBuffer() : CDoubleBuffer(8192) {}

CDoubleBuffer::CDoubleBuffer(int capacity) : CDoubleBuffer(capacity, capacity) {}

CDoubleBuffer::CDoubleBuffer(int capacity, int reserve, const std::shared_ptr<RingStoragePool>& pool)
    : a_(std::max(capacity, 0), reserve, pool), b_(std::max(capacity, 0), reserve, pool)
{
}

void CDoubleBuffer::SetNotify(Notify2 notify, void* user)
{
    // Wraps a C callback and its user pointer in the std::function form; a null callback clears
    // the notification.
    SetNotify(notify ? std::function<void(int)>([notify, user](int excess) { notify(excess, user); })
                     : nullptr);
}

void CDoubleBuffer::SetNotify(Notify1 notify)
{
    SetNotify(notify ? std::function<void(int)>(notify) : nullptr);
}

void CDoubleBuffer::SetNotify(std::function<void(int)> notify)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    notify_ = std::move(notify);
}

void CDoubleBuffer::Notify(int excess)
{
    if (excess > 0 && notify_)
        notify_(excess);
}

int CDoubleBuffer::GetCount() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return a_.GetCount();
}

int CDoubleBuffer::GetCapacity() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return a_.GetCapacity();
}

void CDoubleBuffer::Write(const void* sourceA, const void* sourceB, int length)
{
    if (!sourceA || !sourceB || length <= 0)
        return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The excess is the bytes this write will drop: e.g. count 8000, length 500 and capacity 8192
    // give 308. Nothing is reported when the write fits.
    Notify(a_.GetCount() + length - a_.GetCapacity());
    // A host that reads all that waits after each write keeps the rings empty: each write
    // then lands on the same few pages instead of walking the whole capacity.
    a_.RewindIfEmpty();
    b_.RewindIfEmpty();
    a_.Write(sourceA, length);
    b_.Write(sourceB, length);
}

int CDoubleBuffer::Read(void* destinationA, void* destinationB, int length, bool peek)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (length == 0)
        return a_.GetCount();
    // A negative length reads nothing; a length above what waits is cut to the count.
    int pairs = std::clamp(length, 0, a_.GetCount());
    if (pairs == 0)
        return 0;
    a_.Read(destinationA, pairs, peek);
    b_.Read(destinationB, pairs, peek);
    return pairs;
}

void CDoubleBuffer::Resize(int capacity)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    capacity = std::max(capacity, 0);
    // Reports the pairs the smaller capacity cannot hold, e.g. 8000 waiting cut to 6000 reports
    // 2000.
    Notify(a_.GetCount() - capacity);
    a_.Resize(capacity);
    b_.Resize(capacity);
}

void CDoubleBuffer::MakeRoom(int length, int limit)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The sum is taken in 64 bits so a huge length cannot overflow; e.g. 8000 waiting, length 1000
    // and limit 16000 ask for 9000, which grows an 8192 ring.
    const int64_t wanted = std::min<int64_t>(int64_t(a_.GetCount()) + std::max(length, 0), limit);
    if (wanted <= a_.GetCapacity())
        return;
    a_.Resize(static_cast<int>(wanted));
    b_.Resize(static_cast<int>(wanted));
}

void CDoubleBuffer::ShrinkTo(int capacity)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Never grows and never drops waiting pairs: it gives up when the rings are already small
    // enough or when more than the capacity waits.
    if (a_.GetCapacity() <= capacity || a_.GetCount() > capacity)
        return;
    a_.Resize(capacity);
    b_.Resize(capacity);
}
