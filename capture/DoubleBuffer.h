#pragma once
// CDoubleBuffer: two byte rings of one capacity that always hold the same number of bytes
// (one per side of a call), under one lock. A write that does not fit first calls the
// excess notification, then drops the oldest pairs; an oversized write keeps its newest
// capacity bytes of each side.
#include <cstdint>
#include <functional>
#include <mutex>

#include "common/QVCircularBuffer.h"

class CDoubleBuffer
{
public:
    using Notify1 = void (*)(int excess);
    using Notify2 = void (*)(int excess, void* user);

    CDoubleBuffer(); // capacity 8192
    explicit CDoubleBuffer(int capacity);
    // Storage for reserve pairs, so that resizes up to that move bytes in place; from the
    // pool when one is given (see CQVCircularBuffer).
    CDoubleBuffer(int capacity, int reserve, const std::shared_ptr<RingStoragePool>& pool = nullptr);
    virtual ~CDoubleBuffer() = default;
    CDoubleBuffer(const CDoubleBuffer&) = delete;
    CDoubleBuffer& operator=(const CDoubleBuffer&) = delete;

    void SetNotify(Notify2 notify, void* user);
    void SetNotify(Notify1 notify);
    void SetNotify(std::function<void(int excess)> notify);

    void Write(const void* sourceA, const void* sourceB, int length);
    // length 0: the pairs waiting. Otherwise takes up to length pairs, oldest first, into
    // the destinations that are given, and returns the pairs taken; consumed unless peek.
    int Read(void* destinationA, void* destinationB, int length, bool peek = false);
    void Resize(int capacity);
    // Grows both sides so that length more pairs fit beside those waiting, to at most limit.
    void MakeRoom(int length, int limit);
    // Back to capacity once no more than that waits; a smaller buffer stays as it is.
    void ShrinkTo(int capacity);
    int GetCount() const;
    int GetCapacity() const;

private:
    void Notify(int excess);

    // The notification may read from inside a write, on the same thread.
    mutable std::recursive_mutex lock_;
    // Two rings without notifications of their own: both always hold the same count, so
    // each drops the same oldest bytes when a write overflows.
    CQVCircularBuffer a_;
    CQVCircularBuffer b_;
    std::function<void(int)> notify_;
};
