// Every payload type through an RTP stream and the audio pump, against ffmpeg's own
// decoders of the same payloads (and bcg729's encoder for G.729, which has no command-line
// encoder here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/CallAudioPump.h"
#include "capture/DualChannelPort.h"
#include "capture/G711.h"
#include "capture/G722Decoder.h"
#include "capture/G7231Decoder.h"
#include "capture/RTPStream.h"
#include "capture/tests/AudioToolsSupport.h"
#include "capture/tests/G729TestEncoder.h"
#include "capture/tests/RTPStreamSupport.h"

namespace {
using Frames = std::vector<std::vector<uint8_t>>;

// Each test gets a temporary directory holding speech made by espeak-ng and turned by sox into raw
// 8-kHz mono 16-bit samples; the test is skipped when any of the three tools is missing.
class CodecFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!tooltest::HaveTool("ffmpeg") || !tooltest::HaveTool("sox") || !tooltest::HaveTool("espeak-ng"))
            GTEST_SKIP() << "needs ffmpeg, sox and espeak-ng";
        // Appending an empty path adds a trailing separator, so Path can join file names by plain
        // concatenation.
        dir = (tree / "").string();
        const std::string text = "Hello, this is a test of the audio codecs. One two three four five. "
                                 "The rain in Spain stays mainly in the plain.";
        // The text is single-quoted inside the shell command, so it must contain no single quote.
        ASSERT_EQ(tooltest::RunTool("espeak-ng --stdout '" + text +
                                    "' | sox -t wav - -r 8000 -c 1 -b 16 -e signed -t raw " +
                                    Path("speech.raw")),
                  0);
        speech = tooltest::ReadSamples(Path("speech.raw"));
        // More than 3 s of speech at 8000 samples per second.
        ASSERT_GT(speech.size(), 24000u);
    }
    std::string Path(const std::string& name) const { return dir + name; }
    std::string Ffmpeg(const std::string& args) const { return "ffmpeg -v error -y " + args; }

    // Decodes the reference with ffmpeg into 16-bit samples.
    std::vector<int16_t> Reference(const std::string& inputArgs, const std::string& outputArgs = "")
    {
        // Raw little-endian 16-bit output lets ReadSamples read the file directly. EXPECT is used
        // rather than ASSERT because gtest's ASSERT cannot return from a function that returns a
        // value.
        EXPECT_EQ(tooltest::RunTool(Ffmpeg(inputArgs + " " + outputArgs + " -f s16le " + Path("ref.raw"))),
                  0);
        return tooltest::ReadSamples(Path("ref.raw"));
    }

    // The frames through a local RTP stream and the pump: the A-law bytes of the first side.
    std::vector<uint8_t> ThroughStream(int payloadType, const Frames& frames, uint32_t step,
                                       std::map<int, SessionRecord> payloads = {})
    {
        CDualChannelPort port;
        port.SetAudioMonitor(1);
        RTPStreamMap streams;
        auto stream = std::make_shared<RTPStream>(&port, DTMFSettings{}, 0);
        stream->SetLocal(true);
        stream->Media().payloads = std::move(payloads);
        streams["s"] = stream;
        std::vector<uint8_t> out;
        // The first ReadAudio, with size zero and no buffers, is used only for its count; the
        // second reads that many bytes.
        auto drain = [&] {
            CallAudioPump(streams, 0, port);
            std::vector<char> first(port.ReadAudio(0, nullptr, nullptr, nullptr));
            port.ReadAudio(static_cast<int>(first.size()), first.data(), nullptr, nullptr);
            out.insert(out.end(), first.begin(), first.end());
        };
        for (size_t k = 0; k < frames.size(); ++k) {
            // Sequence number k and timestamp k*step: with GSM's step of 160 the timestamps run 0,
            // 160, 320, one 20-ms frame at 8 kHz per packet.
            const auto packet = rtptest::Packet(payloadType, static_cast<uint16_t>(k),
                                                static_cast<uint32_t>(k * step), frames[k]);
            EXPECT_TRUE(stream->Decode_RTP(packet.data(), packet.size()));
            // Drains during the loop once 16000 is buffered ahead, so the stream does not hold the
            // whole call; the drain after the loop flushes the rest.
            if (stream->BufferedAhead() >= 16000)
                drain();
        }
        drain();
        return out;
    }

    // Splits bytes into packets of frameBytes*perPacket; a tail shorter than one packet is
    // dropped. For example, G.729 with 10 and 2 gives 20-byte packets, 50 of them from 1000 bytes.
    static Frames Cut(const std::vector<uint8_t>& bytes, size_t frameBytes, size_t perPacket)
    {
        Frames frames;
        const size_t packetBytes = frameBytes * perPacket;
        for (size_t pos = 0; pos + packetBytes <= bytes.size(); pos += packetBytes)
            frames.emplace_back(bytes.begin() + pos, bytes.begin() + pos + packetBytes);
        return frames;
    }

    // The reference brought from rate to 8000 Hz by sox.
    std::vector<int16_t> To8k(const std::vector<int16_t>& s, int rate)
    {
        tooltest::WriteSamples(Path("hi.raw"), s);
        EXPECT_EQ(tooltest::RunTool("sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c 1 " +
                                    Path("hi.raw") + " -t raw -r 8000 " + Path("lo.raw")),
                  0);
        return tooltest::ReadSamples(Path("lo.raw"));
    }

    rtptest::ScopedPluginLog logFolder;
    TempTree tree;
    std::string dir;
    std::vector<int16_t> speech;
};

