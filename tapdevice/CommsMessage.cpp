/*
 * Builds a message from raw bytes or from header fields plus a payload, never writing past the
 * 1024-byte data area.
 */
#include "tapdevice/CommsMessage.h"

#include <algorithm>
#include <cstring>

#include "tapdevice/Tq4MkIIMessage.h"

CommsMessage::CommsMessage(const uint8_t* bytes, int count)
{
    // A count of zero or less copies nothing, so bytes may then be null.
    const int n = std::clamp(count, 0, kCapacity);
    length = static_cast<uint32_t>(n);
    if (n)
        std::memcpy(data.data(), bytes, static_cast<size_t>(n));
}

CommsMessage::CommsMessage(int messageClass, int subtype, int setFlag, int payloadLength,
                           const uint8_t* payload)
{
    const int n = std::clamp(payloadLength, 0, Tq4MkII::kMaxLength - Tq4MkII::kHeaderSize);
    // Only the total's low ten bits are kept in length.
    length = static_cast<uint32_t>((n + Tq4MkII::kHeaderSize) & 0x3FF);
    Tq4MkII::EncodeHeader(data.data(), messageClass, subtype, setFlag, n + Tq4MkII::kHeaderSize);
    if (payload)
        std::memcpy(data.data() + Tq4MkII::kHeaderSize, payload, static_cast<size_t>(n));
    else
        std::memset(data.data() + Tq4MkII::kHeaderSize, 0, static_cast<size_t>(n));
}
