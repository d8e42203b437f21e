#pragma once
// A checked view of one RTP packet. Construction validates the header against the byte
// count (version, CSRC list, extension, padding) and throws std::invalid_argument with the
// reason otherwise, so every derived position lies inside the bytes it was given. The view
// does not own the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

class RTPPacket
{
public:
    static constexpr size_t kMaxLength = 1536;
    static constexpr size_t kFixedHeader = 12;

    RTPPacket(const uint8_t* bytes, size_t length);

    // The reason the bytes are no valid packet, or nullptr when they are one.
    static const char* Check(const uint8_t* bytes, size_t length);

    int Version() const { return bytes_[0] >> 6; }
    bool HasPadding() const { return (bytes_[0] & 0x20) != 0; }
    bool HasExtension() const { return (bytes_[0] & 0x10) != 0; }
    int CsrcCount() const { return bytes_[0] & 0x0F; }
    bool Marker() const { return (bytes_[1] & 0x80) != 0; }
    int PayloadType() const { return bytes_[1] & 0x7F; }
    uint16_t Sequence() const { return static_cast<uint16_t>(bytes_[2] << 8 | bytes_[3]); }
    uint32_t Timestamp() const;
    uint32_t Ssrc() const;

    size_t HeaderLength() const { return headerLength_; }
    size_t PaddingLength() const { return paddingLength_; }
    // The extension header (profile word, length word and data), empty when there is none.
    std::span<const uint8_t> Extension() const;
    std::span<const uint8_t> Payload() const;
    size_t PayloadLength() const { return Payload().size(); }
    std::span<const uint8_t> Bytes() const { return {bytes_, length_}; }

private:
    struct Layout
    {
        size_t header = 0;
        size_t extension = 0; // position of the extension header, 0 when none
        size_t padding = 0;
    };
    static const char* Measure(const uint8_t* bytes, size_t length, Layout& layout);

    const uint8_t* bytes_;
    size_t length_;
    size_t headerLength_;
    size_t extensionPos_;
    size_t paddingLength_;
};