// Raw Opus packets out of an Ogg file (the two header packets skipped).
Frames OggPackets(const std::vector<uint8_t>& ogg)
{
    Frames packets;
    std::vector<uint8_t> current;
    size_t pos = 0;
    // Each Ogg page starts with the "OggS" pattern and a 27-byte header whose byte 26 is the
    // segment count, followed by that many lacing values.
    while (pos + 27 <= ogg.size() && std::equal(ogg.begin() + pos, ogg.begin() + pos + 4, "OggS")) {
        const size_t segments = ogg[pos + 26];
        size_t data = pos + 27 + segments;
        for (size_t i = 0; i < segments && data <= ogg.size(); ++i) {
            const size_t lace = ogg[pos + 27 + i];
            current.insert(current.end(), ogg.begin() + data,
                           ogg.begin() + std::min(ogg.size(), data + lace));
            data += lace;
            // A lacing value below 255 ends a packet; 255 continues it into the next segment,
            // possibly on the next page, which is why `current` lives across pages.
            if (lace < 255)
                packets.push_back(std::move(current)), current.clear();
        }
        pos = data;
    }
    if (packets.size() >= 2)
        packets.erase(packets.begin(), packets.begin() + 2);
    return packets;
}
} // namespace

TEST_F(CodecFixture, PcmuIsWithinOneALawCodeOfFfmpeg)
{
    ASSERT_EQ(tooltest::RunTool(
                  Ffmpeg("-f s16le -ar 8000 -ac 1 -i " + Path("speech.raw") + " -f mulaw " + Path("a.ul"))),
              0);
    // PCMU is payload 0, one byte per sample, 160 bytes per packet, which is 20 ms with a
    // timestamp step of 160.
    const auto ours = ThroughStream(0, Cut(tooltest::ReadBytes(Path("a.ul")), 1, 160), 160);
    const auto ref = LinearToALaw(Reference("-f mulaw -ar 8000 -ac 1 -i " + Path("a.ul")));
    // Our output may fall up to one packet short of the reference.
    ASSERT_GE(ours.size(), ref.size() - 160);
    // Stops 160 short of the end, so the last packet's worth is not compared.
    for (size_t i = 0; i + 160 < ref.size(); ++i) {
        // Neighbouring A-law codes: the same sign and magnitudes one step apart.
        const int a = ours[i] ^ 0x55, b = ref[i] ^ 0x55;
        ASSERT_LE(std::abs(a - b), 1) << i;
    }
}

TEST_F(CodecFixture, GsmIsIdenticalToFfmpegAfterALaw)
{
    ASSERT_EQ(tooltest::RunTool(Ffmpeg("-f s16le -ar 8000 -ac 1 -i " + Path("speech.raw") +
                                       " -c:a libgsm -f gsm " + Path("a.gsm"))),
              0);
    // GSM is payload 3, with one 33-byte frame of 160 samples per packet.
    const auto ours = ThroughStream(3, Cut(tooltest::ReadBytes(Path("a.gsm")), 33, 1), 160);
    const auto ref = LinearToALaw(Reference("-f gsm -i " + Path("a.gsm")));
    ASSERT_GE(ours.size(), ref.size());
    // Bit-exact once both sides have passed through A-law.
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), ours.begin()));
}

TEST_F(CodecFixture, G722AdapterMatchesFfmpegAndTheStreamResamples)
{
    ASSERT_EQ(tooltest::RunTool(Ffmpeg("-f s16le -ar 8000 -ac 1 -i " + Path("speech.raw") +
                                       " -ar 16000 -c:a g722 -f g722 " + Path("a.g722"))),
              0);
    const auto coded = tooltest::ReadBytes(Path("a.g722"));
    const auto ref16 = Reference("-f g722 -i " + Path("a.g722"));
    G722Decoder adapter(0); // an invalid mode becomes 1
    EXPECT_EQ(adapter.Mode(), 1);
    // In mode 1 each code byte yields two 16-kHz samples, so a 160-byte packet gives 320 samples
    // while the RTP timestamp, on its 8-kHz clock, advances by 160.
    std::vector<int16_t> own(coded.size() * 2);
    EXPECT_EQ(adapter.Decode(coded, own), coded.size() * 2);
    EXPECT_EQ(own, ref16);
    const auto ours = ALawToLinear(ThroughStream(9, Cut(coded, 160, 1), 160));
    // The stream delivers 8 kHz, so the 16-kHz reference is resampled first; BestSnr searches
    // offsets up to 200 samples.
    const auto [snr, lag] = audiotest::BestSnr(To8k(ref16, 16000), ours, 200);
    EXPECT_GE(snr, 30.0) << "lag " << lag;
}

