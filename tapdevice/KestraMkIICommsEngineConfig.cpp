// The model's configuration and filter handlers: what the host sets is kept and answered.
#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "tapdevice/KestraMkIICommsEngine.h"

namespace Tq4MkII {

namespace {

// Upper bound on the length kept for the SMTP server, login name, password and SIP URI texts.
// Longer input is cut with substr, so a 300-character name is stored as its first 255 characters.
constexpr size_t kMaxText = 255;

// Views a fixed array as bytes without copying. The span refers to the array itself, so it is used
// here only on arrays held in config_, which outlive the Answer call.
template <size_t N> std::span<const uint8_t> Bytes(const std::array<uint8_t, N>& a)
{
    return a;
}

// Lays out an IPv4 record as the four address bytes followed by the prefix: 5 bytes, the form used
// by both the address answer and the IPv4 filter answers.
std::array<uint8_t, 5> V4Bytes(const IPv4Record& r)
{
    return {r.address[0], r.address[1], r.address[2], r.address[3], r.prefix};
}

// The same layout for IPv6: 16 address bytes, then the prefix at index 16, 17 bytes in all.
std::array<uint8_t, 17> V6Bytes(const IPv6Record& r)
{
    std::array<uint8_t, 17> b{};
    std::memcpy(b.data(), r.address, 16);
    b[16] = r.prefix;
    return b;
}

// Encodes a 16-bit value through le::Put16 into two bytes. The port, VLAN and poll interval
// answers all share it, so they all use one byte order.
std::array<uint8_t, 2> U16Bytes(uint16_t v)
{
    std::array<uint8_t, 2> b{};
    le::Put16(b.data(), v);
    return b;
}

} // namespace

// Answers with only the first macAddressLength bytes of the stored address, so the reply length
// follows the count GotSetMACAddress last stored. The host's table accepts two total lengths for
// this subtype.
bool KestraMkIICommsEngine::GotQueryMACAddress()
{
    Answer(1, 7, 0, std::span(config_.macAddress.data(), static_cast<size_t>(config_.macAddressLength)));
    return true;
}

// Copies count bytes and records count as the length the query answers with. The caller must keep
// count within the size of macAddress, because memcpy is given count as it stands.
bool KestraMkIICommsEngine::GotSetMACAddress(const uint8_t* address, int count)
{
    std::memcpy(config_.macAddress.data(), address, static_cast<size_t>(count));
    config_.macAddressLength = count;
    return SetReply(7, true);
}

bool KestraMkIICommsEngine::GotQueryTCPListenPort()
{
    // The comma operator drops Answer's result, so this handler and the other queries written this
    // way return true whether or not Answer succeeded.
    return Answer(1, 8, 0, U16Bytes(config_.tcpListenPort)), true;
}

bool KestraMkIICommsEngine::GotSetTCPListenPort(uint16_t port)
{
    // Stored as given with no range check; the query answers it back unchanged.
    config_.tcpListenPort = port;
    return SetReply(8, true);
}

bool KestraMkIICommsEngine::GotQueryIPv4Address()
{
    return Answer(1, 9, 0, V4Bytes(config_.ipv4Address)), true;
}
bool KestraMkIICommsEngine::GotQueryIPv4Gateway()
{
    // The gateway and DNS answers send the bare 4 or 16 stored bytes with no prefix byte, unlike
    // the address answers built by V4Bytes and V6Bytes.
    return Answer(1, 10, 0, Bytes(config_.ipv4Gateway)), true;
}
bool KestraMkIICommsEngine::GotQueryIPv4DNSServer()
{
    return Answer(1, 11, 0, Bytes(config_.ipv4DNSServer)), true;
}
bool KestraMkIICommsEngine::GotQueryIPv6Address()
{
    return Answer(1, 12, 0, V6Bytes(config_.ipv6Address)), true;
}
bool KestraMkIICommsEngine::GotQueryIPv6Gateway()
{
    return Answer(1, 13, 0, Bytes(config_.ipv6Gateway)), true;
}
bool KestraMkIICommsEngine::GotQueryIPv6DNSServer()
{
    return Answer(1, 14, 0, Bytes(config_.ipv6DNSServer)), true;
}

bool KestraMkIICommsEngine::GotSetIPv4Address(const IPv4Record& record)
{
    // The whole record is taken, prefix included, so the next address query returns the prefix set
    // here.
    config_.ipv4Address = record;
    return SetReply(9, true);
}

bool KestraMkIICommsEngine::GotSetIPv4Gateway(const uint8_t* address)
{
    // Reads exactly 4 bytes from address, so the caller must supply at least that many.
    std::memcpy(config_.ipv4Gateway.data(), address, 4);
    return SetReply(10, true);
}

bool KestraMkIICommsEngine::GotSetIPv4DNSServer(const uint8_t* address)
{
    std::memcpy(config_.ipv4DNSServer.data(), address, 4);
    return SetReply(11, true);
}

bool KestraMkIICommsEngine::GotSetIPv6Address(const IPv6Record& record)
{
    config_.ipv6Address = record;
    return SetReply(12, true);
}

bool KestraMkIICommsEngine::GotSetIPv6Gateway(const uint8_t* address)
{
    // Reads exactly 16 bytes from address; the DNS setter below does the same.
    std::memcpy(config_.ipv6Gateway.data(), address, 16);
    return SetReply(13, true);
}

bool KestraMkIICommsEngine::GotSetIPv6DNSServer(const uint8_t* address)
{
    std::memcpy(config_.ipv6DNSServer.data(), address, 16);
    return SetReply(14, true);
}

bool KestraMkIICommsEngine::GotQueryOperationMode()
{
    // Each one-byte setting is answered as a one-element span over the stored byte, so the payload
    // is exactly that byte.
    return Answer(1, 15, 0, std::span(&config_.operationMode, 1)), true;
}
bool KestraMkIICommsEngine::GotQueryDiagLevel()
{
    return Answer(1, 16, 0, std::span(&config_.diagLevel, 1)), true;
}
bool KestraMkIICommsEngine::GotQueryRunningServices()
{
    return Answer(1, 17, 0, std::span(&config_.runningServices, 1)), true;
}

bool KestraMkIICommsEngine::GotSetOperationMode(uint8_t value)
{
    // The assignment runs first and SetReply's result is returned; no value is rejected.
    return config_.operationMode = value, SetReply(15, true);
}
bool KestraMkIICommsEngine::GotSetDiagLevel(uint8_t value)
{
    return config_.diagLevel = value, SetReply(16, true);
}
bool KestraMkIICommsEngine::GotSetRunningServices(uint8_t value)
{
    return config_.runningServices = value, SetReply(17, true);
}

bool KestraMkIICommsEngine::GotQueryDChannelStatus(uint8_t channel)
{
    // The bound is the array's own size. An out-of-range channel returns false and sends nothing.
    if (channel >= config_.dChannelStatus.size())
        return false;
    // Answered as class 3 with the channel in the subtype position; the host's table matches that
    // class for any subtype.
    return Answer(3, channel, 0, std::span(&config_.dChannelStatus[channel], 1)), true;
}

bool KestraMkIICommsEngine::GotQueryBChannelStatus(uint8_t channel)
{
    if (channel >= config_.bChannelStatus.size())
        return false;
    return Answer(5, channel, 0, std::span(&config_.bChannelStatus[channel], 1)), true;
}

bool KestraMkIICommsEngine::GotSetDChannelStatus(uint8_t channel, uint8_t value)
{
    if (channel >= config_.dChannelStatus.size())
        return false;
    // Stores the value, then echoes it as class 4 with the channel as the subtype. The flag is
    // copied from the request being answered rather than fixed, as the other setters' flags are.
    config_.dChannelStatus[channel] = value;
    return Answer(4, channel, Request().flag, std::span(&value, 1)), true;
}

bool KestraMkIICommsEngine::GotSetBChannelStatus(uint8_t channel, uint8_t value)
{
    if (channel >= config_.bChannelStatus.size())
        return false;
    // Same pattern as the D channel: class 6, the channel as subtype, the request's flag and the
    // stored value echoed back.
    config_.bChannelStatus[channel] = value;
    return Answer(6, channel, Request().flag, std::span(&value, 1)), true;
}

bool KestraMkIICommsEngine::GotSetLCDMessage(const uint8_t* message832)
{
    // Copies exactly lcdMessage.size() bytes, so message832 must point at a buffer at least that
    // long; no terminator is looked for.
    std::memcpy(config_.lcdMessage.data(), message832, config_.lcdMessage.size());
    return SetReply(18, true);
}

bool KestraMkIICommsEngine::GotQueryLineStatus(uint8_t line)
{
    if (line >= config_.lineStatus.size())
        return false;
    // The answer carries only the status byte, not the line number, so the host has to match it to
    // the query it sent. Out-of-range lines return false with no answer.
    return Answer(1, 19, 0, std::span(&config_.lineStatus[line], 1)), true;
}

bool KestraMkIICommsEngine::GotSetLineStatus(uint8_t line, uint8_t value)
{
    // An out-of-range line still gets a reply, with the failure status, and the stored statuses
    // stay unchanged.
    if (line >= config_.lineStatus.size())
        return SetReply(19, false);
    config_.lineStatus[line] = value;
    return SetReply(19, true);
}

bool KestraMkIICommsEngine::GotSetZYREncryption(uint8_t, const char*)
{
    // Both encryption setters ignore their arguments: nothing is stored and the reply reports
    // success.
    return SetReply(21, true);
}
bool KestraMkIICommsEngine::GotSetSSLEncryption(uint8_t)
{
    return SetReply(22, true);
}

bool KestraMkIICommsEngine::AnswerIndexedText(int subtype,
                                              const std::array<std::optional<std::string>, 3>& list,
                                              uint8_t index)
{
    // Sends a text answer only when index is within the three slots, the slot holds a value and
    // that value is not empty. It returns true in every case, so a missing entry produces no
    // message rather than a failed dispatch.
    if (index < list.size() && list[index] && !list[index]->empty())
        AnswerText(1, subtype, *list[index]);
    return true;
}

bool KestraMkIICommsEngine::StoreIndexedText(int subtype, std::array<std::optional<std::string>, 3>& list,
                                             uint8_t index, const char* text)
{
    // An index of 3 or more gets a failed SetReply and still returns true. In range, the text is
    // kept whole, without the kMaxText cut applied to the single texts, and SetReply's result is
    // returned.
    if (index >= list.size())
        return SetReply(subtype, false), true;
    list[index] = std::string(text);
    return SetReply(subtype, true);
}

bool KestraMkIICommsEngine::GotQueryAllowedHosts(uint8_t index)
{
    // The same subtype is used for the answer and for the set reply, keeping each list's query and
    // set paired under one number.
    return AnswerIndexedText(23, config_.allowedHosts, index);
}
bool KestraMkIICommsEngine::GotSetAllowedHosts(uint8_t index, const char* text)
{
    return StoreIndexedText(23, config_.allowedHosts, index, text);
}
bool KestraMkIICommsEngine::GotQuerySMTPAddress(uint8_t index)
{
    return AnswerIndexedText(27, config_.smtpAddresses, index);
}
bool KestraMkIICommsEngine::GotSetSMTPAddress(uint8_t index, const char* text)
{
    return StoreIndexedText(27, config_.smtpAddresses, index, text);
}
bool KestraMkIICommsEngine::GotQuerySNTPHostname(uint8_t index)
{
    return AnswerIndexedText(28, config_.sntpHostnames, index);
}
bool KestraMkIICommsEngine::GotSetSNTPHostname(uint8_t index, const char* text)
{
    return StoreIndexedText(28, config_.sntpHostnames, index, text);
}

bool KestraMkIICommsEngine::GotQuerySMTPServer()
{
    // The payload is the 2-byte port followed by the server name's characters, with no terminator
    // or length byte. For a name "mail" that gives 6 payload bytes; the host accepts this reply
    // from AtLeast(5) total bytes, so an empty name is allowed.
    std::vector<uint8_t> reply(2);
    le::Put16(reply.data(), config_.smtpPort);
    reply.insert(reply.end(), config_.smtpServer.begin(), config_.smtpServer.end());
    return Answer(1, 24, 0, reply), true;
}

bool KestraMkIICommsEngine::GotSetSMTPServer(uint16_t port, const char* name)
{
    // Port and name are set together, and the name is cut to kMaxText characters.
    config_.smtpPort = port;
    config_.smtpServer = std::string(name).substr(0, kMaxText);
    return SetReply(24, true);
}

// A text answer holds at least one character: an empty name is not answered, as the
// other empty texts are not.
bool KestraMkIICommsEngine::GotQuerySMTPLoginName()
{
    if (!config_.smtpLoginName.empty())
        AnswerText(1, 25, config_.smtpLoginName);
    return true;
}

bool KestraMkIICommsEngine::GotSetSMTPLoginName(const char* name)
{
    config_.smtpLoginName = std::string(name).substr(0, kMaxText);
    return SetReply(25, true);
}

// The password is write-only: a query is taken but never answered with it.
bool KestraMkIICommsEngine::GotQuerySMTPLoginPassword()
{
    return true;
}

bool KestraMkIICommsEngine::GotSetSMTPLoginPassword(const char* password)
{
    // Cut to kMaxText characters, the same as the login name.
    config_.smtpLoginPassword = std::string(password).substr(0, kMaxText);
    return SetReply(26, true);
}

bool KestraMkIICommsEngine::GotQuerySNTPPollInterval()
{
    return Answer(1, 29, 0, U16Bytes(config_.sntpPollInterval)), true;
}

bool KestraMkIICommsEngine::GotSetSNTPPollInterval(uint16_t interval)
{
    // Values below 60 are raised to 60: 30 is stored as 60 and 300 stays 300. The reply reports
    // success either way.
    config_.sntpPollInterval = std::max<uint16_t>(interval, 60);
    return SetReply(29, true);
}

bool KestraMkIICommsEngine::AnswerFilter(int subtype, uint8_t index, std::span<const uint8_t> value)
{
    // Every filter answer starts with the filter's index byte followed by the value. For example,
    // index 2 with a 2-byte port gives a 3-byte payload.
    std::vector<uint8_t> reply{index};
    reply.insert(reply.end(), value.begin(), value.end());
    return Answer(1, subtype, 0, reply), true;
}

bool KestraMkIICommsEngine::GotQueryMACAddressFilter(uint8_t i)
{
    // The i < 8 test short-circuits, so an index of 8 or more returns false with no answer and no
    // array access.
    return i < 8 && AnswerFilter(30, i, config_.macAddressFilters[i]);
}
bool KestraMkIICommsEngine::GotQuerySIPPortFilter(uint8_t i)
{
    return i < 8 && AnswerFilter(31, i, U16Bytes(config_.sipPortFilters[i]));
}
bool KestraMkIICommsEngine::GotQuerySIPIPv4AddressFilter(uint8_t i)
{
    return i < 8 && AnswerFilter(32, i, V4Bytes(config_.sipIPv4Filters[i]));
}
bool KestraMkIICommsEngine::GotQuerySIPIPv6AddressFilter(uint8_t i)
{
    return i < 8 && AnswerFilter(33, i, V6Bytes(config_.sipIPv6Filters[i]));
}
bool KestraMkIICommsEngine::GotQueryVLANFilter(uint8_t i)
{
    return i < 8 && AnswerFilter(34, i, U16Bytes(config_.vlanFilters[i]));
}
bool KestraMkIICommsEngine::GotQuerySIPURIFilter(uint8_t i)
{
    if (i >= 8)
        return false;
    const std::string& uri = config_.sipURIFilters[i];
    // An empty URI is still answered, as the index byte alone.
    return AnswerFilter(35, i, std::span(reinterpret_cast<const uint8_t*>(uri.data()), uri.size()));
}
bool KestraMkIICommsEngine::GotQueryRTPPortFilter(uint8_t i)
{
    return i < 8 && AnswerFilter(36, i, U16Bytes(config_.rtpPortFilters[i]));
}
bool KestraMkIICommsEngine::GotQueryRTCPPortFilter(uint8_t i)
{
    return i < 8 && AnswerFilter(37, i, U16Bytes(config_.rtcpPortFilters[i]));
}
bool KestraMkIICommsEngine::GotQueryRTPIPv4AddressFilter(uint8_t i)
{
    return i < 8 && AnswerFilter(38, i, V4Bytes(config_.rtpIPv4Filters[i]));
}
bool KestraMkIICommsEngine::GotQueryRTPIPv6AddressFilter(uint8_t i)
{
    return i < 8 && AnswerFilter(39, i, V6Bytes(config_.rtpIPv6Filters[i]));
}

bool KestraMkIICommsEngine::GotSetMACAddressFilter(uint8_t i, const uint8_t* address, int count)
{
    // An out-of-range index is answered through FilterSetReply with failure and the same index.
    if (i >= 8)
        return FilterSetReply(30, i, false);
    // count bytes are copied into the entry, so count must not exceed the size of one MAC filter
    // entry.
    std::memcpy(config_.macAddressFilters[i].data(), address, static_cast<size_t>(count));
    return FilterSetReply(30, i, true);
}

bool KestraMkIICommsEngine::GotSetSIPPortFilter(uint8_t i, uint16_t port)
{
    // The store runs only in the in-range branch. Either branch returns what FilterSetReply
    // returns.
    return i < 8 ? (config_.sipPortFilters[i] = port, FilterSetReply(31, i, true))
                 : FilterSetReply(31, i, false);
}

bool KestraMkIICommsEngine::GotSetSIPIPv4AddressFilter(uint8_t i, const IPv4Record& r)
{
    return i < 8 ? (config_.sipIPv4Filters[i] = r, FilterSetReply(32, i, true))
                 : FilterSetReply(32, i, false);
}

bool KestraMkIICommsEngine::GotSetSIPIPv6AddressFilter(uint8_t i, const IPv6Record& r)
{
    return i < 8 ? (config_.sipIPv6Filters[i] = r, FilterSetReply(33, i, true))
                 : FilterSetReply(33, i, false);
}

bool KestraMkIICommsEngine::GotSetVLANFilter(uint8_t i, uint16_t vlan)
{
    return i < 8 ? (config_.vlanFilters[i] = vlan, FilterSetReply(34, i, true))
                 : FilterSetReply(34, i, false);
}

bool KestraMkIICommsEngine::GotSetSIPURIFilter(uint8_t i, const char* uri)
{
    if (i >= 8)
        return FilterSetReply(35, i, false);
    // Cut to kMaxText characters, unlike the indexed text lists.
    config_.sipURIFilters[i] = std::string(uri).substr(0, kMaxText);
    return FilterSetReply(35, i, true);
}

bool KestraMkIICommsEngine::GotSetRTPPortFilter(uint8_t i, uint16_t port)
{
    return i < 8 ? (config_.rtpPortFilters[i] = port, FilterSetReply(36, i, true))
                 : FilterSetReply(36, i, false);
}

bool KestraMkIICommsEngine::GotSetRTCPPortFilter(uint8_t i, uint16_t port)
{
    return i < 8 ? (config_.rtcpPortFilters[i] = port, FilterSetReply(37, i, true))
                 : FilterSetReply(37, i, false);
}

bool KestraMkIICommsEngine::GotSetRTPIPv4AddressFilter(uint8_t i, const IPv4Record& r)
{
    return i < 8 ? (config_.rtpIPv4Filters[i] = r, FilterSetReply(38, i, true))
                 : FilterSetReply(38, i, false);
}

bool KestraMkIICommsEngine::GotSetRTPIPv6AddressFilter(uint8_t i, const IPv6Record& r)
{
    return i < 8 ? (config_.rtpIPv6Filters[i] = r, FilterSetReply(39, i, true))
                 : FilterSetReply(39, i, false);
}

bool KestraMkIICommsEngine::GotSetIPProtocolFilter(uint8_t i, uint8_t protocol)
{
    // Kept as one byte per index, under the same index rule and reply form as the other filters.
    return i < 8 ? (config_.ipProtocolFilters[i] = protocol, FilterSetReply(41, i, true))
                 : FilterSetReply(41, i, false);
}

} // namespace Tq4MkII
