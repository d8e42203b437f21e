#include "capture/RouteIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

RouteIndex::Key RouteIndex::MakeKey(const std::array<uint8_t, 16>& address, uint16_t port, bool source)
{
    Key key;
    std::memcpy(&key.low, address.data(), 8);
    std::memcpy(&key.high, address.data() + 8, 8);
    key.portAndSide = uint32_t{port} << 1 | (source ? 1u : 0u);
    return key;
}

size_t RouteIndex::Hash(const Key& key)
{
    // IPv4 keeps an octet in the low byte of each 32-bit word: every word and the port
    // must reach the low bits the table is indexed by.
    uint64_t h = (key.low ^ (key.high * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
    h ^= (h >> 32) + key.portAndSide * 0xC4CEB9FE1A85EC53ull;
    h *= 0x94D049BB133111EBull;
    return static_cast<size_t>(h ^ (h >> 29));
}

void RouteIndex::Clear()
{
    pending_.clear();
    routes_.clear();
    std::fill(buckets_.begin(), buckets_.end(), Bucket{});
    keys_ = 0;
}

// The key's bucket, or the free bucket where it would go.
RouteIndex::Bucket& RouteIndex::Slot(const Key& key)
{
    const size_t mask = buckets_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
        Bucket& b = buckets_[i];
        if (b.count == 0 || b.key == key)
            return b;
    }
}

void RouteIndex::Build()
{
    const size_t wanted = std::bit_ceil(std::max<size_t>(16, pending_.size() * 2));
    if (buckets_.size() < wanted)
        buckets_.assign(wanted, Bucket{});
    // Count the routes of each key, give each key its stretch of the array, then fill the
    // stretches in the order the routes came.
    for (const auto& [key, route] : pending_) {
        Bucket& b = Slot(key);
        if (b.count == 0) {
            b.key = key;
            ++keys_;
        }
        ++b.count;
    }
    uint32_t next = 0;
    for (Bucket& b : buckets_) {
        b.first = next;
        next += b.count;
    }
    routes_.resize(next);
    for (const auto& [key, route] : pending_) {
        Bucket& b = Slot(key);
        routes_[b.first + b.filled++] = route;
    }
    pending_.clear();
}

std::span<const RouteIndex::Route> RouteIndex::Find(const Key& key) const
{
    if (keys_ == 0)
        return {};
    const size_t mask = buckets_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
        const Bucket& b = buckets_[i];
        if (b.count == 0)
            return {};
        if (b.key == key)
            return {routes_.data() + b.first, b.count};
    }
}
