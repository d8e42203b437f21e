#pragma once
// The client side of a datagram transport of messages: requests go to one server endpoint,
// one datagram each and one at a time, in the order they were posted; each awaits its
// answer (matched by message identity) through up to three receive time-outs, and the
// request is sent again after each. Unsolicited messages go to the registered handlers.
//
// Threads: callers may use Query, Register, Unregister, Start and Stop from any thread. The
// worker thread runs the I/O service and with it every socket and timer operation, every
// completion and every handler. Datagrams from any address but the server's are dropped
// unless discovery mode is on.
#include <utility> // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "tapdevice/PacketClient.h"
#include "tapdevice/QVWaitableQueue.h"

template <class ReceiveMessage, class TransmitMessage>
class UDPClient : public PacketClient<ReceiveMessage, TransmitMessage>
{
public:
    using Base = PacketClient<ReceiveMessage, TransmitMessage>;
    using ReceivePtr = typename Base::ReceivePtr;
    using TransmitPtr = typename Base::TransmitPtr;
    using ID = typename ReceiveMessage::ID;
    using Endpoint = boost::asio::ip::udp::endpoint;
    using ErrorCode = boost::system::error_code;

    static constexpr int kMaxDatagram = 1023;
    // Datagrams are read whole into a buffer of the largest UDP payload, so that one longer
    // than any message is seen at its own size and dropped, not cut to a message's.
    static constexpr size_t kReceiveBuffer = 65536;
    static constexpr int kQueryWaitMs = 15000;

    struct QueryControlBlock
    {
        QueryControlBlock(UDPClient& owner, TransmitPtr req, const ID& id, const Endpoint& to,
                          bool noReplyFlag)
            : client(owner), request(std::move(req)), responseId(id), timer(owner.io_), destination(to),
              noReply(noReplyFlag)
        {
        }
        ~QueryControlBlock()
        {
            if (!noReply)
                client.Unregister(responseId);
        }
        ReceivePtr Response()
        {
            std::lock_guard<std::mutex> g(lock);
            return response;
        }

        UDPClient& client;
        TransmitPtr request;
        ID responseId;
        ReceivePtr response;
        platform::Event completion{false, false};
        boost::asio::steady_timer timer;
        int attempts = 0;
        ErrorCode status;
        Endpoint destination;
        bool noReply = false;
        std::mutex lock; // over the response, written by the worker and read by the caller
    };
    using BlockPtr = std::shared_ptr<QueryControlBlock>;

    explicit UDPClient(TapLog& log) : Base(log), server_(boost::asio::ip::address_v4::any(), 0) {}
    ~UDPClient() override { Stop(); }

    virtual bool SetServerEndpoint(const Endpoint& endpoint)
    {
        std::lock_guard<std::mutex> g(sendLock_);
        server_ = endpoint;
        return true;
    }

    virtual bool HasServerEndpoint() const
    {
        std::lock_guard<std::mutex> g(sendLock_);
        return server_ != Endpoint(boost::asio::ip::address_v4::any(), 0);
    }

    // Accept datagrams from any sender (a broadcast discovery); off by default.
    void SetDiscoveryMode(bool on) { discovery_ = on; }
    void SetTimeouts(std::vector<int> timeoutsMs) { timeouts_ = std::move(timeoutsMs); }
    bool Running() const { return running_; }

    virtual bool Start();
    virtual bool Stop();
    // The answer to the request, or none when no answer came.
    virtual ReceivePtr Query(const TransmitPtr& request, const ID& responseId);

protected:
    virtual BlockPtr MakeQueryBlock(const TransmitPtr& request, const ID& responseId, const Endpoint& to,
                                    bool noReply);
    virtual void OnSent(const BlockPtr& block, const ErrorCode& status);
    virtual void OnQueryTimeout(const BlockPtr&, const ErrorCode&) {}
    virtual bool CheckReceiveError(const ErrorCode& status);
    virtual bool StartReceive();
    virtual void OnReceive(const ReceivePtr& message, const ErrorCode& status, size_t bytes);

private:
    void Run();
    bool PostQuery(const BlockPtr& block);
    void Send(const BlockPtr& block); // worker thread
    void ArmTimer(const BlockPtr& block);
    void OnReceiveTimer(const BlockPtr& block, const ErrorCode& status);
    static void Complete(const BlockPtr& block, const ErrorCode& status);
    bool OnResponse(const std::weak_ptr<QueryControlBlock>& weak, const ReceivePtr& message);
    void CancelPendingTimers(); // worker thread

    boost::asio::io_context io_;
    Endpoint server_;
    Endpoint sender_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
    std::vector<int> timeouts_{500, 1000, 2000};
    std::mutex lifeLock_; // Start and Stop, over the worker thread object
    std::thread worker_;
    // What other threads may read of the worker while Stop joins it.
    std::atomic<bool> running_{false};
    std::atomic<std::thread::id> workerId_{};
    std::vector<uint8_t> receiveBuffer_ = std::vector<uint8_t>(kReceiveBuffer); // worker thread
    CQVWaitableQueue<BlockPtr> sendQueue_{4096};
    bool sending_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> discovery_{false};
    mutable std::mutex sendLock_;
    platform::Event stop_{true, false};
    std::mutex pendingLock_;
    std::vector<std::weak_ptr<QueryControlBlock>> pending_; // blocks whose timers may be armed
};

#include "tapdevice/UDPClientImpl.h"
