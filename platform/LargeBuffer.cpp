/*
 * Asks the kernel to back the whole 2 MiB-aligned pages inside a buffer with transparent huge
 * pages.
 */
#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void AdviseHugePages(void* data, std::size_t bytes)
{
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start rounds up and the end down to 2 MiB. Data at 1 MiB with 5 MiB of bytes advises 2
    // MiB to 6 MiB, and a span holding no whole page advises nothing.
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // advice: failure is harmless
}

} // namespace platform
