#pragma once
// The plug-in library's own objects (port manager, settings, log, detect thread state) are
// built on first use and live until the library is unloaded. They are not left to static
// destruction, whose order across files is unknown while plug-in threads may still log;
// instead the unload, after every plug-in thread has ended, releases them explicitly, so a
// host that loads and unloads the library repeatedly leaks nothing.
#include <atomic>

// The object in slot, made with make() on first use. Safe when threads race on the first
// use (one wins, the others' copies are deleted).
template <class T, class Make> T& LazyInstance(std::atomic<T*>& slot, Make make)
{
    T* current = slot.load(std::memory_order_acquire);
    if (current)
        return *current;
    T* fresh = make();
    if (slot.compare_exchange_strong(current, fresh, std::memory_order_acq_rel))
        return *fresh;
    delete fresh;
    return *current;
}

template <class T> void ReleaseInstance(std::atomic<T*>& slot)
{
    delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

// Releases all of them; only when no plug-in thread runs any more (after MP_Close).
void ReleaseLibraryObjects();
