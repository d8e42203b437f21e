#pragma once
// The dispatcher with the hooks of a packet transport: messages no handler takes go to
// OnUnhandledMessage, and the transport makes its messages through the factories.
#include <memory>

#include "tapdevice/MessageDispatcher.h"

template <class ReceiveMessage, class TransmitMessage>
class PacketClient : public MessageDispatcher<std::shared_ptr<ReceiveMessage>, typename ReceiveMessage::ID>
{
public:
    using ReceivePtr = std::shared_ptr<ReceiveMessage>;
    using TransmitPtr = std::shared_ptr<TransmitMessage>;
    using Base = MessageDispatcher<ReceivePtr, typename ReceiveMessage::ID>;

    using Base::Base;

    virtual bool OnMessage(const ReceivePtr& message)
    {
        return this->Dispatch(message) || OnUnhandledMessage(message);
    }
    virtual bool OnUnhandledMessage(const ReceivePtr&) { return true; }
    virtual ReceivePtr NewReceiveMessage() { return std::make_shared<ReceiveMessage>(); }
    virtual TransmitPtr NewTransmitMessage() { return std::make_shared<TransmitMessage>(); }
};
