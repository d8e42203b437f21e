#pragma once
// The tap model served over UDP: each datagram that arrives is decoded as one message and
// every answer goes back to the datagram's sender. For trying the UDP client by hand
// (tapsim) and in tests, on loopback.
#include <utility> // before Asio: its coroutine header needs std::exchange

#include <boost/asio.hpp>

#include <atomic>
#include <cstdint>

#include "tapdevice/KestraMkIICommsEngine.h"

namespace Tq4MkII {

class UDPTapModel : public KestraMkIICommsEngine
{
public:
    using Endpoint = boost::asio::ip::udp::endpoint;

    // Binds the socket (port 0: one the system chooses); throws boost::system::system_error.
    UDPTapModel(TapLog& log, const Endpoint& listen);

    uint16_t Port() const { return socket_.local_endpoint().port(); }
    // Serves until Stop (from any thread).
    void Run();
    void Stop();
    // Datagrams decoded and answers sent so far.
    int Received() const { return received_; }

    bool SendMessage(const uint8_t* message, int length) override;
    // Messages arrive through Run; there is nothing to pull.
    int ReceiveMessage(uint8_t*, int, int) override { return 0; }

private:
    void Receive();

    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
    Endpoint peer_;
    uint8_t buffer_[1024];
    std::atomic<int> received_{0};
};

} // namespace Tq4MkII
