#pragma once
// The memory of the capture devices' packet objects, kept for the next device. Packet
// objects are made a group at a time, a huge page's worth in one allocation; a device that
// is closed and opened again (the host's close and open, a settings change) would otherwise
// write its packets into fresh memory, and a fresh page costs a kernel entry and a page
// clear the first time it is written (a fifth of a replay's capture thread).
// A group whose last object is gone waits here for the next device; the pool makes a group
// only when none waits, so it never holds more than the most groups in use at once.
//
// Threading: any thread; one lock, taken when a device takes a group (a thousand packet
// objects) and when a group is given back, never per packet.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/QVIP.h"

class PacketGroupPool : public std::enable_shared_from_this<PacketGroupPool>
{
public:
    static constexpr size_t kGroupBytes = size_t(2) << 20;
    static constexpr size_t kObjectsPerGroup = kGroupBytes / sizeof(CQVIP);

    // The process's pool; each group holds a share of it, so it outlives the last group
    // however the library's statics are torn down.
    static std::shared_ptr<PacketGroupPool> Shared();

    PacketGroupPool() = default;
    ~PacketGroupPool();
    PacketGroupPool(const PacketGroupPool&) = delete;
    PacketGroupPool& operator=(const PacketGroupPool&) = delete;

    // kObjectsPerGroup packet objects in a row; each object handed out must share the
    // group's life (an aliasing pointer). A group given back before is handed out first.
    std::shared_ptr<CQVIP> Take();

    size_t SpareCount() const;
    // Groups made since the process started: the most that were in use at once.
    size_t Made() const;

private:
    void Return(CQVIP* group);

    mutable std::mutex lock_;
    std::vector<CQVIP*> spare_;
    size_t made_ = 0;
};
