/*
 * The header holds a 10-bit length split over two bytes. The ID ordering and matching let the
 * dispatcher's sorted table treat a negative subtype as a wildcard within its class and flag.
 */
#include "tapdevice/Tq4MkIIMessage.h"

#include <algorithm>
#include <cstring>

namespace Tq4MkII {

void EncodeHeader(uint8_t* out, int messageClass, int subtype, int setFlag, int totalLength)
{
    // The length's two high bits go into bits 6 and 7 of byte 0. For 259 (0x103), byte 0 gets 0x40
    // and byte 1 gets 0x03, and HeaderLength gives back (0x40 << 2) | 0x03 = 259.
    out[0] = static_cast<uint8_t>((messageClass & 0x3F) | ((totalLength >> 2) & 0xC0));
    out[1] = static_cast<uint8_t>(totalLength & 0xFF);
    out[2] = static_cast<uint8_t>((subtype & 0x3F) | ((setFlag ? 1 : 0) << 7));
}

bool Message::ID::Before(const ID& a, const ID& b)
{
    if (a.classAndFlag != b.classAndFlag)
        return a.classAndFlag < b.classAndFlag;
    // A negative subtype is never before anything of the same class and flag. A lookup with it
    // therefore lands on the first entry of that class and flag.
    return a.subtype >= 0 && b.subtype >= 0 && a.subtype < b.subtype;
}

bool Message::ID::Matches(const ID& a, const ID& b)
{
    return a.classAndFlag == b.classAndFlag && (a.subtype < 0 || b.subtype < 0 || a.subtype == b.subtype);
}

Message::Message()
{
    EncodeHeader(data_.data(), 0, 0, 0, kHeaderSize);
}

std::shared_ptr<Message> Message::Make(int messageClass, int subtype, int setFlag,
                                       std::span<const uint8_t> payload)
{
    auto m = std::make_shared<Message>();
    // A 1500-byte payload is cut to 1020 bytes, which gives a total length of 1023.
    const size_t n = std::min<size_t>(payload.size(), kMaxLength - kHeaderSize);
    EncodeHeader(m->Data(), messageClass, subtype, setFlag, static_cast<int>(n) + kHeaderSize);
    if (n)
        std::memcpy(m->Data() + kHeaderSize, payload.data(), n);
    return m;
}

} // namespace Tq4MkII
