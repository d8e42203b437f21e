#include "common/QVCircularBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadAll(CQVCircularBuffer& ring)
{
    std::string out(ring.GetCount(), '\0');
    ring.Read(out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

TEST(CircularBuffer, OversizedWriteKeepsTheNewestBytes)
{
    CQVCircularBuffer ring(8);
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
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(ReadAll(ring), "cdefgxyz");

    CQVCircularBuffer draining(8);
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
    ring.Write("ghijk", 5); // wraps
    EXPECT_EQ(ring.Read(nullptr, 0), 7);
    char peek[8] = {};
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
    ring.Resize(3);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(ring.GetCapacity(), 3);
    EXPECT_EQ(ReadAll(ring), "345");
    ring.Write("ab", 2);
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
