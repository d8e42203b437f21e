#pragma once
// "ADDR:PORT" with a numeric IPv4 address, or "[ADDR]:PORT" with a numeric IPv6 one. Names
// are never looked up.
#include <utility> // before Asio: its coroutine header needs std::exchange

#include <boost/asio/ip/udp.hpp>

#include <optional>
#include <string>

namespace Tq4MkII {

std::optional<boost::asio::ip::udp::endpoint> ParseEndpoint(const std::string& text);

} // namespace Tq4MkII
