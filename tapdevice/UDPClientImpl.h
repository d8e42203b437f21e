/*
 * Query builds a block whose handler is registered under the response identity. PostQuery either
 * posts the block to the worker to arm its timer and send, or queues it while a send is in flight.
 * OnSent sends the next queued block as soon as a send completes, without waiting for the earlier
 * request's answer. A reply reaches OnResponse through the dispatcher and wakes the caller. A
 * timer expiry posts the same block again until the time-outs run out.
 */
#pragma once
// The member functions of UDPClient (a template, so they live in a header).
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tapdevice/TapLog.h"
#include "tapdevice/UDPClient.h" // the class these members belong to (it includes this file at its end)

namespace udpclient_detail {
// A zero code reads as "ok".
inline std::string StatusText(const boost::system::error_code& status)
{
    return status ? status.message() : std::string("ok");
}
} // namespace udpclient_detail

template <class R, class T> bool UDPClient<R, T>::Start()
{
    std::lock_guard<std::mutex> life(lifeLock_);
    stop_.Reset();
    stopping_ = false;
    if (worker_.joinable()) {
        this->log_.Printf("UDPClient - *** ERROR *** Engine already started.\n");
        return false;
    }
    this->log_.Printf("UDPClient - Start().\n");
    // Stop drops the socket, so each Start after a Stop opens a new one. It is IPv6 when the
    // server address is.
    if (!socket_) {
        Endpoint local(boost::asio::ip::address_v4::any(), 0);
        if (server_.address().is_v6())
            local = Endpoint(boost::asio::ip::address_v6::any(), 0);
        auto socket = std::make_shared<boost::asio::ip::udp::socket>(io_);
        socket->open(local.protocol());
        socket->set_option(boost::asio::socket_base::broadcast(true));
        socket->bind(local); // a port the system chooses, so the first receive can start
        socket_ = socket;
    }
    // After Stop, run has returned and the io_context is marked stopped. Without restart, the next
    // run would return at once.
    io_.restart();
    worker_ = std::thread([this] { Run(); });
    workerId_ = worker_.get_id();
    running_ = worker_.joinable();
    return running_;
}

template <class R, class T> void UDPClient<R, T>::Run()
{
    this->log_.Printf("UDPClient - Run().\n");
    // The receive is armed before run, so run has work to do. Run returns once the socket is
    // closed and the timers have fired or been cancelled.
    StartReceive();
    io_.run();
    this->log_.Printf("UDPClient - Exiting Run().\n");
}

template <class R, class T> bool UDPClient<R, T>::Stop()
{
    std::lock_guard<std::mutex> life(lifeLock_);
    if (!worker_.joinable())
        return false;
    this->log_.Printf("UDPClient - Stop().\n");
    // stopping_ is set first so that completions still running give up. stop_ wakes any caller
    // waiting in Query. The socket is closed on the worker, which runs every socket operation.
    stopping_ = true;
    sendQueue_.Clear();
    stop_.Set();
    auto socket = socket_;
    // Closing ends the pending receive and send; armed timers are cancelled too, so the
    // worker does not sit out the longest time-out.
    boost::asio::post(io_, [this, socket] {
        ErrorCode ignored;
        socket->close(ignored);
        CancelPendingTimers();
    });
    worker_.join();
    running_ = false;
    workerId_ = std::thread::id();
    socket_.reset();
    {
        std::lock_guard<std::mutex> g(sendLock_);
        sending_ = false;
    }
    this->log_.Printf("UDPClient - Stopped.\n");
    return true;
}

template <class R, class T> void UDPClient<R, T>::CancelPendingTimers()
{
    std::lock_guard<std::mutex> g(pendingLock_);
    // Each cancelled timer's handler gets operation_aborted and sets its block's completion.
    for (auto& weak : pending_)
        if (auto block = weak.lock())
            block->timer.cancel();
    pending_.clear();
}

template <class R, class T>
auto UDPClient<R, T>::MakeQueryBlock(const TransmitPtr& request, const ID& responseId, const Endpoint& to,
                                     bool noReply) -> BlockPtr
{
    // ArmTimer indexes timeouts_.size() - 1, so an empty list is refused here.
    if (timeouts_.empty())
        throw std::runtime_error("UDPClient - Timeouts not set.");
    // Made as no-reply first: a block that fails to register must not unregister the
    // entry of the exchange that holds the identity.
    auto block = std::make_shared<QueryControlBlock>(*this, request, responseId, to, true);
    if (!block->completion.Valid())
        throw std::runtime_error("UDPClient - cannot create event");
    if (!noReply) {
        std::weak_ptr<QueryControlBlock> weak = block;
        // The handler holds a weak pointer, so the table entry does not keep the block alive. The
        // block's destructor removes the entry. Registration fails when a matching identity is
        // already held, including through a negative subtype. The exception makes Query return
        // null.
        if (!this->Register(responseId, [this, weak](const ReceivePtr& m) { return OnResponse(weak, m); }))
            throw std::runtime_error("UDPClient - Message already registered");
        block->noReply = false;
    }
    return block;
}

