// The UDP client against the tap model and against scripted servers, all on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tapdevice/Tq4MkIIUDPClient.h"
#include "tapdevice/UDPTapModel.h"
#include "tapdevice/tests/TapModelSupport.h"

namespace {

using boost::asio::ip::udp;
using Tq4MkII::Message;
using Tq4MkII::MessagePtr;

udp::endpoint Loopback(uint16_t port = 0)
{
    // Port 0 lets the system pick a free port; tests read the bound port back through Endpoint or
    // the model's Port.
    return udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
}

// A server socket the test drives by hand: it sees every request and answers as scripted.
class ScriptedServer
{
public:
    // The socket is bound on construction, so Endpoint is valid before anything is sent to it.
    ScriptedServer() : socket_(io_, Loopback()) {}
    udp::endpoint Endpoint() const { return socket_.local_endpoint(); }
    // The next datagram within the time, or nothing.
    std::optional<std::vector<uint8_t>> Receive(int timeoutMs)
    {
        // In non-blocking mode, receive_from returns at once with an error when no datagram waits.
        // The loop therefore polls every 5 ms until the deadline. Each datagram received
        // overwrites peer_, so Reply answers the latest sender.
        socket_.non_blocking(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        uint8_t buffer[1024];
        while (std::chrono::steady_clock::now() < until) {
            boost::system::error_code status;
            const size_t n = socket_.receive_from(boost::asio::buffer(buffer), peer_, 0, status);
            if (!status)
                return std::vector<uint8_t>(buffer, buffer + n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    void Reply(const std::vector<uint8_t>& bytes) { socket_.send_to(boost::asio::buffer(bytes), peer_); }
    udp::endpoint Peer() const { return peer_; }

private:
    boost::asio::io_context io_;
    udp::socket socket_;
    udp::endpoint peer_;
};

MessagePtr Request(int cls, int sub, int flag = 0, std::vector<uint8_t> payload = {})
{
    return Message::Make(cls, sub, flag, payload);
}

std::vector<uint8_t> Bytes(const MessagePtr& m)
{
    // The copy includes the header, so comparing with Msg checks class, subtype, flag and length
    // along with the payload.
    return std::vector<uint8_t>(m->Data(), m->Data() + m->Length());
}

class ClientFixture : public ::testing::Test
{
protected:
    MemoryTapLog log;
    Tq4MkII::UDPClient client{log};
};

TEST_F(ClientFixture, QueriesTheTapModel)
{
    MemoryTapLog modelLog;
    Tq4MkII::UDPTapModel model(modelLog, Loopback());
    std::thread server([&] { model.Run(); });
    EXPECT_FALSE(client.HasServerEndpoint());
    client.SetServerEndpoint(Loopback(model.Port()));
    EXPECT_TRUE(client.HasServerEndpoint());
    // The client refuses a second Start while running and logs the refusal. Further down, a second
    // Stop likewise returns false.
    ASSERT_TRUE(client.Start());
    EXPECT_FALSE(client.Start());
    EXPECT_NE(log.Contents().find("UDPClient - *** ERROR *** Engine already started.\n"), std::string::npos);

    auto serial = client.Query(Request(1, 4), Message::ID(1, 0, 4));
    ASSERT_TRUE(serial);
    EXPECT_EQ(Bytes(serial), Msg(1, 4, 0, Text("1000000064")));
    auto version = client.Query(Request(1, 0), Message::ID(1, 0, 0));
    ASSERT_TRUE(version);
    EXPECT_EQ(Bytes(version), Msg(1, 0, 0, Text("01.00")));
    // With flag 1 and a five-byte payload, this is a write. Its answer comes back under identity
    // (1, 1, 9), and the flag-0 read that follows returns the same five bytes.
    auto set = client.Query(Request(1, 9, 1, {10, 1, 2, 3, 16}), Message::ID(1, 1, 9));
    ASSERT_TRUE(set);
    EXPECT_EQ(Bytes(set), Msg(1, 9, 1, {1}));
    auto address = client.Query(Request(1, 9), Message::ID(1, 0, 9));
    ASSERT_TRUE(address);
    EXPECT_EQ(Bytes(address), Msg(1, 9, 0, {10, 1, 2, 3, 16}));

    EXPECT_TRUE(client.Stop());
    EXPECT_FALSE(client.Stop());
    model.Stop();
    server.join();
}

// Callers keep asking while the client is stopped and started again: what a caller reads of
// the worker thread must not race with Stop and Start replacing it (ThreadSanitizer checks).
TEST_F(ClientFixture, QueriesWhileTheClientStopsAndStartsAgain)
{
    MemoryTapLog modelLog;
    Tq4MkII::UDPTapModel model(modelLog, Loopback());
    std::thread server([&] { model.Run(); });
    client.SetServerEndpoint(Loopback(model.Port()));
    ASSERT_TRUE(client.Start());
    std::atomic<bool> asking{true};
    std::atomic<int> answers{0};
    // The caller keeps querying across every restart. Queries that land while the client is
    // stopped may fail, so only a count of correct answers above zero is required.
    std::thread caller([&] {
        while (asking)
            if (auto serial = client.Query(Request(1, 4), Message::ID(1, 0, 4)))
                answers += Bytes(serial) == Msg(1, 4, 0, Text("1000000064"));
    });
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(client.Stop());
        EXPECT_TRUE(client.Start());
    }
    // Once the restarts are over, a fresh query must succeed against the last worker.
    auto last = client.Query(Request(1, 0), Message::ID(1, 0, 0));
    asking = false;
    caller.join();
    ASSERT_TRUE(last);
    EXPECT_EQ(Bytes(last), Msg(1, 0, 0, Text("01.00")));
    EXPECT_GT(answers, 0);
    client.Stop();
    model.Stop();
    server.join();
}

TEST_F(ClientFixture, SilentServerGetsThreeAttemptsThenNoAnswer)
{
    ScriptedServer silent;
    client.SetServerEndpoint(silent.Endpoint());
    ASSERT_TRUE(client.Start());
    const auto start = std::chrono::steady_clock::now();
    // The query runs on its own thread because it blocks through every attempt while the test
    // counts requests at the server.
    std::thread caller([&] { EXPECT_FALSE(client.Query(Request(1, 4), Message::ID(1, 0, 4))); });
    int requests = 0;
    // Counting stops once 3 s pass without a new request, which happens only after the client has
    // given up.
    while (silent.Receive(3000))
        ++requests;
    caller.join();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(requests, 3);
    // Three unanswered attempts must together take at least 3.4 s from the start of the query to
    // its failed return.
    EXPECT_GE(waited, std::chrono::milliseconds(3400));
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_NE(
            log.Contents().find("Receive timeout. attempt: " + std::to_string(attempt) + ", status: ok.\n"),
            std::string::npos);
    client.Stop();
}

TEST_F(ClientFixture, AnswerToTheSecondAttemptIsTaken)
{
    ScriptedServer server;
    client.SetServerEndpoint(server.Endpoint());
    ASSERT_TRUE(client.Start());
    MessagePtr answer;
    std::thread caller([&] { answer = client.Query(Request(1, 20), Message::ID(1, 0, 20)); });
    ASSERT_TRUE(server.Receive(2000));
    // The first request goes unanswered, and the reply comes only after the retry arrives. The log
    // then holds a timeout for attempt 1 but none for attempt 2.
    ASSERT_TRUE(server.Receive(2000));
    server.Reply(Msg(1, 20, 0, {4}));
    caller.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Payload()[0], 4);
    EXPECT_NE(log.Contents().find("attempt: 1,"), std::string::npos);
    EXPECT_EQ(log.Contents().find("attempt: 2,"), std::string::npos);
    client.Stop();
}

TEST_F(ClientFixture, SpoofedAndMisSizedAnswersAreIgnored)
{
    ScriptedServer server;
    ScriptedServer spoofer; // same address, another port: not the server
    client.SetServerEndpoint(server.Endpoint());
    ASSERT_TRUE(client.Start());
    MessagePtr answer;
    std::thread caller([&] { answer = client.Query(Request(1, 4), Message::ID(1, 0, 4)); });
    ASSERT_TRUE(server.Receive(2000));
    boost::asio::io_context io;
    // This socket is on another loopback port, so its datagram reaches the client's address
    // without coming from the server's endpoint; the client logs it as not the server.
    udp::socket other(io, Loopback());
    other.send_to(boost::asio::buffer(Msg(1, 4, 0, Text("6666666666"))), server.Peer());
    auto shortAnswer = Msg(1, 4, 0, Text("1234567890"));
    // The header still says 13 bytes while only 10 arrive, which gives the logged mismatch 13/10.
    shortAnswer.resize(10); // header says 13
    server.Reply(shortAnswer);
    // Longer than any message: its first 1023 bytes would pass for one whose header says 1023.
    std::vector<uint8_t> oversized = {0xC1, 0xFF, 0x04};
    oversized.resize(1500, '7');
    server.Reply(oversized);
    // The valid answer goes last, after a pause, and the query must still take it after the three
    // bad datagrams were dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Reply(Msg(1, 4, 0, Text("1000000064")));
    caller.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Bytes(answer), Msg(1, 4, 0, Text("1000000064")));
    EXPECT_NE(log.Contents().find("dropped: not the server"), std::string::npos);
    EXPECT_NE(log.Contents().find("UDPClient - *** Error *** Message length mismatch 13/10.\n"),
              std::string::npos);
    EXPECT_NE(log.Contents().find("UDPClient - *** Error *** Message length mismatch 1023/1500.\n"),
              std::string::npos);
    client.Stop();
}

TEST_F(ClientFixture, StopWakesAWaitingCaller)
{
    ScriptedServer silent;
    client.SetServerEndpoint(silent.Endpoint());
    ASSERT_TRUE(client.Start());
    // The caller blocks in its first attempt. Once the server has seen the request, Stop must end
    // the query within 1 s instead of letting it run through its retries.
    std::thread caller([&] { EXPECT_FALSE(client.Query(Request(1, 4), Message::ID(1, 0, 4))); });
    ASSERT_TRUE(silent.Receive(2000));
    const auto start = std::chrono::steady_clock::now();
    client.Stop();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(ClientFixture, QueuedRequestsLeaveInOrderAndSameIdentityIsRefused)
{
    ScriptedServer server;
    client.SetServerEndpoint(server.Endpoint());
    ASSERT_TRUE(client.Start());
    std::vector<std::thread> callers;
    callers.emplace_back([&] { client.Query(Request(1, 15), Message::ID(1, 0, 15)); });
    // The first query is in flight and unanswered, so the next two queue behind it. Each one
    // leaves only after the one before it has been answered.
    ASSERT_TRUE(server.Receive(2000)); // the first is on its way and unanswered
    callers.emplace_back([&] { client.Query(Request(1, 16), Message::ID(1, 0, 16)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    callers.emplace_back([&] { client.Query(Request(1, 17), Message::ID(1, 0, 17)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A query for an identity that is already awaited fails at once instead of queueing.
    EXPECT_FALSE(client.Query(Request(1, 15), Message::ID(1, 0, 15))) << "identity awaited already";
    server.Reply(Msg(1, 15, 0, {0}));
    auto second = server.Receive(2000);
    server.Reply(Msg(1, 16, 0, {0}));
    auto third = server.Receive(2000);
    server.Reply(Msg(1, 17, 0, {0}));
    for (auto& t : callers)
        t.join();
    ASSERT_TRUE(second && third);
    // Byte 2 of the header is flag << 7 | subtype, so with flag 0 it is the subtype alone.
    EXPECT_EQ((*second)[2], 16);
    EXPECT_EQ((*third)[2], 17);
    client.Stop();
}

TEST_F(ClientFixture, UnsolicitedMessagesReachHandlersOrTheUnhandledHook)
{
    // The counter is atomic because the client's thread calls the hook while the test thread reads
    // it.
    struct Counting : Tq4MkII::UDPClient
    {
        using Tq4MkII::UDPClient::UDPClient;
        bool OnUnhandledMessage(const MessagePtr&) override { return ++unhandled, true; }
        std::atomic<int> unhandled{0};
    } counting(log);
    ScriptedServer server;
    counting.SetServerEndpoint(server.Endpoint());
    std::atomic<int> diagnostics{0};
    // Class 11, any subtype, goes to OnServerDiagnostics, which logs the payload with bytes such
    // as 0xe9 and 0x1b written out as \xNN text. Class 10 has no entry, so it reaches the
    // unhandled hook.
    counting.Register(Message::ID(11, 0, -1),
                      [&](const MessagePtr& m) { return ++diagnostics, counting.OnServerDiagnostics(m); });
    ASSERT_TRUE(counting.Start());
    std::thread caller([&] { counting.Query(Request(1, 4), Message::ID(1, 0, 4)); });
    ASSERT_TRUE(server.Receive(2000));
    server.Reply(Msg(11, 0, 0, Text("hello\xe9\x1b")));
    server.Reply(Msg(10, 0, 0, {1, 'x'}));
    server.Reply(Msg(1, 4, 0, Text("1000000064")));
    caller.join();
    counting.Stop();
    // The counts are read after Stop, once the client's thread has delivered both unsolicited
    // messages.
    EXPECT_EQ(diagnostics, 1);
    EXPECT_EQ(counting.unhandled, 1);
    EXPECT_NE(log.Contents().find("Tq4MkII::UDPClient - diags from server: \n"), std::string::npos);
    EXPECT_NE(log.Contents().find("hello\\xe9\\x1b\n"), std::string::npos) << log.Contents();
}

} // namespace
