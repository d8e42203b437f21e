// How a stream picks its decoder: a payload type whose codec it cannot decode, and an Opus
// decoder that cannot be made (libopus refusing, through a stand-in of its constructor).
#include <dlfcn.h>
#include <opus/opus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "capture/DualChannelPort.h"
#include "capture/RTPStream.h"
#include "capture/tests/RTPStreamSupport.h"

namespace {
std::atomic<bool> g_refuseOpus{false};
}

// Stands in for libopus's own constructor in this test program: refuses while asked to,
// and hands over to the library otherwise.
extern "C" OpusDecoder* opus_decoder_create(opus_int32 rate, int channels, int* error)
{
    using Create = OpusDecoder* (*)(opus_int32, int, int*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "opus_decoder_create"));
    if (g_refuseOpus || !real) {
        if (error)
            *error = OPUS_ALLOC_FAIL;
        return nullptr;
    }
    return real(rate, channels, error);
}

namespace {

std::vector<uint8_t> OpusPacket()
{
    int error = 0;
    std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder(
        opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error), opus_encoder_destroy);
    std::vector<opus_int16> tone(960);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<opus_int16>((i % 48) * 400 - 9600);
    std::vector<uint8_t> packet(400);
    const int n =
        opus_encode(encoder.get(), tone.data(), 960, packet.data(), static_cast<opus_int32>(packet.size()));
    packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return packet;
}

class CodecSelection : public ::testing::Test
{
protected:
    CodecSelection()
    {
        stream->SetName("call@10.0.0.5&5004&out");
        stream->SetLocal(true);
        stream->Media().payloads[111] = SessionRecord{111, 48000, "opus", ID_AUDIO_OPUS, "", 20};
        stream->Media().payloads[96] = SessionRecord{96, 8000, "x-unknown", ID_AUDIO_UNKNOWN, "", 20};
    }
    ~CodecSelection() override { g_refuseOpus = false; }
    rtptest::ScopedPluginLog logFolder;
    rtptest::LogLines log;
    CDualChannelPort port;
    std::shared_ptr<RTPStream> stream = std::make_shared<RTPStream>(&port, DTMFSettings{}, 0);
};

} // namespace

TEST_F(CodecSelection, AFailedOpusDecoderIsTriedAgainWithTheNextPacket)
{
    const auto payload = OpusPacket();
    ASSERT_FALSE(payload.empty());
    g_refuseOpus = true;
    ASSERT_TRUE(stream->Decode_RTP(rtptest::Packet(111, 1, 0, payload).data(), 12 + payload.size()));
    EXPECT_EQ(log.Count("RTPStream::CreateDecoder: ### ERROR ### OPUS initialization error: -7.\n"), 1u);
    EXPECT_EQ(stream->CodecId(), ID_AUDIO_UNKNOWN);
    EXPECT_EQ(stream->BufferedAhead(), 0u);
    g_refuseOpus = false;
    ASSERT_TRUE(stream->Decode_RTP(rtptest::Packet(111, 2, 960, payload).data(), 12 + payload.size()));
    EXPECT_EQ(stream->CodecId(), ID_AUDIO_OPUS);
    EXPECT_EQ(stream->BufferedAhead(), 320u); // 20 ms at 8 kHz, 20 ms after the first packet
}

TEST_F(CodecSelection, AKnownTypeOfAnUnknownCodecDropsTheDecoderWithAWarning)
{
    const std::vector<uint8_t> audio(160, 0xD5);
    ASSERT_TRUE(stream->Decode_RTP(rtptest::Packet(8, 1, 0, audio).data(), 172));
    EXPECT_EQ(stream->CodecId(), ID_AUDIO_PCMA);
    ASSERT_TRUE(stream->Decode_RTP(rtptest::Packet(96, 2, 160, audio).data(), 172));
    EXPECT_EQ(log.Count("RTPStream: call@10.0.0.5&5004&out. ### WARNING ###  Codec = ID_AUDIO_UNKNOWN.\n"),
              1u);
    EXPECT_EQ(stream->CodecId(), ID_AUDIO_UNKNOWN);
    // A type that no table names is only reported, once.
    ASSERT_TRUE(stream->Decode_RTP(rtptest::Packet(77, 3, 320, audio).data(), 172));
    ASSERT_TRUE(stream->Decode_RTP(rtptest::Packet(77, 4, 480, audio).data(), 172));
    EXPECT_EQ(log.Count("RTPStream 'call@10.0.0.5&5004&out': Unknown codec type in RTP packet. ID: 77.\n"),
              1u);
    // Back to a codec it knows: a fresh decoder.
    ASSERT_TRUE(stream->Decode_RTP(rtptest::Packet(8, 5, 640, audio).data(), 172));
    EXPECT_EQ(stream->CodecId(), ID_AUDIO_PCMA);
}
