/*
 * Holds the received bytes of framed requests. Peek decodes the header at the front to tell
 * whether a whole frame, an over-long one, or not yet a full one is there. Pop removes the front
 * frame only when Peek reports it whole, and moves the remaining bytes down.
 */
#include "player/PipeRequestBuffer.h"

#include <cstring>

#include "platform/PipeClient.h"

PipeRequestBuffer::Front PipeRequestBuffer::Peek() const
{
    Front front;
    // With fewer bytes than a header, the default Front comes back.
    if (have_ < platform::PipeFrame::kHeaderSize)
        return front;
    uint16_t length = 0;
    platform::DecodeFrameHeader(std::span<const uint8_t>(bytes_.data(), have_), front.code, length);
    // size counts the header as well as the payload length read from it.
    front.size = platform::PipeFrame::kHeaderSize + length;
    if (front.size > kMaxRequest) {
        front.state = State::TooLong;
        return front;
    }
    // An incomplete frame keeps the default state until more bytes arrive.
    if (have_ < front.size)
        return front;
    front.state = State::Frame;
    front.data = std::span<const uint8_t>(bytes_.data() + platform::PipeFrame::kHeaderSize, length);
    return front;
}

void PipeRequestBuffer::Pop()
{
    const Front front = Peek();
    if (front.state != State::Frame)
        return;
    // memmove, because the source and destination ranges overlap.
    std::memmove(bytes_.data(), bytes_.data() + front.size, have_ - front.size);
    have_ -= front.size;
}
