#pragma once
// The unit that passes between a tap's USB threads: the total length of the message it holds
// (or of a whole interrupt transfer, which may hold several) and a 1024-byte data area whose
// first byte is header byte 0. Always held by shared reference.
#include <array>
#include <cstdint>
#include <memory>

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
