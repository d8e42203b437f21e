// The pipe server's request buffer: whole frames out of bytes however they were cut, and
// the end of a frame beyond the request limit.
#include "player/PipeRequestBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Seen
{
    int32_t code;
    std::vector<uint8_t> data;
    bool operator==(const Seen&) const = default;
};

// Feeds the stream in pieces of `piece` bytes; the frames taken, and whether a frame too
// long ended it.
std::vector<Seen> Feed(const std::vector<uint8_t>& stream, size_t piece, bool& tooLong)
{
    PipeRequestBuffer buffer;
    std::vector<Seen> seen;
    tooLong = false;
    for (size_t at = 0; at < stream.size() && !tooLong;) {
        const std::span<uint8_t> space = buffer.Space();
        const size_t n = std::min({piece, space.size(), stream.size() - at});
        std::copy_n(stream.begin() + static_cast<long>(at), n, space.begin());
        buffer.Added(n);
        at += n;
        for (auto front = buffer.Peek(); front.state != PipeRequestBuffer::State::More;
             front = buffer.Peek()) {
            if (front.state == PipeRequestBuffer::State::TooLong) {
                tooLong = true;
                break;
            }
            seen.push_back({front.code, std::vector<uint8_t>(front.data.begin(), front.data.end())});
            buffer.Pop();
        }
    }
    return seen;
}

} // namespace

TEST(PipeRequestBuffer, FramesDoNotDependOnHowTheBytesWereCut)
{
    // code 2 with "a\0", code 0x01020304 with nothing, code -1 with three bytes, then half
    // a header.
    const std::vector<uint8_t> stream = {2, 0,    0,    0,    2,    0, 'a', 0, 4, 3, 2, 1, 0,
                                         0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0,   9, 8, 7, 5, 0, 0};
    const std::vector<Seen> expected = {{2, {'a', 0}}, {0x01020304, {}}, {-1, {9, 8, 7}}};
    for (size_t piece : {1, 2, 5, 7, 64}) {
        bool tooLong = true;
        EXPECT_EQ(Feed(stream, piece, tooLong), expected) << piece;
        EXPECT_FALSE(tooLong);
    }
}

TEST(PipeRequestBuffer, AFrameBeyondTheLimitEndsTheStream)
{
    // 6 + 8187 bytes is one more than the limit of 8192.
    std::vector<uint8_t> stream = {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xFB, 0x1F};
    stream.resize(stream.size() + 100, 0);
    bool tooLong = false;
    EXPECT_EQ(Feed(stream, 3, tooLong), (std::vector<Seen>{{1, {}}}));
    EXPECT_TRUE(tooLong);
    // 6 + 8186 fits exactly.
    stream = {2, 0, 0, 0, 0xFA, 0x1F};
    stream.resize(PipeRequestBuffer::kMaxRequest, 1);
    ASSERT_EQ(Feed(stream, 4096, tooLong).size(), 1u);
    EXPECT_FALSE(tooLong);
}
