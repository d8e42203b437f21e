#pragma once
// CQVCircularBuffer: a fixed-capacity byte ring that never refuses a write. When new bytes
// do not fit it first calls the owner's excess notification with the number of excess
// bytes (the handler may drain the ring), measures again, and drops the oldest bytes that
// still do not fit; an oversized write keeps its newest capacity bytes.
//
// Threading: no lock. One writer and one reader may work at the same time while no write
// overflows (the count is atomic; the writer moves only the write position, the reader
// only the read position). An overflowing write and Resize move the read position too, so
// an owner whose reader runs on another thread serialises those with Read.
//
// The storage is left unwritten when made: only bytes that were written are ever read, and
// an owner that makes many rings (the capture plug-in makes four per port for every port at
// open) touches the memory of those it uses only. A ring whose capacity changes while it is
// used (a port grows for a call's last burst and shrinks back) can be made with storage for
// the largest capacity it will take: a resize within it moves bytes in place instead of
// making (and first touching) new storage and copying everything there.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/RingStoragePool.h"

class CQVCircularBuffer
{
public:
    using Notify1 = void (*)(int excess);
    using Notify2 = void (*)(int excess, void* user);

    CQVCircularBuffer(); // capacity 8192
    explicit CQVCircularBuffer(int capacity);
    // Storage for reserve bytes (at least capacity), unwritten until used; taken from the
    // pool when one is given, and given back to it when the ring goes.
    CQVCircularBuffer(int capacity, int reserve, std::shared_ptr<RingStoragePool> pool = nullptr);
    virtual ~CQVCircularBuffer();
    CQVCircularBuffer(const CQVCircularBuffer&) = delete;
    CQVCircularBuffer& operator=(const CQVCircularBuffer&) = delete;

    void SetNotify(Notify2 notify, void* user);
    void SetNotify(Notify1 notify);
    void SetNotify(std::function<void(int excess)> notify);

    // Appends length bytes; a missing source or a length <= 0 does nothing.
    void Write(const void* source, int length);
    // length 0: returns the count and changes nothing. Otherwise takes up to length waiting
    // bytes, oldest first, copying them when a destination is given (result: bytes copied;
    // 0 without a destination); unless peek, the bytes are consumed.
    int Read(void* destination, int length, bool peek = false);
    int GetCount() const { return count_.load(std::memory_order_acquire); }
    int GetCapacity() const { return capacity_; }
    void Resize(int capacity);
    // An empty ring starts its next write at the start of its storage: a ring that its
    // reader keeps empty uses, and keeps in the cache, only the memory one write needs.
    // Moves the read position, so an owner whose reader runs on another thread serialises
    // it with Read, as it does Resize.
    void RewindIfEmpty()
    {
        if (GetCount() == 0)
            readPos_ = writePos_ = 0;
    }

private:
    void CallNotify(int excess);
    void ResizeInPlace(int capacity);
    int CopyOut(uint8_t* destination, int length, bool consume);
    void Discard(int length) { CopyOut(nullptr, length, true); }

    std::shared_ptr<RingStoragePool> pool_;
    std::unique_ptr<uint8_t[]> storage_;
    int storageSize_;
    int capacity_;
    std::atomic<int> count_{0};
    int readPos_ = 0;
    int writePos_ = 0;
    std::function<void(int)> notify_;
};
