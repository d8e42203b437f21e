#pragma once
// One Tq4MkII message: a 3-byte header (class, 10-bit total length, subtype, more-fragments
// and set flags) and at most 1020 payload bytes, held in a fixed 1023-byte buffer.
// Messages are shared between their creator, the transport and the handlers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Tq4MkII {

constexpr int kHeaderSize = 3;
constexpr int kMaxLength = 1023;

// Writes the header of a message of the given total length; never sets more-fragments.
void EncodeHeader(uint8_t* out, int messageClass, int subtype, int setFlag, int totalLength);
// The total length field of the header at p (three bytes must be there).
inline int HeaderLength(const uint8_t* p)
{
    return ((p[0] & 0xC0) << 2) | p[1];
}

class Message
{
public:
    // The identity messages are dispatched by: class × 256 + set flag, and the subtype;
    // a negative subtype matches every subtype of its class and flag.
    struct ID
    {
        uint16_t classAndFlag = 0;
        int16_t subtype = 0;

        ID() = default;
        ID(int messageClass, int setFlag, int sub)
            : classAndFlag(static_cast<uint16_t>(messageClass * 256 + (setFlag ? 1 : 0))),
              subtype(static_cast<int16_t>(sub))
        {
        }
        // Log form: class and flag in the low 16 bits, the subtype in the high 16 bits.
        uint32_t LogValue() const
        {
            return classAndFlag | (static_cast<uint32_t>(static_cast<uint16_t>(subtype)) << 16);
        }
        static bool Before(const ID& a, const ID& b);
        static bool Matches(const ID& a, const ID& b);
    };

    Message(); // class 0, total length 3, subtype 0, no flags

    // A message of the given class, subtype and flag with this payload (at most 1020 bytes).
    static std::shared_ptr<Message> Make(int messageClass, int subtype, int setFlag,
                                         std::span<const uint8_t> payload = {});

    int Length() const { return HeaderLength(data_.data()); }
    int PayloadLength() const { return Length() - kHeaderSize; }
    const uint8_t* Payload() const { return data_.data() + kHeaderSize; }
    int Class() const { return data_[0] & 0x3F; }
    int Subtype() const { return data_[2] & 0x3F; }
    int Flag() const { return (data_[2] >> 7) & 1; }
    bool MoreFragments() const { return (data_[2] & 0x40) != 0; }
    ID GetID() const { return ID(Class(), Flag(), Subtype()); }

    uint8_t* Data() { return data_.data(); }
    const uint8_t* Data() const { return data_.data(); }
    static constexpr int Capacity() { return kMaxLength; }

private:
    std::array<uint8_t, kMaxLength> data_{};
};

using MessagePtr = std::shared_ptr<Message>;

} // namespace Tq4MkII
