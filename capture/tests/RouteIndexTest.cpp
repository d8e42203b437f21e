#include "capture/RouteIndex.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/QVIP.h"

namespace {

RouteIndex::Key KeyOf(int lastOctet, uint16_t port, bool source)
{
    IPAddressHolder address;
    address.SetV4(10, 0, lastOctet / 256, lastOctet % 256);
    return RouteIndex::MakeKey(address.raw, port, source);
}

// The orders found for a key, which tell the routes apart.
std::vector<uint32_t> OrdersOf(const RouteIndex& index, const RouteIndex::Key& key)
{
    std::vector<uint32_t> orders;
    for (const RouteIndex::Route& r : index.Find(key))
        orders.push_back(r.order);
    return orders;
}

// A phone's two streams share its address: keys differ by a word of the address, the port
// or the side only, and many land on neighbouring buckets.
TEST(RouteIndex, EveryKeyFindsItsOwnRoutesInTheOrderAdded)
{
    RouteIndex index;
    constexpr int kPhones = 700;
    uint32_t order = 0;
    std::vector<std::vector<uint32_t>> expected(kPhones);
    // Routes of one key arrive apart from each other, as streams of different calls do.
    for (int round = 0; round < 3; ++round) {
        for (int phone = 0; phone < kPhones; ++phone) {
            if (round > phone % 3)
                continue;
            index.Add(KeyOf(phone, uint16_t(20000 + 2 * (phone % 50)), phone % 2 == 0),
                      {nullptr, nullptr, nullptr, order});
            expected[phone].push_back(order++);
        }
    }
    index.Build();
    EXPECT_EQ(index.KeyCount(), size_t(kPhones));
    for (int phone = 0; phone < kPhones; ++phone) {
        const uint16_t port = uint16_t(20000 + 2 * (phone % 50));
        const bool source = phone % 2 == 0;
        EXPECT_EQ(OrdersOf(index, KeyOf(phone, port, source)), expected[phone]) << phone;
        EXPECT_TRUE(index.Find(KeyOf(phone, port, !source)).empty()) << phone;
        EXPECT_TRUE(index.Find(KeyOf(phone, port + 1, source)).empty()) << phone;
        EXPECT_TRUE(index.Find(KeyOf(phone + kPhones, port, source)).empty()) << phone;
    }
}

TEST(RouteIndex, ABuildReplacesWhatTheIndexHeld)
{
    RouteIndex index;
    EXPECT_TRUE(index.Find(KeyOf(1, 20000, true)).empty()); // never built
    for (int phone = 0; phone < 100; ++phone)
        index.Add(KeyOf(phone, 20000, true), {nullptr, nullptr, nullptr, uint32_t(phone)});
    index.Build();
    ASSERT_EQ(OrdersOf(index, KeyOf(99, 20000, true)), std::vector<uint32_t>{99});

    index.Clear();
    index.Add(KeyOf(5, 20000, true), {nullptr, nullptr, nullptr, 7});
    index.Build();
    EXPECT_EQ(OrdersOf(index, KeyOf(5, 20000, true)), std::vector<uint32_t>{7});
    EXPECT_TRUE(index.Find(KeyOf(99, 20000, true)).empty());
    EXPECT_EQ(index.KeyCount(), 1u);

    index.Clear();
    index.Build();
    EXPECT_TRUE(index.Find(KeyOf(5, 20000, true)).empty());

    // Grown past the table it had: all keys still found.
    index.Clear();
    for (int phone = 0; phone < 3000; ++phone)
        index.Add(KeyOf(phone, 30000, false), {nullptr, nullptr, nullptr, uint32_t(phone)});
    index.Build();
    for (int phone = 0; phone < 3000; ++phone)
        ASSERT_EQ(OrdersOf(index, KeyOf(phone, 30000, false)), std::vector<uint32_t>{uint32_t(phone)})
            << phone;
}

} // namespace
