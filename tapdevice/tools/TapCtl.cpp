/*
 * Turns a command line into one request and prints its answer. ParseRequest checks the argument
 * layout and builds the server endpoint and the message, with Number and Hex validating each
 * field. Any failure gives the usage text and exit status 2. RunTapControl then starts a
 * UDPClient, runs a single Query, stops the client, and prints the answer bytes in hexadecimal. A
 * failed or throwing Start, or no answer, gives status 1.
 */
#include "tapdevice/tools/TapCtl.h"

#include <cstdlib>
#include <optional>

#include "tapdevice/Endpoint.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/Tq4MkIIUDPClient.h"

namespace Tq4MkII {

namespace {

std::optional<int> Number(const std::string& text, int max)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" reads as 8. Trailing
    // characters, a leading minus, which strtoul would otherwise wrap, and values above max are
    // all refused.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || text[0] == '-' || value > static_cast<unsigned long>(max))
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<std::vector<uint8_t>> Hex(const std::string& text)
{
    // An odd count of digits is refused, as is a payload larger than the room a message leaves
    // after its header.
    if (text.size() % 2 || text.size() / 2 > kMaxLength - kHeaderSize)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Each pair must be two hexadecimal digits before it is read as one byte.
        auto byte = Number("0x" + text.substr(i, 2), 255);
        if (!byte || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*byte));
    }
    return bytes;
}

struct Request
{
    boost::asio::ip::udp::endpoint server;
    MessagePtr message;
};

std::optional<Request> ParseRequest(const std::vector<std::string>& a)
{
    // The layout is --server ADDR query CLASS SUBTYPE, with an optional FLAG and an optional
    // payload. FLAG defaults to 0 and the payload to empty.
    if (a.size() < 5 || a.size() > 7 || a[0] != "--server" || a[2] != "query")
        return std::nullopt;
    auto server = ParseEndpoint(a[1]);
    auto cls = Number(a[3], 63);
    // The limit is 63 because the header keeps only six subtype bits; anything above them would be
    // cut off.
    auto sub = Number(a[4], 63);
    auto flag = a.size() > 5 ? Number(a[5], 1) : std::optional<int>(0);
    auto payload = a.size() > 6 ? Hex(a[6]) : std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
    if (!server || !cls || !sub || !flag || !payload)
        return std::nullopt;
    return Request{*server, Message::Make(*cls, *sub, *flag, *payload)};
}

} // namespace

int RunTapControl(const std::vector<std::string>& args, FILE* out, FILE* err, TapLog& log)
{
    auto request = ParseRequest(args);
    if (!request) {
        std::fprintf(err,
                     "usage: zyr-tapctl --server ADDR:PORT query CLASS SUBTYPE [FLAG [PAYLOADHEX]]\n"
                     "  ADDR is a numeric IPv4 address or [IPv6]; CLASS and SUBTYPE 0 to 63, FLAG 0 or 1\n");
        return 2;
    }
    UDPClient client(log);
    client.SetServerEndpoint(request->server);
    try {
        if (!client.Start())
            return 1;
    } catch (const std::exception& e) {
        std::fprintf(err, "zyr-tapctl: %s\n", e.what());
        return 1;
    }
    // The answer is awaited under the request's own identity, so it must carry the same class,
    // flag and subtype.
    MessagePtr answer = client.Query(request->message, request->message->GetID());
    client.Stop();
    if (!answer)
        return 1;
    for (int i = 0; i < answer->Length(); ++i)
        std::fprintf(out, "%02x", answer->Data()[i]);
    std::fprintf(out, "\n");
    return 0;
}

} // namespace Tq4MkII
