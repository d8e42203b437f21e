#pragma once
// One connection's request bytes on the open-recording pipe as they arrive, cut into whole
// frames. The stream has no message boundaries: a frame is its 6-byte header and exactly
// the number of data bytes its length field gives, and must fit the request limit. The
// server reads into it from its socket; the frames it yields do not depend on how the
// bytes were cut on the way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class PipeRequestBuffer
{
public:
    static constexpr size_t kMaxRequest = 8192;

    enum class State {
        Frame,   // a whole frame is at the front
        More,    // the front frame's bytes have not all arrived
        TooLong, // the front frame cannot fit the limit: the connection must end
    };
    struct Front
    {
        State state = State::More;
        int32_t code = 0;
        std::span<const uint8_t> data; // valid until the next Pop or Added
        size_t size = 0;               // header and data; known once the header is whole
    };

    // Where the next bytes go (empty when the buffer is full), and how many came.
    std::span<uint8_t> Space() { return std::span<uint8_t>(bytes_).subspan(have_); }
    void Added(size_t count) { have_ += count; }
    size_t Have() const { return have_; }

    Front Peek() const;
    // Drops the whole frame at the front.
    void Pop();

private:
    std::array<uint8_t, kMaxRequest> bytes_{};
    size_t have_ = 0;
};
