/*
 * Measure checks the header against the byte count and works out the header, extension and padding
 * lengths. Check and the constructor both use it, and the constructor keeps its results. The
 * accessors read fields in big-endian order straight from the caller's bytes.
 */
#include "capture/RTPPacket.h"

#include <stdexcept>

namespace {
// Reads four bytes big-endian. Timestamp and Ssrc read at offsets 4 and 8, which lie inside the
// 12-byte fixed header.
uint32_t Read32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
} // namespace

const char* RTPPacket::Measure(const uint8_t* bytes, size_t length, Layout& layout)
{
    if (!bytes)
        return "RTPPacket::RTPPacket: invalid RTP dats";
    if (length < kFixedHeader || length > kMaxLength)
        return "RTPPacket::RTPPacket: invalid packet length";
    if ((bytes[0] >> 6) != 2)
        return "RTPPacket::RTPPacket: invalid RTP version";
    // Example: a first byte of 0x92 gives version 2 and a CSRC count of 2, so the header is 12 + 8
    // = 20 bytes.
    layout.header = kFixedHeader + 4 * size_t(bytes[0] & 0x0F);
    if (bytes[0] & 0x10) {
        // The extension's length word is read only once the word itself lies inside the packet.
        layout.extension = layout.header;
        if (layout.header + 4 > length)
            return "RTPPacket::RTPPacket: invalid packet length";
        // The length word counts 32-bit words after the 4-byte extension header: a value of 3 adds
        // 4 + 12 = 16 bytes.
        const size_t words = size_t(bytes[layout.header + 2]) << 8 | bytes[layout.header + 3];
        layout.header += 4 + 4 * words;
    }
    if (layout.header > length)
        return "RTPPacket::RTPPacket: invalid packet length";
    layout.padding = (bytes[0] & 0x20) ? bytes[length - 1] : 0;
    // This keeps the padding inside the bytes after the header, so the subtraction in Payload
    // cannot underflow. Example: length 172, header 12, padding 4 gives a 156-byte payload.
    if (layout.padding > length - layout.header)
        return "RTPPacket::RTPPacket: invalid packet data length";
    return nullptr;
}

const char* RTPPacket::Check(const uint8_t* bytes, size_t length)
{
    Layout layout;
    return Measure(bytes, length, layout);
}

RTPPacket::RTPPacket(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length)
{
    Layout layout;
    if (const char* error = Measure(bytes, length, layout))
        throw std::invalid_argument(error);
    headerLength_ = layout.header;
    extensionPos_ = layout.extension;
    paddingLength_ = layout.padding;
}

uint32_t RTPPacket::Timestamp() const
{
    return Read32(bytes_ + 4);
}

uint32_t RTPPacket::Ssrc() const
{
    return Read32(bytes_ + 8);
}

std::span<const uint8_t> RTPPacket::Extension() const
{
    if (extensionPos_ == 0)
        return {};
    return {bytes_ + extensionPos_, headerLength_ - extensionPos_};
}

std::span<const uint8_t> RTPPacket::Payload() const
{
    return {bytes_ + headerLength_, length_ - headerLength_ - paddingLength_};
}
