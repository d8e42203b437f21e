#pragma once
// The memory of the jitter buffers' time lines, kept for the next streams. A recorder's
// calls come and go (and a device is opened again), and each new stream would otherwise
// take fresh memory for its store: a fresh page costs a kernel entry and a page clear the
// first time it is written, which at 160 phones was more than the copies into the stores.
// A store that a stream gives back waits here for the next stream; the pool makes a store
// only when none waits, so it never holds more than the most stores in use at once.
//
// Threading: any thread; one lock, taken when a stream makes or outgrows its store and when
// it ends, never per packet.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One block on a time line and its stretch of the store's samples.
struct JitterSlot
{
    int64_t start = 0;
    size_t size = 0;
    int16_t* samples = nullptr;
};

// A time line's samples, left as the last stream wrote them (a slot is written before it
// is read), and its ring of slots.
struct JitterStore
{
    std::unique_ptr<int16_t[]> samples;
    size_t capacity = 0; // samples
    std::vector<JitterSlot> slots;
};

class JitterStorePool
{
public:
    // The process's pool; each jitter buffer holds a share of it (as of the block pool), so
    // it outlives the last buffer however the library's statics are torn down.
    static std::shared_ptr<JitterStorePool> Shared();

    // A store of at least this many samples: the last given back that is large enough,
    // else a waiting one grown to the size, else a new one.
    std::unique_ptr<JitterStore> Take(size_t samples);
    void Return(std::unique_ptr<JitterStore> store);

    size_t SpareCount() const;
    // Stores made since the process started: the most that were in use at once.
    size_t Made() const;

private:
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<JitterStore>> spare_;
    size_t made_ = 0;
};