template <class R, class T>
auto UDPClient<R, T>::Query(const TransmitPtr& request, const ID& responseId) -> ReceivePtr
{
    if (!request || !Running())
        return nullptr;
    BlockPtr block;
    try {
        Endpoint to;
        {
            std::lock_guard<std::mutex> g(sendLock_);
            to = server_;
        }
        block = MakeQueryBlock(request, responseId, to, false);
    } catch (const std::exception& e) {
        this->log_.Printf("%s\n", e.what());
        return nullptr;
    }
    const bool posted = PostQuery(block);
    // A query made on the worker thread does not wait, since only that thread could finish it. Any
    // other caller waits at most 15000 ms. On result 1, the timer is cancelled on the worker, and
    // its handler sets completion.
    if (posted && std::this_thread::get_id() != workerId_.load()) {
        platform::Event* events[] = {&block->completion, &stop_};
        if (platform::WaitForAny(events, kQueryWaitMs) == 1)
            boost::asio::post(io_, [block] { block->timer.cancel(); });
    }
    // This is null after a time-out, a send error, a stop, or a queue that was full.
    return block->Response();
}

template <class R, class T> bool UDPClient<R, T>::PostQuery(const BlockPtr& block)
{
    std::lock_guard<std::mutex> g(sendLock_);
    if (stopping_)
        return false;
    // sending_, guarded by sendLock_, keeps one send in flight. Later blocks wait in sendQueue_,
    // and when that is full TryPush returns false and Query does not wait.
    if (sending_)
        return sendQueue_.TryPush(block);
    sending_ = true;
    boost::asio::post(io_, [this, block] {
        ArmTimer(block);
        Send(block);
    });
    return true;
}

template <class R, class T> void UDPClient<R, T>::ArmTimer(const BlockPtr& block)
{
    if (block->noReply || stopping_)
        return;
    // With the default list, attempts 0, 1 and 2 wait 500, 1000 and 2000 ms. The min keeps any
    // higher count on the last entry.
    const size_t attempt = std::min<size_t>(static_cast<size_t>(block->attempts), timeouts_.size() - 1);
    block->timer.expires_after(std::chrono::milliseconds(timeouts_[attempt]));
    block->timer.async_wait([this, block](const ErrorCode& status) { OnReceiveTimer(block, status); });
    std::lock_guard<std::mutex> g(pendingLock_);
    // Expired blocks are pruned here, so pending_ only grows with blocks still alive.
    std::erase_if(pending_, [](const auto& weak) { return weak.expired(); });
    pending_.push_back(block);
}

template <class R, class T> void UDPClient<R, T>::Send(const BlockPtr& block)
{
    auto socket = socket_;
    // When the socket is closed or gone, the send is reported as aborted. OnSent then completes
    // the block with that error and clears sending_.
    if (!socket || !socket->is_open()) {
        OnSent(block, boost::asio::error::operation_aborted);
        return;
    }
    const int length = block->request->Length();
    socket->async_send_to(boost::asio::buffer(block->request->Data(), static_cast<size_t>(length)),
                          block->destination,
                          [this, block](const ErrorCode& status, size_t) { OnSent(block, status); });
}

template <class R, class T> void UDPClient<R, T>::Complete(const BlockPtr& block, const ErrorCode& status)
{
    block->status = status;
    // Cancelling the timer sends operation_aborted to OnReceiveTimer, which also sets completion.
    block->timer.cancel();
    block->completion.Set();
}

template <class R, class T> void UDPClient<R, T>::OnSent(const BlockPtr& block, const ErrorCode& status)
{
    std::unique_lock<std::mutex> g(sendLock_);
    if (stopping_) {
        this->log_.Printf("UDPClient - End send.\n");
        return;
    }
    if (status) {
        Complete(block, status);
        this->log_.Printf("UDPClient - *** ERROR *** Transmit error: %s.\n", status.message().c_str());
        // An aborted send clears sending_ without touching the queue. Other errors complete this
        // block and go on to the next one.
        if (status == boost::asio::error::operation_aborted) {
            sending_ = false;
            return;
        }
    }
    BlockPtr next;
    if (!sendQueue_.TryPop(next)) {
        sending_ = false;
        return;
    }
    this->log_.Dump("UDPClient msg out.", next->request->Data(), next->request->Length(), 16);
    ArmTimer(next);
    Send(next);
}

