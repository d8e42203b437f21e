/*
 * Tests a byte ring of fixed capacity that keeps the newest bytes when a write or a shrink leaves
 * too little room, and the pool that hands ring storage out and takes it back. A notify callback
 * set on the ring is told the excess before anything is dropped, and it may read bytes away first.
 * Read copies, peeks or discards depending on its arguments. Each case checks the ring against
 * exact expected text or, in the random case, against a deque that drops from the front.
 */
#include "common/QVCircularBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadAll(CQVCircularBuffer& ring)
{
    // The string is sized to the current count, so one Read drains the whole ring and leaves it
    // empty.
    std::string out(ring.GetCount(), '\0');
    ring.Read(out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

TEST(CircularBuffer, OversizedWriteKeepsTheNewestBytes)
{
    CQVCircularBuffer ring(8);
    // Ten bytes into a capacity of eight: the two oldest, '0' and '1', are dropped.
    ring.Write("0123456789", 10);
    EXPECT_EQ(ring.GetCount(), 8);
    EXPECT_EQ(ReadAll(ring), "23456789");
}

TEST(CircularBuffer, NotificationSeesTheExcessAndMayDrain)
{
    CQVCircularBuffer ring(8);
    int seen = 0;
    ring.SetNotify([&](int excess) { seen = excess; });
    ring.Write("abcdefg", 7);
    ring.Write("xyz", 3);
    // 7 waiting plus 3 written is 10 against a capacity of 8, so the callback is told 2 and "ab"
    // is dropped.
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(ReadAll(ring), "cdefgxyz");

    CQVCircularBuffer draining(8);
    // The callback reads away 5 of the 7 waiting bytes, leaving "fg"; the write then has room for
    // "xyz" and nothing more is dropped.
    draining.SetNotify([&](int) { draining.Read(nullptr, 5); });
    draining.Write("abcdefg", 7);
    draining.Write("xyz", 3);
    EXPECT_EQ(ReadAll(draining), "fgxyz");
}

TEST(CircularBuffer, WrappingReadPeekAndDiscard)
{
    CQVCircularBuffer ring(8);
    ring.Write("abcdef", 6);
    ring.Read(nullptr, 4);
    // After four are discarded, "ef" waits at positions 4 and 5, so "ghijk" fills 6 and 7 and
    // continues at 0.
    ring.Write("ghijk", 5); // wraps
    // With a null buffer and zero length, Read reports the 7 bytes waiting.
    EXPECT_EQ(ring.Read(nullptr, 0), 7);
    char peek[8] = {};
    // The third argument peeks: the bytes stay in the ring, so the discard below removes "ef".
    EXPECT_EQ(ring.Read(peek, 3, true), 3);
    EXPECT_EQ(std::string(peek, 3), "efg");
    EXPECT_EQ(ring.Read(nullptr, 2), 0); // consumes without copying
    EXPECT_EQ(ReadAll(ring), "ghijk");
}

TEST(CircularBuffer, ResizeDropsTheOldestAfterNotifying)
{
    CQVCircularBuffer ring(8);
    ring.Write("12345", 5);
    int seen = 0;
    ring.SetNotify([&](int excess) { seen = excess; });
    // Shrinking to 3 with 5 waiting reports an excess of 2 before "12" is dropped.
    ring.Resize(3);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(ring.GetCapacity(), 3);
    EXPECT_EQ(ReadAll(ring), "345");
    ring.Write("ab", 2);
    // "ab" fills two of three places; "cd" overflows by one and drops 'a'.
    ring.Write("cd", 2);
    EXPECT_EQ(ReadAll(ring), "bcd");
}

TEST(CircularBuffer, OneWriterOneReaderKeepOrder)
{
    CQVCircularBuffer ring(4096);
    constexpr int kTotal = 200000;
    std::thread writer([&] {
        std::vector<uint8_t> block(64);
        for (int sent = 0; sent < kTotal;) {
            // The writer waits until a whole 64-byte block fits, so no byte is ever dropped and
            // the order check stays meaningful.
            if (ring.GetCount() > 4096 - 64) {
                std::this_thread::yield();
                continue;
            }
            for (auto& b : block)
                b = static_cast<uint8_t>(sent++);
            ring.Write(block.data(), 64);
        }
    });
    int received = 0;
    bool inOrder = true;
    uint8_t buffer[100];
    while (received < kTotal) {
        // Read returns how many bytes it copied, up to 100, and 0 when the ring is empty.
        int n = ring.Read(buffer, sizeof buffer);
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && buffer[i] == static_cast<uint8_t>(received + i);
        received += n;
        if (n == 0)
            std::this_thread::yield();
    }
    writer.join();
    EXPECT_TRUE(inOrder);
}

// Writes, reads and resizes of many sizes on rings made with room to grow (and on one
// without): every ring gives back what a plain queue that drops its oldest bytes gives,
// whether a resize finds what waits in one stretch or wrapped, and grows past its storage.
TEST(CircularBuffer, ResizesWithinAndBeyondTheStorageKeepTheNewestBytesInOrder)
{
    for (const int reserve : {0, 96, 160}) {
        CQVCircularBuffer ring(64, reserve);
        std::deque<char> model;
        int capacity = 64;
        // The seed depends only on the reserve, so each ring's run repeats exactly.
        std::mt19937 random(static_cast<unsigned>(reserve) + 11);
        char next = 0;
        for (int step = 0; step < 6000; ++step) {
            const int write = int(random() % 50);
            std::string bytes;
            for (int i = 0; i < write; ++i) {
                bytes.push_back(next);
                model.push_back(next++);
            }
            ring.Write(bytes.data(), write);
            while (int(model.size()) > capacity)
                model.pop_front();
            if (step % 5 == 0) {
                // The new capacity is from 0 to 199, which can be zero or larger than any of the
                // reserves tried.
                capacity = int(random() % 200);
                ring.Resize(capacity);
                while (int(model.size()) > capacity)
                    model.pop_front();
            }
            ASSERT_EQ(ring.GetCapacity(), capacity);
            ASSERT_EQ(ring.GetCount(), int(model.size())) << reserve << " " << step;
            // Reads ask for 1 to 60 bytes and may get fewer.
            std::string out(size_t(1 + random() % 60), '\0');
            const int got = ring.Read(out.data(), int(out.size()));
            for (int i = 0; i < got; ++i) {
                ASSERT_EQ(out[size_t(i)], model.front()) << reserve << " " << step;
                model.pop_front();
            }
        }
    }
}

TEST(RingStoragePool, StorageOfTheSizeIsReusedLastInFirstOutAndMadeOnlyWhenNoneWaits)
{
    RingStoragePool pool;
    // With nothing spare, each Take makes new storage, so the two pointers differ.
    auto a = pool.Take(100);
    auto b = pool.Take(100);
    const uint8_t* const first = a.get();
    const uint8_t* const second = b.get();
    EXPECT_NE(first, second);
    pool.Return(std::move(a), 100);
    pool.Return(std::move(b), 100);
    EXPECT_EQ(pool.SpareCount(100), 2u);
    EXPECT_EQ(pool.SpareCount(50), 0u);
    auto other = pool.Take(50); // another size never takes these
    EXPECT_EQ(pool.SpareCount(100), 2u);
    // The last storage returned is the first handed out again.
    EXPECT_EQ(pool.Take(100).get(), second);
    EXPECT_EQ(pool.Take(100).get(), first);
    EXPECT_EQ(pool.SpareCount(100), 0u);
}

TEST(RingStoragePool, ARingGivesItsStorageBackWhenItGoesAndTheNextStartsEmpty)
{
    auto pool = std::make_shared<RingStoragePool>();
    {
        // A ring of capacity 8 drawing 16 bytes of storage from the pool.
        CQVCircularBuffer ring(8, 16, pool);
        ring.Write("abcdefgh", 8);
        EXPECT_EQ(pool->SpareCount(16), 0u);
    }
    // Destroying the ring returned its 16-byte storage to the pool.
    EXPECT_EQ(pool->SpareCount(16), 1u);
    CQVCircularBuffer next(8, 16, pool);
    EXPECT_EQ(pool->SpareCount(16), 0u);
    // The reused storage still holds "abcdefgh", yet the new ring starts with nothing waiting.
    EXPECT_EQ(next.GetCount(), 0);
    next.Write("xy", 2);
    EXPECT_EQ(ReadAll(next), "xy");
}
