#pragma once
// The index from an address, a port and a side (a packet's source or its destination) to
// the RTP streams that take such packets, for the terminal database's routing of every
// packet. A flat table with open addressing (linear probing) over one array of routes, in
// which the routes of a key lie side by side in the order they were added: a look-up is a
// hash and a probe or two, without a node or a pointer chase. Made again as a whole when
// calls or streams change; the arrays keep their room from one build to the next.
// Threading: used only by the thread that owns its terminal database.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class SIPCall;
class RTPStream;

class RouteIndex
{
public:
    // A stream that may take packets of one key, with its place in the order in which the
    // calls and their streams are tried.
    struct Route
    {
        SIPCall* call = nullptr;
        RTPStream* stream = nullptr;
        const std::string* name = nullptr;
        uint32_t order = 0;
    };
    // The 16 address bytes as the address holder keeps them (one 32-bit word per octet
    // for IPv4), the port and whether the packet's source is meant.
    struct Key
    {
        uint64_t low = 0, high = 0;
        uint32_t portAndSide = 0;
        bool operator==(const Key&) const = default;
    };
    static Key MakeKey(const std::array<uint8_t, 16>& address, uint16_t port, bool source);

    // Starts a new build: the routes added next replace all the index held.
    void Clear();
    void Add(const Key& key, const Route& route) { pending_.push_back({key, route}); }
    // Makes the table of what was added since Clear.
    void Build();
    // The routes of a key in the order they were added; empty when none.
    std::span<const Route> Find(const Key& key) const;
    size_t KeyCount() const { return keys_; }

private:
    struct Bucket
    {
        Key key;
        uint32_t first = 0;
        uint32_t count = 0;  // 0: the bucket is free
        uint32_t filled = 0; // routes placed so far while building
    };
    static size_t Hash(const Key& key);
    Bucket& Slot(const Key& key);

    std::vector<std::pair<Key, Route>> pending_;
    std::vector<Bucket> buckets_; // a power of two of them, at most half used
    std::vector<Route> routes_;
    size_t keys_ = 0;
};