template <class R, class T>
void UDPClient<R, T>::OnReceiveTimer(const BlockPtr& block, const ErrorCode& status)
{
    // operation_aborted comes from a reply, Complete, Stop or the end of Query's wait. In each
    // case the waiting caller is woken.
    if (status == boost::asio::error::operation_aborted) {
        block->completion.Set();
        return;
    }
    if (stopping_)
        return;
    this->log_.Printf("UDPClient - ### WARNING ### Receive timeout. attempt: %d, status: %s.\n",
                      block->attempts + 1, udpclient_detail::StatusText(status).c_str());
    OnQueryTimeout(block, status);
    // With three time-outs, the third expiry ends the query, which gives up after 500 + 1000 +
    // 2000 = 3500 ms of waiting.
    if (++block->attempts >= static_cast<int>(timeouts_.size())) {
        block->completion.Set();
        return;
    }
    if (!status)
        PostQuery(block);
}

template <class R, class T>
bool UDPClient<R, T>::OnResponse(const std::weak_ptr<QueryControlBlock>& weak, const ReceivePtr& message)
{
    auto block = weak.lock();
    // A block that is already gone returns false, so OnMessage passes the message to
    // OnUnhandledMessage.
    if (!block)
        return false;
    {
        std::lock_guard<std::mutex> g(block->lock);
        block->response = message;
    }
    block->timer.cancel();
    block->completion.Set();
    return true;
}

template <class R, class T> bool UDPClient<R, T>::StartReceive()
{
    // Each receive gets a new message, since the previous one went to handlers that may keep it.
    ReceivePtr message = this->NewReceiveMessage();
    if (stopping_)
        return false;
    if (!message) {
        this->log_.Printf("UDPClient - *** ERROR *** Out of memory.\n");
        return false;
    }
    auto socket = socket_;
    if (!socket)
        return false;
    socket->async_receive_from(
        boost::asio::buffer(receiveBuffer_), sender_,
        [this, message](const ErrorCode& status, size_t bytes) { OnReceive(message, status, bytes); });
    return true;
}

template <class R, class T> bool UDPClient<R, T>::CheckReceiveError(const ErrorCode& status)
{
    if (!status)
        return true;
    // bad_descriptor means the socket is closed and fails quietly. An abort is logged and fails.
    // Any other error is logged and lets OnReceive re-arm the receive.
    if (status == boost::asio::error::bad_descriptor)
        return false;
    this->log_.Printf("UDPClient - *** ERROR *** Receive error: %s.\n", status.message().c_str());
    return status != boost::asio::error::operation_aborted;
}

template <class R, class T>
void UDPClient<R, T>::OnReceive(const ReceivePtr& message, const ErrorCode& status, size_t bytes)
{
    if (stopping_)
        return;
    if (status && !CheckReceiveError(status))
        return;
    if (!status && bytes > 0) {
        Endpoint server;
        {
            std::lock_guard<std::mutex> g(sendLock_);
            server = server_;
        }
        // Unless discovery mode is on, only datagrams from the server endpoint reach the handlers.
        if (!discovery_ && sender_ != server) {
            this->log_.Printf("UDPClient - ### WARNING ### Datagram from %s:%u dropped: not the server.\n",
                              sender_.address().to_string().c_str(), static_cast<unsigned>(sender_.port()));
        } else {
            std::memcpy(message->Data(), receiveBuffer_.data(),
                        std::min(bytes, static_cast<size_t>(message->Capacity())));
            // The header's length must equal the datagram size. A 1500-byte datagram is copied
            // only up to 1023 bytes and then fails this check. Fewer than 3 bytes means there is
            // no header.
            if (bytes < 3 || static_cast<size_t>(message->Length()) != bytes)
                this->log_.Printf("UDPClient - *** Error *** Message length mismatch %d/%d.\n",
                                  bytes < 3 ? 0 : message->Length(), static_cast<int>(bytes));
            else
                this->OnMessage(message);
        }
    }
    // The receive is re-armed after every outcome except a stop or an error that ends it, which
    // keeps run alive.
    StartReceive();
}
