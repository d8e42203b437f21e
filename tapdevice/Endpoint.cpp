/*
 * Splits the text at its last colon, so the colons of an IPv6 address stay in the host. It then
 * checks the port and gives the host to Asio's numeric address parser, which fails on names.
 */
#include "tapdevice/Endpoint.h"

#include <charconv>

namespace Tq4MkII {

std::optional<boost::asio::ip::udp::endpoint> ParseEndpoint(const std::string& text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // "[::1]:5060" gives host "::1" and port 5060, and an empty "[]" is refused.
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return std::nullopt;
        host = host.substr(1, host.size() - 2);
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port must be digits up to 65535, and an empty port fails.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535)
        return std::nullopt;
    boost::system::error_code status;
    const auto address = boost::asio::ip::make_address(host, status);
    if (status)
        return std::nullopt;
    return boost::asio::ip::udp::endpoint(address, static_cast<unsigned short>(value));
}

} // namespace Tq4MkII
