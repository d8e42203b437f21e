/*
 * Serves the tap model over a UDP socket with its own io_context. The constructor binds the
 * socket. Run arms one receive and then blocks in the event loop. Each finished datagram goes to
 * DecodeMessage, and then the next receive is armed. SendMessage answers peer_, the sender of the
 * latest datagram. Stop posts the socket close into the loop and stops it.
 */
#include "tapdevice/UDPTapModel.h"

#include "tapdevice/TapLog.h"

namespace Tq4MkII {

UDPTapModel::UDPTapModel(TapLog& log, const Endpoint& listen) : KestraMkIICommsEngine(log), socket_(io_)
{
    socket_.open(listen.protocol());
    socket_.bind(listen);
}

void UDPTapModel::Run()
{
    Receive();
    io_.run();
}

void UDPTapModel::Stop()
{
    boost::asio::post(io_, [this] {
        boost::system::error_code ignored;
        socket_.close(ignored);
    });
    io_.stop();
}

void UDPTapModel::Receive()
{
    socket_.async_receive_from(boost::asio::buffer(buffer_, sizeof buffer_), peer_,
                               [this](const boost::system::error_code& status, size_t bytes) {
                                   // An aborted receive or a closed socket ends the chain of
                                   // receives; any other error skips decoding and rearms below.
                                   if (status == boost::asio::error::operation_aborted || !socket_.is_open())
                                       return;
                                   if (!status) {
                                       ++received_;
                                       if (!DecodeMessage(buffer_, static_cast<int>(bytes)))
                                           log_.Printf("UDPTapModel - message not taken (%d bytes).\n",
                                                       static_cast<int>(bytes));
                                   }
                                   Receive();
                               });
}

bool UDPTapModel::SendMessage(const uint8_t* message, int length)
{
    boost::system::error_code status;
    socket_.send_to(boost::asio::buffer(message, static_cast<size_t>(length)), peer_, 0, status);
    return !status;
}

} // namespace Tq4MkII
