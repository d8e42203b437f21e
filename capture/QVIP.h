#pragma once
// The capture engine's packet object: one Ethernet frame copied into a fixed buffer, its
// VLAN tag, IPv4/IPv6 and UDP/TCP headers located and its addresses read out; plus the
// address text conversions used across the engine.
// Error style: parsing checks every length before it slices and never throws; a frame it
// cannot accept yields false (IPv4 faults with a warning in the plug-in's log).
// Threading: an object is filled by one thread and read afterwards by one other thread,
// never by two at the same time. The address functions keep no state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/IPAddressText.h"

class CQVIP
{
public:
    // The longest frame the parser accepts (a frame of 1537 bytes or more is never parsed),
    // so the buffer of a queued packet need hold no more.
    static constexpr size_t kMaxFrame = 1536;
    static constexpr size_t kMaxCapture = 8192;
    enum Family { kIPv4Family = 4, kIPv6Family = 6 };
    enum PtonFamily { kAfInet = kAddressTextV4, kAfInet6 = kAddressTextV6 };

    CQVIP() = default;
    CQVIP(const uint8_t* bytes, size_t length);
    CQVIP(const CQVIP& other);
    CQVIP& operator=(const CQVIP& other);

    bool Parse(const uint8_t* bytes, size_t length);
    void Clear();

    const uint8_t* LinkData() const;
    const uint8_t* RawData() const;
    uint32_t Length() const { return length_; }
    const uint8_t* IPv4Header() const { return At(ipv4_); }
    const uint8_t* IPv6Header() const { return At(ipv6_); }
    const uint8_t* UDPHeader() const { return At(udp_); }
    const uint8_t* TCPHeader() const { return At(tcp_); }
    int IPVersion() const { return ipv4_ ? 4 : ipv6_ ? 6 : 0; }
    uint8_t Protocol() const { return protocol_; }
    // Ports from the TCP header when there is one, else from the UDP header, else 0.
    uint16_t SourcePort() const;
    uint16_t DestPort() const;
    // The UDP payload: as long as the UDP header says, but never past the captured bytes.
    std::span<const uint8_t> UDPPayload() const;

    const IPAddressHolder& SourceAddress() const { return source_; }
    const IPAddressHolder& DestAddress() const { return dest_; }
    // When the frame was captured (the capture's own time of it, in microseconds since 1970),
    // for frames of a capture that tells it; parsing leaves it unknown.
    static constexpr int64_t kNoCaptureTime = INT64_MIN;
    void SetCaptureTime(int64_t seconds, int64_t micros) { captureMicros_ = seconds * 1'000'000 + micros; }
    bool HasCaptureTime() const { return captureMicros_ != kNoCaptureTime; }
    int64_t CaptureMicros() const { return captureMicros_; }

    uint64_t GetLinkAddress() const;
    bool CompareSourceAddress(const IPAddressHolder& address) const { return source_ == address; }
    std::string SourceAddressText(bool full) const;
    std::string DestAddressText(bool full) const;
    uint16_t GetVLANId() const;

    static std::string AddressToText(const IPAddressHolder& address, bool full, int family);
    static std::string AddressPortToText(const IPAddressHolder& address, int port, bool isIPv4);
    static std::string MACToText(const uint8_t* bytes, bool eight);
    static int64_t MACTextToValue(const std::string& text);
    static int inet_pton(int family, const char* text, uint8_t* out16);
    static bool ParseIPAddress(const std::string& text, IPAddressHolder& address, int family);
    static bool LookupHostname(const std::string& host, IPAddressHolder& address, int family);
    // Socket start-up has nothing to do on this platform; kept for the library's load order.
    static bool StartWinsock() { return true; }

private:
    // Header positions are offsets into the buffer; 0 means absent (no header starts at 0
    // but the frame itself, which has its own flag).
    const uint8_t* At(uint16_t offset) const { return offset ? buffer_.data() + offset : nullptr; }
    bool ParseNetwork(size_t offset, uint16_t etherType);
    bool ParseIPv4(size_t offset);
    bool ParseIPv6(size_t offset);
    bool ParseTransport(size_t offset);
    bool CheckTotalLength(size_t offset);
    std::string AddressText(const IPAddressHolder& address, bool full) const;

    bool link_ = false;
    uint16_t ipv4_ = 0, ipv6_ = 0, udp_ = 0, tcp_ = 0;
    uint8_t protocol_ = 0;
    uint32_t length_ = 0;
    IPAddressHolder source_, dest_;
    int64_t captureMicros_ = kNoCaptureTime;
    std::array<uint8_t, kMaxFrame> buffer_{};
};
