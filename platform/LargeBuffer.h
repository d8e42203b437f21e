#pragma once
// Large buffers that are filled once, such as a decoded recording (an hour is 57 MB of
// samples): the kernel is asked to back them with huge pages, so that the first write
// takes a few dozen page faults instead of one per 4 KiB page. Advice only: where huge
// pages are off the buffer behaves as any other.
#include <cstddef>
#include <vector>

namespace platform {

// Advises the whole 2 MiB pages inside [data, data + bytes) to be huge pages.
void AdviseHugePages(void* data, std::size_t bytes);

// reserve() with that advice, for a vector about to be filled from empty.
template <class T> void ReserveLarge(std::vector<T>& v, std::size_t count)
{
    if (count <= v.capacity())
        return;
    v.reserve(count);
    AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

} // namespace platform
