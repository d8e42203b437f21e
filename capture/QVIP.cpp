/*
 * Parses one Ethernet frame held in a fixed buffer. Parse copies the bytes and follows at most one
 * VLAN tag to the EtherType. It then hands over to ParseIPv4 or ParseIPv6, which read the
 * addresses and pass on to ParseTransport. Each stage stores a header's offset into the buffer,
 * with 0 meaning absent, and the port, payload and address accessors are all derived from those
 * offsets. Parse leaves partial fields behind when it fails, so the constructor and assignment
 * clear the object in that case. A copy parses the other object's bytes again and then takes its
 * capture time.
 */
#include "capture/QVIP.h"

#include <algorithm>
#include <cstring>

#include "capture/PluginLog.h"

namespace {
constexpr size_t kEthernetHeader = 14;
// The 14-byte Ethernet header plus one 4-byte 802.1Q tag.
constexpr size_t kVlanHeader = 18;
constexpr size_t kIPv4Header = 20;
constexpr size_t kIPv6Header = 40;
constexpr size_t kUdpHeader = 8;
constexpr size_t kTcpHeader = 20;
constexpr uint16_t kTypeIPv4 = 0x0800;
constexpr uint16_t kTypeIPv6 = 0x86DD;
constexpr uint16_t kTypeVlan = 0x8100;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;

// Reads a big-endian 16-bit field: bytes 0x08 0x00 give 0x0800.
uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
} // namespace

CQVIP::CQVIP(const uint8_t* bytes, size_t length)
{
    if (!Parse(bytes, length))
        Clear();
}

// Parse resets the capture time, so it is copied only after the delegated parse.
CQVIP::CQVIP(const CQVIP& other) : CQVIP(other.RawData(), other.length_)
{
    captureMicros_ = other.captureMicros_;
}

CQVIP& CQVIP::operator=(const CQVIP& other)
{
    // Without this check, Parse would memcpy the buffer onto itself.
    if (this == &other)
        return *this;
    if (!Parse(other.RawData(), other.length_))
        Clear();
    captureMicros_ = other.captureMicros_;
    return *this;
}

// Unlike Parse, Clear zeroes the buffer and keeps the capture time.
void CQVIP::Clear()
{
    link_ = false;
    ipv4_ = ipv6_ = udp_ = tcp_ = 0;
    protocol_ = 0;
    length_ = 0;
    source_ = dest_ = IPAddressHolder{};
    buffer_.fill(0);
}

bool CQVIP::Parse(const uint8_t* bytes, size_t length)
{
    captureMicros_ = kNoCaptureTime;
    link_ = false;
    ipv4_ = ipv6_ = udp_ = tcp_ = 0;
    protocol_ = 0;
    length_ = 0;
    source_ = dest_ = IPAddressHolder{};
    // At least 16 bytes are needed so the EtherType (bytes 12–13) and a VLAN tag's TCI (14–15) can
    // be read; kMaxFrame is the buffer's size.
    if (!bytes || length < 16 || length > kMaxFrame)
        return false;
    std::memcpy(buffer_.data(), bytes, length);
    length_ = static_cast<uint32_t>(length);
    link_ = true;
    const uint16_t type = Be16(buffer_.data() + 12);
    if (type != kTypeVlan)
        return ParseNetwork(kEthernetHeader, type);
    // The inner EtherType follows the tag at byte 16; a second tag reaches ParseNetwork as 0x8100
    // and is refused.
    return length_ >= kVlanHeader && ParseNetwork(kVlanHeader, Be16(buffer_.data() + 16));
}

bool CQVIP::ParseNetwork(size_t offset, uint16_t etherType)
{
    if (etherType == kTypeIPv4)
        return ParseIPv4(offset);
    if (etherType == kTypeIPv6)
        return ParseIPv6(offset);
    return false;
}

bool CQVIP::ParseIPv4(size_t offset)
{
    if (length_ < offset + kIPv4Header)
        return false;
    const uint8_t* ip = buffer_.data() + offset;
    if ((ip[0] >> 4) != 4) {
        PluginLog().Printf("QVIP - ### WARNING ### Unknown IP version.\n");
        return false;
    }
    if (!CheckTotalLength(offset))
        return false;
    // The header length is the low nibble in 32-bit words: a first byte of 0x45 gives 20 bytes.
    const size_t headerLength = (ip[0] & 0x0F) * 4u;
    if (headerLength < kIPv4Header || offset + headerLength > length_) {
        PluginLog().Printf("QVIP - ### WARNING ### IP header length %d does not fit the packet\n",
                           static_cast<int>(headerLength));
        return false;
    }
    // Offsets fit in 16 bits because a frame is at most 1536 bytes.
    ipv4_ = static_cast<uint16_t>(offset);
    source_.SetV4(ip[12], ip[13], ip[14], ip[15]);
    dest_.SetV4(ip[16], ip[17], ip[18], ip[19]);
    protocol_ = ip[9];
    // Only the first fragment carries the transport header.
    if ((Be16(ip + 6) & 0x1FFF) != 0)
        return true;
    return ParseTransport(offset + headerLength);
}

