// The tap's message ring: capacity, the event, wrap-around, and no lost wake-up under load.
#include <gtest/gtest.h>

#include <thread>

#include "tapdevice/MessageQueue.h"
#include "tapdevice/tests/TapModelSupport.h"

namespace {

CommsMessagePtr Numbered(int n)
{
    auto m = std::make_shared<CommsMessage>();
    m->length = static_cast<uint32_t>(n);
    return m;
}

TEST(MessageQueue, HoldsAtMost4095AndLogsTheFullLineOnce)
{
    MemoryTapLog log;
    MessageQueue q(log, "TxQueue");
    for (int i = 0; i < 4095; ++i)
        ASSERT_TRUE(q.Push(Numbered(i)));
    EXPECT_FALSE(q.Push(Numbered(4095)));
    EXPECT_FALSE(q.Push(Numbered(4096)));
    EXPECT_EQ(log.Contents(), "ERROR: MessageQueue::PushElement Queue 'TxQueue' Full\n");
    CommsMessagePtr out;
    ASSERT_TRUE(q.Pop(out));
    EXPECT_EQ(out->length, 0u);
    EXPECT_TRUE(q.Push(Numbered(1)));
    EXPECT_FALSE(q.Push(Numbered(2)));
    EXPECT_EQ(log.Contents().size(),
              2 * std::string("ERROR: MessageQueue::PushElement Queue 'TxQueue' Full\n").size());
}

TEST(MessageQueue, EventFollowsContentsAndIndicesWrap)
{
    MemoryTapLog log;
    MessageQueue q(log, "RxQueue0");
    CommsMessagePtr out;
    EXPECT_FALSE(q.Pop(out));
    EXPECT_FALSE(q.WaitHandle().IsSet());
    q.Push(Numbered(1));
    q.Pop(out);
    EXPECT_FALSE(q.WaitHandle().IsSet());
    q.Push(Numbered(1));
    q.Push(Numbered(2));
    q.Pop(out);
    EXPECT_TRUE(q.WaitHandle().IsSet());
    q.Pop(out);
    for (int i = 0; i < 3 * MessageQueue::kSlots; ++i) {
        ASSERT_TRUE(q.Push(Numbered(i)));
        ASSERT_TRUE(q.Pop(out));
        ASSERT_EQ(out->length, static_cast<uint32_t>(i));
    }
}

// A consumer that sleeps on the event must see every message a producer pushes: a million
// messages through the ring with no stall (each wait is bounded, and a stall fails the test).
TEST(MessageQueue, MillionMessagesWithoutLostWakeUp)
{
    MemoryTapLog log;
    MessageQueue q(log, "RxIntQueue");
    constexpr int kCount = 1000000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i)
            while (!q.Push(Numbered(i)))
                std::this_thread::yield();
    });
    int expected = 0;
    int stalls = 0;
    CommsMessagePtr out;
    while (expected < kCount) {
        if (q.Pop(out)) {
            ASSERT_EQ(out->length, static_cast<uint32_t>(expected));
            ++expected;
        } else if (!q.WaitHandle().Wait(2000)) {
            ++stalls;
            break;
        }
    }
    producer.join();
    EXPECT_EQ(stalls, 0);
    EXPECT_EQ(expected, kCount);
}

} // namespace