TEST_F(CodecFixture, G7231MatchesFfmpeg)
{
    ASSERT_EQ(tooltest::RunTool(Ffmpeg("-f s16le -ar 8000 -ac 1 -i " + Path("speech.raw") +
                                       " -c:a g723_1 -b:a 6300 -f g723_1 " + Path("a.tco"))),
              0);
    const auto coded = tooltest::ReadBytes(Path("a.tco"));
    // Frames at 6.3 kbit/s are 24 bytes, so the file must divide evenly for Cut to use all of it.
    ASSERT_EQ(coded.size() % 24, 0u);
    const auto ref = Reference("-f g723_1 -i " + Path("a.tco"));
    // G.723.1 is payload 4, with 240 samples per 30-ms frame.
    const auto ours = ALawToLinear(ThroughStream(4, Cut(coded, 24, 1), 240));
    const auto [snr, lag] = audiotest::BestSnr(ref, ours, 10);
    EXPECT_GE(snr, 30.0) << "lag " << lag;
    EXPECT_EQ(lag, 0);
}

TEST_F(CodecFixture, G7231FramesOfMixedTypesAndPartialFrames)
{
    G7231Decoder d;
    std::vector<int16_t> out(kMaxDecodedSamples);
    std::vector<uint8_t> payload(24, 0);         // one 6.3 kbit/s frame
    payload.resize(44, 1);                       // and one 5.3 kbit/s frame (type 1)
    payload.insert(payload.end(), {2, 0, 0, 0}); // a silence descriptor: no samples
    payload.insert(payload.end(), {0, 0, 0});    // a partial frame
    // The 24-byte type-0 frame and the 20-byte type-1 frame give 240 samples each, 480 in all; the
    // silence descriptor and the 3-byte tail add none.
    EXPECT_EQ(d.Decode(payload, out), 480u);
    EXPECT_EQ(d.Decode(std::vector<uint8_t>{3, 1, 2}, out), 0u);                     // type 3 has no size
    // 100 samples are fewer than the 240 a frame needs.
    EXPECT_EQ(d.Decode(std::vector<uint8_t>(24, 0), std::span(out).first(100)), 0u); // no room
}

TEST_F(CodecFixture, G729IsCloseToFfmpeg)
{
    const auto coded = g729test::Encode(speech);
    // 80 samples go into each 10-byte frame; integer division drops a trailing partial frame.
    ASSERT_EQ(coded.size(), speech.size() / 80 * 10);
    tooltest::WriteBytes(Path("a.g729"), coded.data(), coded.size());
    const auto ref = Reference("-f g729 -i " + Path("a.g729"));
    // G.729 is payload 18; two 10-byte frames per packet make 20 ms, a step of 160.
    const auto ours = ALawToLinear(ThroughStream(18, Cut(coded, 10, 2), 160));
    const auto [snr, lag] = audiotest::BestSnr(ref, ours, 40);
    EXPECT_GE(snr, 15.0) << "lag " << lag;
}

TEST_F(CodecFixture, OpusIsCloseToFfmpeg)
{
    ASSERT_EQ(tooltest::RunTool(Ffmpeg("-f s16le -ar 8000 -ac 1 -i " + Path("speech.raw") +
                                       " -ar 48000 -c:a libopus -b:a 32k -frame_duration 20 -f ogg " +
                                       Path("a.ogg"))),
              0);
    const auto packets = OggPackets(tooltest::ReadBytes(Path("a.ogg")));
    // More than 50 packets of 20 ms is more than 1 s of audio.
    ASSERT_GT(packets.size(), 50u);
    // libopus for the reference too: ffmpeg's own Opus decoder runs a fraction of an 8-kHz
    // sample off it, which alone costs more than 20 dB.
    const auto ref = To8k(Reference("-c:a libopus -i " + Path("a.ogg"), "-ar 48000"), 48000);
    // Dynamic payload 111 is mapped to Opus at 48 kHz by the session record; a step of 960 is 20
    // ms at 48 kHz.
    const auto ours = ALawToLinear(
        ThroughStream(111, packets, 960, {{111, SessionRecord{111, 48000, "opus", ID_AUDIO_OPUS, "", 20}}}));
    // ffmpeg drops the encoder's pre-skip (312 samples at 48 kHz) that the stream keeps.
    const auto [snr, lag] = audiotest::BestSnr(ref, ours, 200);
    EXPECT_GE(snr, 30.0) << "lag " << lag;
}