bool CQVIP::CheckTotalLength(size_t offset)
{
    const int total = Be16(buffer_.data() + offset + 2);
    if (total < static_cast<int>(kIPv4Header)) {
        PluginLog().Printf("QVIP - ### WARNING ### IP packet length is too short - got %d bytes\n", total);
        return false;
    }
    // For example, at offset 14 with a total length of 46, a 64-byte frame is cut to 60 bytes; a
    // frame shorter than 60 is refused.
    if (length_ < offset + total) {
        PluginLog().Printf(
            "QVIP - ### WARNING ### IP packet too short - received: %d bytes, expected: %d bytes\n",
            static_cast<int>(length_), static_cast<int>(offset + total));
        return false;
    }
    length_ = static_cast<uint32_t>(offset + total); // drops the Ethernet padding
    return true;
}

bool CQVIP::ParseIPv6(size_t offset)
{
    if (length_ < offset + kIPv6Header)
        return false;
    const uint8_t* ip = buffer_.data() + offset;
    ipv6_ = static_cast<uint16_t>(offset);
    std::memcpy(source_.raw.data(), ip + 8, 16);
    std::memcpy(dest_.raw.data(), ip + 24, 16);
    // The Next Header byte: an extension header here is neither TCP nor UDP, so no transport
    // offset is set.
    protocol_ = ip[6];
    return ParseTransport(offset + kIPv6Header);
}

bool CQVIP::ParseTransport(size_t offset)
{
    if (protocol_ == kProtocolTcp) {
        // A full 20-byte minimal TCP header must fit inside the frame.
        if (offset + kTcpHeader > length_)
            return false;
        tcp_ = static_cast<uint16_t>(offset);
    } else if (protocol_ == kProtocolUdp) {
        if (offset + kUdpHeader > length_)
            return false;
        udp_ = static_cast<uint16_t>(offset);
    }
    // Any other protocol still counts as parsed, just with no transport header.
    return true;
}

const uint8_t* CQVIP::LinkData() const
{
    return link_ && length_ >= 16 && length_ <= kMaxFrame ? buffer_.data() : nullptr;
}

const uint8_t* CQVIP::RawData() const
{
    return length_ ? buffer_.data() : nullptr;
}

uint16_t CQVIP::SourcePort() const
{
    // The TCP offset is preferred; with neither header both port reads give 0.
    const uint8_t* header = tcp_ ? At(tcp_) : At(udp_);
    return header ? Be16(header) : 0;
}

uint16_t CQVIP::DestPort() const
{
    const uint8_t* header = tcp_ ? At(tcp_) : At(udp_);
    return header ? Be16(header + 2) : 0;
}

std::span<const uint8_t> CQVIP::UDPPayload() const
{
    if (!udp_)
        return {};
    // The UDP header's own length field, at bytes 4–5, which includes the 8 header bytes.
    const size_t stated = Be16(At(udp_) + 4);
    if (stated < kUdpHeader)
        return {};
    const size_t start = udp_ + kUdpHeader;
    // ParseTransport ensured start ≤ length_. For example, with udp_ 34, length_ 60 and a stated
    // length of 30, the span is min(22, 18) = 18 bytes.
    return {buffer_.data() + start, std::min(stated - kUdpHeader, length_ - start)};
}

uint64_t CQVIP::GetLinkAddress() const
{
    if (!link_)
        return 0;
    uint64_t value = 0;
    // Byte 0 ends up lowest, so a frame starting 01:00:5e:… gives a value whose low byte is 0x01.
    for (int i = 5; i >= 0; --i)
        value = value << 8 | buffer_[i];
    return value;
}

uint16_t CQVIP::GetVLANId() const
{
    if (length_ < 16 || length_ > kMaxFrame || Be16(buffer_.data() + 12) != kTypeVlan)
        return 0;
    // The low 12 bits of the tag's TCI are the VLAN id; the priority bits are dropped.
    return Be16(buffer_.data() + 14) & 0x0FFF;
}

std::string CQVIP::AddressText(const IPAddressHolder& address, bool full) const
{
    // The family is taken from whichever IP header was parsed; a frame with neither gives an empty
    // text.
    if (ipv4_)
        return AddressToText(address, full, kIPv4Family);
    if (ipv6_)
        return AddressToText(address, full, kIPv6Family);
    return {};
}

std::string CQVIP::SourceAddressText(bool full) const
{
    return AddressText(source_, full);
}
std::string CQVIP::DestAddressText(bool full) const
{
    return AddressText(dest_, full);
}
