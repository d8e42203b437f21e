#include "capture/JitterStorePool.h"

std::shared_ptr<JitterStorePool> JitterStorePool::Shared()
{
    static const std::shared_ptr<JitterStorePool> pool = std::make_shared<JitterStorePool>();
    return pool;
}

std::unique_ptr<JitterStore> JitterStorePool::Take(size_t samples)
{
    std::unique_ptr<JitterStore> store;
    {
        std::lock_guard guard(lock_);
        // Newest first: the store given back last is the likeliest to be in the cache.
        for (size_t k = spare_.size(); k-- > 0;) {
            if (spare_[k]->capacity < samples)
                continue;
            store = std::move(spare_[k]);
            spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(k));
            return store;
        }
        if (!spare_.empty()) {
            store = std::move(spare_.back());
            spare_.pop_back();
        } else {
            ++made_;
        }
    }
    if (!store)
        store = std::make_unique<JitterStore>();
    // Left unwritten: only the pages that blocks are written to are ever touched.
    store->samples = std::make_unique_for_overwrite<int16_t[]>(samples);
    store->capacity = samples;
    return store;
}

void JitterStorePool::Return(std::unique_ptr<JitterStore> store)
{
    if (!store)
        return;
    std::lock_guard guard(lock_);
    spare_.push_back(std::move(store));
}

size_t JitterStorePool::SpareCount() const
{
    std::lock_guard guard(lock_);
    return spare_.size();
}

size_t JitterStorePool::Made() const
{
    std::lock_guard guard(lock_);
    return made_;
}
