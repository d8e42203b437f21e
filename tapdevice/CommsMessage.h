#pragma once
// The unit that passes between a tap's USB threads: the total length of the message it holds
// (or of a whole interrupt transfer, which may hold several) and a 1024-byte data area whose
// first byte is header byte 0. Always held by shared reference.
#include <array>
#include <cstdint>
#include <memory>

#include "tapdevice/Tq4MkIIMessage.h"

struct CommsMessage
{
    static constexpr int kCapacity = 1024;

    uint32_t length = 0;
    std::array<uint8_t, kCapacity> data;

    CommsMessage() = default; // length 0, data untouched
    CommsMessage(const uint8_t* bytes, int count);
    // A message of the given class, subtype and flag; a null payload gives count zero bytes.
    CommsMessage(int messageClass, int subtype, int setFlag, int payloadLength, const uint8_t* payload);

    int Class() const { return data[0] & 0x3F; }
    int Subtype() const { return data[2] & 0x3F; }
};

using CommsMessagePtr = std::shared_ptr<CommsMessage>;

// One whole message inside a received buffer.
struct MessageSpan
{
    const uint8_t* bytes = nullptr;
    int length = 0; // total length, header included

    int Class() const { return bytes[0] & 0x3F; }
    int Subtype() const { return bytes[2] & 0x3F; }
};

// Calls visit for each whole message of a buffer that may hold several (one interrupt
// transfer), in order, until visit returns false. A header whose length is below its own
// size, or one whose message runs past the buffer, ends the walk: what follows is not a
// message boundary the buffer can vouch for.
template <class Visit> void ForEachMessage(const uint8_t* bytes, int count, Visit&& visit)
{
    if (!bytes)
        return;
    for (int offset = 0; offset + Tq4MkII::kHeaderSize <= count;) {
        const int length = Tq4MkII::HeaderLength(bytes + offset);
        if (length < Tq4MkII::kHeaderSize || offset + length > count)
            return;
        if (!visit(MessageSpan{bytes + offset, length}))
            return;
        offset += length;
    }
}

// The first whole message of the transfer with this class and subtype, if any.
inline const uint8_t* FindMessage(const CommsMessage& transfer, int messageClass, int subtype,
                                  int* length = nullptr)
{
    const uint8_t* found = nullptr;
    ForEachMessage(transfer.data.data(), static_cast<int>(transfer.length), [&](const MessageSpan& m) {
        if (m.Class() != messageClass || (subtype >= 0 && m.Subtype() != subtype))
            return true;
        found = m.bytes;
        if (length)
            *length = m.length;
        return false;
    });
    return found;
}
