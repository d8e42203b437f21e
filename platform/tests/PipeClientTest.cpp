/*
 * Tests the frame encoding and the CQVPipe client, each test inside its own TempTree and most
 * against a PipeServerStandIn listening at platform::PipePath(). A frame is a 4-byte little-endian
 * code, then a 2-byte little-endian length, then the data. Send writes one frame, Receive(buffer,
 * timeout) returns a non-negative count or a negative result, and DecodeFrameHeader reads back the
 * code and length. The cases cover no server at all, replies to known and unknown requests, and a
 * timed-out read that stays pending until a late reply arrives.
 */
#include "platform/PipeClient.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/tests/PipeServerStandIn.h"
#include "tests/support/TempTree.h"

using platform::CQVPipe;
using platform::PipeFrame;

TEST(PipeFrame, EncodesTheHeaderLittleEndianWithoutPadding)
{
    // Worked example: code 0x10000002 becomes 02 00 00 10 and length 3 becomes 03 00, followed by
    // the data 1 2 3, for nine bytes in all with no padding after the code.
    PipeFrame f{0x10000002, {1, 2, 3}};
    std::vector<uint8_t> bytes = f.Encode();
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02, 0, 0, 0x10, 3, 0, 1, 2, 3}));
    // A 300-character path is cut to 260 bytes: 259 characters plus a terminating zero at index
    // 259, so index 258 is still 'x'.
    PipeFrame open = PipeFrame::OpenRecording(std::string(300, 'x'));
    ASSERT_EQ(open.data.size(), 260u);
    EXPECT_EQ(open.data[258], 'x');
    EXPECT_EQ(open.data[259], 0);
    int32_t code;
    uint16_t length;
    // Five bytes are one short of the six-byte header, so decoding refuses.
    EXPECT_FALSE(platform::DecodeFrameHeader({bytes.data(), 5}, code, length));
}

TEST(CQVPipe, WithoutAPlayer_IsUnconnectedAtOnce)
{
    TempTree tree;
    auto start = std::chrono::steady_clock::now();
    // With nothing listening the pipe does not wait: Send fails, Receive gives -4, and the whole
    // test must finish within a second.
    CQVPipe pipe;
    EXPECT_FALSE(pipe.IsConnected());
    EXPECT_FALSE(pipe.Send(PipeFrame::OpenRecording("/x")));
    uint8_t buffer[CQVPipe::kBufferSize];
    EXPECT_EQ(pipe.Receive(buffer, 5), -4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(CQVPipe, ExistingRecording_IsSelectedByThePlayer)
{
    TempTree tree;
    PipeServerStandIn server(platform::PipePath());
    ASSERT_TRUE(server.Listening());
    std::string file = (tree / "call.zyr").string();
    TempTree::WriteAll(file, "x");
    // result is what Receive must return, and replyCode is the code decoded from the reply's
    // header.
    struct Case
    {
        PipeFrame request;
        int result;
        int32_t replyCode;
    } cases[] = {{PipeFrame::OpenRecording(file), 6, 0x10000002},
                 {PipeFrame::OpenRecording(file + ".missing"), 6, 0},
                 {PipeFrame{7, {}}, 4, 0x10000000},
                 {PipeFrame{0x00010002, {}}, 4, 0x10000000}};
    for (const Case& c : cases) {
        CQVPipe pipe;
        ASSERT_TRUE(pipe.IsConnected());
        EXPECT_TRUE(pipe.Send(c.request));
        // Filling with 0xEE keeps bytes the reply never wrote apart from zeros.
        std::vector<uint8_t> buffer(CQVPipe::kBufferSize, 0xEE);
        EXPECT_EQ(pipe.Receive(buffer.data(), 5), c.result);
        int32_t code;
        uint16_t length;
        platform::DecodeFrameHeader(buffer, code, length);
        EXPECT_EQ(code, c.replyCode);
        // For the two unknown requests, byte 6 (the first after the header) must hold the low byte
        // of the request's code.
        if (c.result == 4) {
            EXPECT_EQ(buffer[6], static_cast<uint8_t>(c.request.code));
        }
    }
    // Only the existing file is recorded as opened; the missing one and the unknown codes add
    // nothing.
    EXPECT_EQ(server.Opened(), std::vector<std::string>{file});
}

TEST(CQVPipe, NoReplyYet_TimesOutAndKeepsTheReadPending)
{
    TempTree tree;
    PipeServerStandIn server(platform::PipePath(), true);
    CQVPipe pipe;
    ASSERT_TRUE(pipe.IsConnected());
    EXPECT_TRUE(pipe.Send(PipeFrame::OpenRecording("/x")));
    uint8_t buffer[CQVPipe::kBufferSize];
    auto start = std::chrono::steady_clock::now();
    // -1 is a timeout, whether the timeout argument is 0 or 1, and the connection survives it.
    EXPECT_EQ(pipe.Receive(buffer, 0), -1);
    EXPECT_EQ(pipe.Receive(buffer, 1), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(pipe.IsConnected());
}

// A read that timed out stays pending: the reply that comes later is the one read next.
TEST(CQVPipe, LateReply_IsReadAfterATimeOut)
{
    TempTree tree;
    const std::string file = (tree / "call.zyr").string();
    TempTree::WriteAll(file, "x");
    PipeServerStandIn server(platform::PipePath(), true);
    CQVPipe pipe;
    ASSERT_TRUE(pipe.IsConnected());
    ASSERT_TRUE(pipe.Send(PipeFrame::OpenRecording(file)));
    std::vector<uint8_t> buffer(CQVPipe::kBufferSize, 0xEE);
    // Times out first; after Release the same pending read returns the 6-byte header-only reply.
    EXPECT_EQ(pipe.Receive(buffer.data(), 1), -1);
    server.Release();
    EXPECT_EQ(pipe.Receive(buffer.data(), 10), 6);
    int32_t code = 0;
    // code and length are preset to values the reply does not carry, so the checks prove decoding
    // wrote both.
    uint16_t length = 0xFFFF;
    ASSERT_TRUE(platform::DecodeFrameHeader({buffer.data(), 6}, code, length));
    EXPECT_EQ(code, 0x10000002);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(server.Opened(), std::vector<std::string>{file});
}
