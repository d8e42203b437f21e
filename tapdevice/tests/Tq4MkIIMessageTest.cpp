// Message header, identities, the dispatcher and the waitable queue.
#include <gtest/gtest.h>

#include <sstream>

#include "tapdevice/PacketClient.h"
#include "tapdevice/QVWaitableQueue.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/Tq4MkIIMessage.h"

using Tq4MkII::Message;
using Tq4MkII::MessagePtr;
using ID = Message::ID;

namespace {

// This log appends without a lock, which is enough because every test in this file uses the
// dispatcher from one thread.
class MemoryLog : public TapLog
{
public:
    std::string text;

protected:
    void Write(bool, const std::string& t) override { text += t; }
};

// The client takes a message's identity from the message itself. Its unhandled hook counts calls
// and returns unhandledResult, so a test can see whether OnMessage passes the hook's answer
// through.
class TestClient : public PacketClient<Message, Message>
{
public:
    using PacketClient::PacketClient;
    ID GetID(const MessagePtr& m) const override { return m->GetID(); }
    // The comma operator first counts the call, then yields unhandledResult.
    bool OnUnhandledMessage(const MessagePtr&) override { return ++unhandled, unhandledResult; }
    int unhandled = 0;
    bool unhandledResult = true;
};

TEST(Tq4MkIIHeader, LengthBitsAndFlags)
{
    // Each case gives the header inputs, the three bytes expected, and a length that must decode
    // back unchanged. The length's top two bits sit above the class in byte 0: 1023 >> 8 is 3,
    // which gives 0xC0 | 1 = 0xC1, with 0xFF in byte 1. Byte 2 is flag << 7 | subtype, so flag 1
    // and subtype 1 give 0x81.
    struct Case
    {
        int cls, sub, flag, length;
        uint8_t b0, b1, b2;
    } cases[] = {
        {1, 4, 0, 1023, 0xC1, 0xFF, 0x04},
        {1, 4, 0, 256, 0x41, 0x00, 0x04},
        {2, 1, 1, 3, 0x02, 0x03, 0x81},
        {63, 0x7F, 1, 10, 0x3F, 0x0A, 0xBF}, // subtype bits above 5 are cut off
    };
    for (const auto& c : cases) {
        uint8_t h[3];
        Tq4MkII::EncodeHeader(h, c.cls, c.sub, c.flag, c.length);
        EXPECT_EQ(h[0], c.b0);
        EXPECT_EQ(h[1], c.b1);
        EXPECT_EQ(h[2], c.b2);
        EXPECT_EQ(Tq4MkII::HeaderLength(h), c.length);
    }
}

TEST(Tq4MkIIMessage, NewMessageIsBareInitialiseHeaderAndAccessorsReadFields)
{
    // A default Message is the bare three-byte header: class 0 and no payload.
    Message empty;
    EXPECT_EQ(empty.Length(), 3);
    EXPECT_EQ(empty.Class(), 0);
    EXPECT_EQ(empty.PayloadLength(), 0);
    const uint8_t payload[] = {7, 8, 9};
    auto m = Message::Make(1, 35, 1, payload);
    EXPECT_EQ(m->Length(), 6);
    EXPECT_EQ(m->Class(), 1);
    EXPECT_EQ(m->Subtype(), 35);
    EXPECT_EQ(m->Flag(), 1);
    EXPECT_EQ(m->Payload()[2], 9);
    // ID takes class, flag and subtype in that order, unlike Make, which takes class, subtype and
    // flag. ID(1, 0, 4) is the identity of Make(1, 4, 0), and its LogValue is the number the
    // Register log line prints below.
    EXPECT_EQ(ID(1, 0, 4).LogValue(), 0x40100u);
}

TEST(MessageDispatcher, MatchingOrderAndWildcards)
{
    MemoryLog log;
    TestClient d(log);
    auto taken = [](const MessagePtr&) { return true; };
    EXPECT_TRUE(d.Register(ID(1, 0, 4), taken));
    // A second registration of the same identity is refused and the entry count stays at one. A
    // null handler is refused as well.
    EXPECT_FALSE(d.Register(ID(1, 0, 4), taken));
    EXPECT_EQ(d.EntryCount(), 1u);
    EXPECT_NE(log.text.find("Dispatch - Register id : 0x40100.\n"), std::string::npos);
    EXPECT_FALSE(d.Register(ID(1, 0, 5), nullptr));

    // A subtype of -1 claims every subtype of class 2. A later class-2 entry therefore clashes,
    // and a class-2 message with any subtype is taken.
    EXPECT_TRUE(d.Register(ID(2, 0, -1), taken));
    EXPECT_FALSE(d.Register(ID(2, 0, 7), taken)) << "the wildcard holds every subtype";
    EXPECT_TRUE(d.Dispatch(Message::Make(2, 9, 0)));
    EXPECT_FALSE(d.Dispatch(Message::Make(1, 4, 1))) << "set flag differs";
    EXPECT_TRUE(d.Dispatch(Message::Make(1, 4, 0)));

    // With no matching entry, OnMessage falls back to the unhandled hook and returns whatever the
    // hook returns.
    EXPECT_TRUE(d.OnMessage(Message::Make(5, 1, 0)));
    EXPECT_EQ(d.unhandled, 1);
    d.unhandledResult = false;
    EXPECT_FALSE(d.OnMessage(Message::Make(5, 1, 0)));
    EXPECT_TRUE(d.Unregister(ID(1, 0, 4)));
    EXPECT_FALSE(d.Unregister(ID(1, 0, 4)));
}

TEST(MessageDispatcher, HandlerMayUnregisterItselfWhileItRuns)
{
    MemoryLog log;
    TestClient d(log);
    std::string captured = "kept alive";
    // The lambda holds its own copy of `captured`. Checking it after Unregister shows that
    // Dispatch keeps the handler alive until it returns, even though its entry is gone.
    ASSERT_TRUE(d.Register(ID(3, 0, 1), [&d, captured](const MessagePtr&) {
        const bool removed = d.Unregister(ID(3, 0, 1));
        return removed && captured == "kept alive"; // the handler's state outlives its entry
    }));
    EXPECT_TRUE(d.Dispatch(Message::Make(3, 1, 0)));
    EXPECT_EQ(d.EntryCount(), 0u);
}

TEST(CQVWaitableQueue, BoundsOrderAndEvent)
{
    // The queue holds at most 2 items. Its event is set while the queue holds anything and clears
    // when it empties, whether by popping or by Clear.
    CQVWaitableQueue<int> q(2);
    int out = 0;
    EXPECT_FALSE(q.TryPop(out));
    EXPECT_FALSE(q.WaitHandle().IsSet());
    EXPECT_TRUE(q.TryPush(1));
    EXPECT_TRUE(q.TryPush(2));
    EXPECT_FALSE(q.TryPush(3));
    EXPECT_EQ(q.Count(), 2u);
    EXPECT_TRUE(q.WaitHandle().IsSet());
    EXPECT_TRUE(q.TryPop(out));
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(q.TryPop(out));
    EXPECT_EQ(out, 2);
    EXPECT_FALSE(q.WaitHandle().IsSet());
    q.TryPush(4);
    q.Clear();
    EXPECT_FALSE(q.TryPop(out));
    EXPECT_FALSE(q.WaitHandle().IsSet());
}

} // namespace
