#pragma once
// The UDP client of Tq4MkII messages: identities are (class × 256 + set flag, subtype).
#include "tapdevice/Tq4MkIIMessage.h"
#include "tapdevice/UDPClient.h"

namespace Tq4MkII {

class UDPClient : public ::UDPClient<Message, Message>
{
public:
    using ::UDPClient<Message, Message>::UDPClient;

    Message::ID GetID(const MessagePtr& message) const override { return message->GetID(); }
    // Writes a server's diagnostic text to the log.
    bool OnServerDiagnostics(const MessagePtr& message);
};

} // namespace Tq4MkII
