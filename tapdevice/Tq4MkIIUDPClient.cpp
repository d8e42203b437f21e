/*
 * The server's diagnostic payload is written to the log as escaped text with its line feeds kept.
 */
#include "tapdevice/Tq4MkIIUDPClient.h"

#include <string>

#include "tapdevice/TapLog.h"

namespace Tq4MkII {

bool UDPClient::OnServerDiagnostics(const MessagePtr& message)
{
    log_.Printf("Tq4MkII::UDPClient - diags from server: \n");
    const int n = message->PayloadLength();
    // A negative payload length gives empty text.
    const std::string text(reinterpret_cast<const char*>(message->Payload()),
                           n > 0 ? static_cast<size_t>(n) : 0);
    log_.PrintfRaw("%s", EscapeTapText(text, true).c_str());
    log_.PrintfRaw("\n");
    return true;
}

} // namespace Tq4MkII
