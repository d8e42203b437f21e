/*
 * Exercises RTPStream, which decodes RTP payloads by payload type into buffered 8 kHz samples and
 * acts on DTMF keys, and CallAudioPump, which drains local and remote streams into the two
 * channels of a CDualChannelPort. The fixture builds streams on one port and keys them by name in
 * an RTPStreamMap. A scoped plug-in log keeps log files in a temporary tree. LogLines counts log
 * text so tests can check that a warning appears exactly once. Other tests pin the µ-law table
 * against ffmpeg, G.722 mode handling, the saturating mix and the pause/resume of the call state.
 */
#include "capture/RTPStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "capture/CallAudioPump.h"
#include "capture/DualChannelPort.h"
#include "capture/G711.h"
#include "capture/G711Decoder.h"
#include "capture/G722Decoder.h"
#include "capture/tests/RTPStreamSupport.h"
#include "capture/tests/support/KeyLines.h"
#include "common/QVLogger.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

using rtptest::Event;
using rtptest::LogLines;
using rtptest::Packet;

namespace {
// (i * 7 + seed) & 0xFF gives each packet a distinct byte pattern, so a shifted or reordered
// packet shows up in the comparison.
std::vector<uint8_t> ALawRamp(size_t n, int seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 7 + seed) & 0xFF);
    return v;
}

std::vector<int16_t> ReadAll(RTPStream& s, size_t n)
{
    std::vector<int16_t> out(n);
    s.Read(out);
    return out;
}

// Two sines at the given amplitude each, sampled at 8000 Hz, so the peak is up to twice the
// amplitude. For example, 8000 gives 16000, within int16.
std::vector<int16_t> StreamTone(double f1, double f2, size_t n, double amplitude = 8000)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const double w = 2 * std::numbers::pi * static_cast<double>(i) / 8000;
        v[i] = static_cast<int16_t>(amplitude * (std::sin(w * f1) + std::sin(w * f2)));
    }
    return v;
}

std::vector<uint8_t> ToALaw(const std::vector<int16_t>& s, size_t from, size_t n)
{
    std::vector<uint8_t> out(n);
    LinearToALaw(s.data() + from, out.data(), static_cast<int>(n));
    return out;
}

class StreamFixture : public ::testing::Test
{
protected:
    // Streams are stored under their name, so a second Make for the same side replaces the first
    // in the map and releases it. A reference returned earlier must not be used after that.
    RTPStream& Make(bool local, DTMFSettings settings = {})
    {
        auto s = std::make_shared<RTPStream>(&port, settings, 0);
        s->SetName(local ? "call@10.0.0.5&5004&out" : "call@10.0.0.5&5004&in");
        s->SetLocal(local);
        streams[s->Name()] = s;
        return *s;
    }
    // Declared first, so it is built before and destroyed after the port and streams, and logging
    // stays redirected for their whole life.
    rtptest::ScopedPluginLog logFolder;
    CDualChannelPort port;
    RTPStreamMap streams;
};
} // namespace

TEST_F(StreamFixture, PcmaIsByteIdenticalOnTheRightSide)
{
    port.SetAudioMonitor(1);
    RTPStream& local = Make(true);
    RTPStream& remote = Make(false);
    std::vector<uint8_t> sent;
    for (uint16_t k = 0; k < 100; ++k) {
        const auto payload = ALawRamp(160, k);
        sent.insert(sent.end(), payload.begin(), payload.end());
        // 172 = 12-byte header + 160 payload bytes. The remote side sends payload type 0 (µ-law)
        // with 0xFF throughout.
        ASSERT_TRUE(local.Decode_RTP(Packet(8, k, 160u * k, payload).data(), 172));
        ASSERT_TRUE(remote.Decode_RTP(Packet(0, k, 160u * k, std::vector<uint8_t>(160, 0xFF)).data(), 172));
    }
    CallAudioPump(streams, 0, port);
    std::vector<char> first(16000), second(16000);
    // 100 packets × 160 samples = 16000 samples per channel. The pump's zero argument adds nothing
    // beyond what was buffered.
    ASSERT_EQ(port.ReadAudio(16000, first.data(), second.data(), nullptr), 16000);
    // A-law bytes that decode to the same level (0x55 / 0xD5 around zero) may differ.
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(ALawToLinear(static_cast<uint8_t>(first[i])), ALawToLinear(sent[i])) << i;
    // A-law has no exact zero level; the µ-law silence re-encodes to the code nearest zero, which
    // decodes to 8.
    for (char b : second)
        ASSERT_EQ(ALawToLinear(static_cast<uint8_t>(b)), 8); // µ-law 0xFF is 0
}

TEST_F(StreamFixture, MuLawTableIsScaled)
{
    EXPECT_EQ(CaptureG711::MuLawToLinear(0x7F), 0);
    EXPECT_EQ(CaptureG711::MuLawToLinear(0xFF), 0);
    // The table's fixed rows, exactly; the positive half mirrors them.
    const std::pair<uint8_t, int> rows[] = {{0x00, -32256}, {0x0F, -16833}, {0x10, -16062}, {0x1F, -8350},
                                            {0x20, -7964},  {0x2F, -4108},  {0x30, -3916},  {0x3F, -1988},
                                            {0x40, -1891},  {0x4F, -927},   {0x50, -879},   {0x5F, -397},
                                            {0x60, -373},   {0x6F, -132},   {0x70, -120},   {0x7E, -8}};
    for (auto [code, value] : rows) {
        EXPECT_EQ(CaptureG711::MuLawToLinear(code), value) << std::hex << int(code);
        // Setting the top bit gives the same magnitude with the opposite sign.
        EXPECT_EQ(CaptureG711::MuLawToLinear(code | 0x80), -value) << std::hex << int(code);
    }
    // The lower half of segment 1 keeps its G.711 levels.
    const int lowerHalf[] = {-244, -228, -212, -196, -180, -164, -148};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(CaptureG711::MuLawToLinear(0x68 + i), lowerHalf[i]) << std::hex << 0x68 + i;
}

// ffmpeg's G.711 decoder as the peer: codes 0x68 ... 0x7F (and their mirrors) are G.711's
// own levels; every other code is G.711's level scaled toward the A-law full scale by at
// most one part in 240.
TEST_F(StreamFixture, MuLawTableAgainstFfmpeg)
{
    if (!tooltest::HaveTool("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    TempTree tree;
    const std::string in = (tree / "codes.ul").string(), out = (tree / "codes.raw").string();
    // Every code once, in order, so sample c of ffmpeg's output is the decoding of code c.
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c)
        codes[c] = static_cast<uint8_t>(c);
    tooltest::WriteBytes(in, codes.data(), codes.size());
    ASSERT_EQ(tooltest::RunTool("ffmpeg -v error -y -f mulaw -ar 8000 -ac 1 -i " + in + " -f s16le " + out),
              0);
    const auto g711 = tooltest::ReadSamples(out);
    ASSERT_EQ(g711.size(), 256u);
    for (int c = 0; c < 256; ++c) {
        const int ours = CaptureG711::MuLawToLinear(static_cast<uint8_t>(c));
        // Codes 0x68 and up (by magnitude bits) must match exactly. The rest may only grow. For
        // example, code 0x00 reads -32256 here against ffmpeg's -32124, a ratio of about 1.0041,
        // within the 1.0042 bound.
        if ((c & 0x7F) >= 0x68) {
            EXPECT_EQ(ours, g711[c]) << std::hex << c;
        } else {
            EXPECT_GE(std::abs(ours), std::abs(g711[c])) << std::hex << c;
            EXPECT_LE(std::abs(ours), std::abs(g711[c]) * 1.0042) << std::hex << c;
        }
    }
}

TEST_F(StreamFixture, MalformedAndUnknownPacketsAreDroppedQuietly)
{
    LogLines log;
    RTPStream& s = Make(true);
    const uint8_t shortPacket[5] = {0x80, 8, 0, 1, 0};
    // The length refusal is logged once; the null input adds no second copy of that line.
    EXPECT_FALSE(s.Decode_RTP(shortPacket, sizeof shortPacket));
    EXPECT_FALSE(s.Decode_RTP(nullptr, 100));
    EXPECT_EQ(log.Count("Decode_RTP: ### ERROR ### RTPPacket::RTPPacket: invalid packet length"), 1u);
    for (uint16_t k = 0; k < 3; ++k)
        EXPECT_TRUE(s.Decode_RTP(Packet(101, k, 160u * k, ALawRamp(160, 0)).data(), 172));
    EXPECT_EQ(log.Count("Unknown codec type in RTP packet. ID: 101."), 1u);
    EXPECT_EQ(s.BufferedAhead(), 0u);
}

TEST(G722Adapter, ModesOutsideOneToThreeBecomeOne)
{
    const std::pair<int, int> modes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {-1, 1}};
    for (auto [given, used] : modes)
        EXPECT_EQ(G722Decoder(given).Mode(), used) << given;
    G722Decoder d(1);
    std::vector<int16_t> out(kMaxDecodedSamples);
    // 320 bytes decode to 640 samples, two per byte.
    EXPECT_EQ(d.Decode(std::vector<uint8_t>(320, 0x5A), out), 640u);
}

TEST_F(StreamFixture, OddPcmaLengthDecodesWhatCame)
{
    RTPStream& s = Make(true);
    ASSERT_TRUE(s.Decode_RTP(Packet(8, 1, 0, ALawRamp(240, 3)).data(), 252));
    // A 240-byte A-law payload buffers 240 samples; nothing is rounded to a 160-sample frame.
    EXPECT_EQ(s.BufferedAhead(), 240u);
}

TEST_F(StreamFixture, EventsAndComfortNoiseNeverResetTheAudioDecoder)
{
    LogLines log;
    RTPStream& s = Make(true, DTMFSettings{3, '*', '#', 1, 0});
    for (uint16_t k = 0; k < 6; ++k) {
        // 20 bytes of G.729 decode to 160 samples per packet, so six packets buffer 960. The
        // comfort-noise (13) and event (101) packets between them add no samples and log no second
        // codec line.
        s.Decode_RTP(Packet(18, 2 * k, 160u * k, std::vector<uint8_t>(20, 0x5A)).data(), 32);
        s.Decode_RTP(Packet(13, 2 * k + 1, 160u * k + 80, {40}).data(), 13);
        s.Decode_RTP(Packet(101, 2 * k + 1, 160u * k + 80, Event(1, false, 80)).data(), 16);
    }
    EXPECT_EQ(log.Count("Codec = ID_AUDIO_G729"), 1u);
    EXPECT_EQ(s.CodecId(), ID_AUDIO_G729);
    EXPECT_EQ(s.BufferedAhead(), 960u);
}

TEST_F(StreamFixture, G729PayloadIsCutToWholeFramesWithOneWarning)
{
    LogLines log;
    RTPStream& s = Make(true);
    for (uint16_t k = 0; k < 3; ++k)
        ASSERT_TRUE(s.Decode_RTP(Packet(18, k, 160u * k, std::vector<uint8_t>(22, 0x33)).data(), 34));
    ASSERT_TRUE(s.Decode_RTP(Packet(18, 3, 480, std::vector<uint8_t>(25, 0x33)).data(), 37));
    EXPECT_EQ(s.BufferedAhead(), 480u + 160u);
    EXPECT_EQ(log.Count("G.729 packet size not a multiple of 10.  Truncating..."), 1u);
}

TEST_F(StreamFixture, RepeatedEndPacketsPauseAndRestartOnce)
{
    port.SetCallState(CALL_OUTGOING);
    DTMFSettings settings{3, '*', '#', 1, 0};
    RTPStream& s = Make(true, settings);
    uint16_t seq = 0;
    auto send = [&](int event, uint32_t ts, bool end) {
        s.Decode_RTP(Packet(101, seq++, ts, Event(event, end, 800)).data(), 16);
    };
    // Registering 101 as telephone-event is what makes these packets events; without it they are
    // dropped as unknown.
    s.Media().payloads[101] = SessionRecord{101, 8000, "telephone-event", ID_AUDIO_TE, "", 20};
    // Three end packets with one timestamp count as one press of '*' (event 10), which pauses the
    // call once.
    for (int i = 0; i < 3; ++i)
        send(10, 1000, true); // '*', three end packets
    EXPECT_EQ(port.GetCallState(), CALL_PAUSED);
    for (int i = 0; i < 3; ++i)
        send(11, 5000, true); // '#'
    EXPECT_EQ(port.GetCallState(), CALL_OUTGOING);
    // Timestamp 1000 was already acted on, so the repeat changes nothing.
    send(10, 1000, true); // a late repeat of the earlier '*' event acts no more
    EXPECT_EQ(port.GetCallState(), CALL_OUTGOING);
    send(10, 9000, false); // a new '*' acts only with its end packet
    EXPECT_EQ(port.GetCallState(), CALL_OUTGOING);
    send(10, 9000, true);
    EXPECT_EQ(port.GetCallState(), CALL_PAUSED);
}

TEST_F(StreamFixture, ComfortNoiseIsNoEvent)
{
    port.SetCallState(CALL_OUTGOING);
    RTPStream& s = Make(true, DTMFSettings{3, '*', '#', 1, 0});
    // Payload type 13 is read as comfort noise even though its bytes match an event's.
    s.Decode_RTP(Packet(13, 0, 0, Event(10, true, 800)).data(), 16); // bytes of a '*' end packet
    EXPECT_EQ(port.GetCallState(), CALL_OUTGOING);
}

TEST_F(StreamFixture, RemoteStreamOrNoProcessingIgnoresEvents)
{
    port.SetCallState(CALL_INCOMING);
    RTPStream& remote = Make(false, DTMFSettings{3, '*', '#', 1, 0});
    remote.Media().payloads[101] = SessionRecord{101, 8000, "telephone-event", ID_AUDIO_TE, "", 20};
    // Only a local stream acts on key events, so the call state stays CALL_INCOMING.
    remote.Decode_RTP(Packet(101, 0, 0, Event(10, true, 800)).data(), 16);
    EXPECT_EQ(port.GetCallState(), CALL_INCOMING);
}

TEST_F(StreamFixture, ResumeRestoresOnlyTheStateItsOwnStreamSaved)
{
    port.SetCallState(CALL_OUTGOING_EXTERNAL);
    RTPStream& a = Make(true);
    RTPStream& b = Make(false);
    // a saves CALL_OUTGOING_EXTERNAL when it pauses. b pauses next and saves CALL_PAUSED, so b's
    // resume restores CALL_PAUSED and only a's resume brings the original state back.
    a.Pause();
    b.Pause();
    b.Resume();
    EXPECT_EQ(port.GetCallState(), CALL_PAUSED);
    a.Resume();
    EXPECT_EQ(port.GetCallState(), CALL_OUTGOING_EXTERNAL);
}

TEST_F(StreamFixture, PauseTimeoutResumesByItself)
{
    // A static variable lets the captureless lambda read the test's clock.
    static std::time_t now = 1000;
    RTPStream::SetClock([] { return now; });
    port.SetCallState(CALL_INCOMING);
    auto s = std::make_shared<RTPStream>(&port, DTMFSettings{}, 30);
    s->Pause();
    // At exactly the 30 s timeout the stream is still paused. One second later IsPaused resumes it
    // and restores the saved state.
    now += 30;
    EXPECT_TRUE(s->IsPaused());
    now += 1;
    EXPECT_FALSE(s->IsPaused());
    EXPECT_EQ(port.GetCallState(), CALL_INCOMING);
    // The EXPECT checks do not return early, so the real clock is always reinstated.
    RTPStream::SetClock(nullptr);
}

TEST_F(StreamFixture, RemovedInBandKeyIsSilentFromItsStart)
{
    // In-band detection (method 2) with removal. 4000 samples of 440 Hz, a 960-sample (120 ms) key
    // and 4000 more make 8960 samples, exactly 56 packets of 160.
    RTPStream& s = Make(true, DTMFSettings{1, 0, 0, 2, 0});
    // 0.5 s of 440 Hz, 120 ms of key 5 (770 + 1336 Hz), 0.5 s of 440 Hz.
    auto audio = StreamTone(440, 440, 4000, 4000);
    const auto key = StreamTone(770, 1336, 960, 6000);
    audio.insert(audio.end(), key.begin(), key.end());
    const auto tail = StreamTone(440, 440, 4000, 4000);
    audio.insert(audio.end(), tail.begin(), tail.end());
    for (uint16_t k = 0; k * 160 < audio.size(); ++k)
        s.Decode_RTP(Packet(8, k, 160u * k, ToALaw(audio, 160u * k, 160)).data(), 172);
    const auto out = ReadAll(s, audio.size());
    auto energy = [&](size_t from, size_t to) {
        double e = 0;
        for (size_t i = from; i < to; ++i)
            e += double(out[i]) * out[i];
        return e;
    };
    // The key's first samples are silenced too, not just what follows detection. The surrounding
    // 440 Hz has a mean square of about 32e6, so 3000 samples give roughly 9.6e10, far above 1e9.
    EXPECT_EQ(energy(4000, 4960), 0.0);       // the whole key
    EXPECT_GT(energy(0, 3000), 1e9);          // speech before it stays
    EXPECT_GT(energy(6000, out.size()), 1e9); // and after it
}

TEST_F(StreamFixture, RemovedEventKeyIsSilentOverItsDuration)
{
    RTPStream& s = Make(true, DTMFSettings{1, 0, 0, 1, 0});
    s.Media().payloads[101] = SessionRecord{101, 8000, "telephone-event", ID_AUDIO_TE, "", 20};
    const auto audio = StreamTone(440, 440, 8000, 4000);
    uint16_t seq = 0;
    for (uint32_t k = 0; k < 50; ++k) {
        s.Decode_RTP(Packet(8, seq++, 160 * k, ToALaw(audio, 160 * k, 160)).data(), 172);
        // The event starts at timestamp 3200, packet 20's first sample. Its duration grows by 160
        // to 800 at packet 24, the end packet, so samples 3200 to 3999 (100 ms) must be zero.
        if (k >= 20 && k < 25)
            s.Decode_RTP(Packet(101, seq++, 3200, Event(5, k == 24, uint16_t(160 * (k - 19)))).data(), 16);
    }
    const auto out = ReadAll(s, 8000);
    for (size_t i = 3200; i < 4000; ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_NE(out[3199], 0);
    EXPECT_NE(out[4001], 0);
}

TEST(CallAudioPumpMix, SaturatingTable)
{
    struct Case
    {
        int16_t existing, sample;
        int gain;
        int16_t result;
    } cases[] = {
        {0, 1000, 256, 1000},   {1000, 1000, 256, 1985},    {0, -1, 128, -1},
        {0, 1000, 128, 500},    {30000, 30000, 256, 32767}, {-30000, -30000, 256, -32768},
        {0, 20000, 500, 32767}, {0, -20000, 500, -32768},   {1000, -1000, 256, 16},
    };
    // Gain 256 is unity. Mixing subtracts the product of the two values shifted right by 16: 1000
    // + 1000 - (1000000 >> 16) = 2000 - 15 = 1985. With -1000 the shift floors -1000000 >> 16 to
    // -16, giving 16. 30000 + 30000 - 13732 = 46268 saturates to 32767, and 0 with -1 at gain 128
    // floors to -1.
    for (const auto& c : cases)
        EXPECT_EQ(MixSample(c.existing, c.sample, c.gain), c.result)
            << c.existing << " " << c.sample << " " << c.gain;
}

TEST_F(StreamFixture, PumpWithNothingBufferedWritesNothing)
{
    port.SetAudioMonitor(1);
    Make(true);
    Make(false);
    CallAudioPump(streams, 0, port);
    // A zero-length ReadAudio returns how many samples are queued. With nothing buffered the pump
    // writes none when asked for 0, but 8000 when asked for 8000.
    EXPECT_EQ(port.ReadAudio(0, nullptr, nullptr, nullptr), 0);
    CallAudioPump(streams, 8000, port);
    EXPECT_EQ(port.ReadAudio(0, nullptr, nullptr, nullptr), 8000);
}

TEST_F(StreamFixture, PumpMixesTwoLocalStreamsWithTheSideGain)
{
    port.SetAudioMonitor(1);
    port.SetGain(0, 128);
    RTPStream& a = Make(true);
    // Stored under its own key so it does not replace the fixture's local stream; both feed the
    // first channel.
    auto b = std::make_shared<RTPStream>(&port, DTMFSettings{}, 0);
    b->SetLocal(true);
    streams["b"] = b;
    const uint8_t code = LinearToALaw(4000);
    a.Decode_RTP(Packet(8, 0, 0, std::vector<uint8_t>(160, code)).data(), 172);
    b->Decode_RTP(Packet(8, 0, 0, std::vector<uint8_t>(160, code)).data(), 172);
    CallAudioPump(streams, 0, port);
    std::vector<char> first(160), second(160);
    ASSERT_EQ(port.ReadAudio(160, first.data(), second.data(), nullptr), 160);
    const int half = ALawToLinear(code) / 2;
    EXPECT_EQ(static_cast<uint8_t>(first[0]),
              LinearToALaw(static_cast<int16_t>(half + half - (half * half >> 16))));
    EXPECT_EQ(ALawToLinear(static_cast<uint8_t>(second[0])), 8);
}

// The keys a user presses (PINs, card numbers) reach the plug-in's log file as 'x' only, as the
// phone's own key presses do, whether the phone sends them as tones or as RFC 2833 events and
// whatever ProcessDTMF asks done with them. The lines stay: the log still tells when each key
// went down.
TEST_F(StreamFixture, KeysReachTheLogFileAsXOnly)
{
    const struct
    {
        char key;
        int event;
        double row, column;
    } keys[] = {{'5', 5, 770, 1336}, {'0', 0, 941, 1336}, {'#', 11, 941, 1477}, {'*', 10, 941, 1209}};
    // Six runs, each with a fresh log file and a new local stream that replaces the last one in
    // the map.
    for (int process : {1, 2, 3}) {
        for (int method : {1, 2}) {
            SCOPED_TRACE(FormatText("ProcessDTMF %d, DTMFMethod %d", process, method));
            std::filesystem::remove(PluginLog().GetPath());
            port.SetCallState(CALL_OUTGOING);
            RTPStream& s = Make(true, DTMFSettings{process, 0, 0, method, 0});
            s.Media().payloads[101] = SessionRecord{101, 8000, "telephone-event", ID_AUDIO_TE, "", 20};
            // 200 ms of silence, then each key for 120 ms and 100 ms of silence after it.
            std::vector<int16_t> audio(1600, 0);
            for (const auto& k : keys) {
                const auto tone = StreamTone(k.row, k.column, 960, 6000);
                audio.insert(audio.end(), tone.begin(), tone.end());
                audio.insert(audio.end(), 800, 0);
            }
            uint16_t seq = 0;
            for (uint32_t n = 0; 160 * (n + 1) <= audio.size(); ++n)
                s.Decode_RTP(Packet(8, seq++, 160 * n, ToALaw(audio, 160 * n, 160)).data(), 172);
            uint32_t stamp = 160 * seq;
            for (const auto& k : keys) {
                // Packets 6 to 8 carry the end flag, with durations 960 to 1280. Each key's stamp
                // is 2000 past the previous one, so each is a new event.
                for (int p = 1; p <= 8; ++p) // three end packets, as senders repeat them
                    s.Decode_RTP(Packet(101, seq++, stamp, Event(k.event, p > 5, uint16_t(160 * p))).data(),
                                 16);
                stamp += 2000;
            }
            const std::string log = TempTree::ReadAll(PluginLog().GetPath());
            const auto lines = keylines::Read(log);
            for (const auto& [line, shown] : lines)
                EXPECT_EQ(shown, 'x') << line << "\n" << log;
            auto count = [&lines](const std::string& kind) { return keylines::Count(lines, kind); };
            // Both methods report four presses, but KeyDown lines and at least 16 analysis lines
            // appear only with in-band detection.
            EXPECT_EQ(count("DTMF Key down '"), 4) << log;
            EXPECT_EQ(count("KeyDown("), method == 2 ? 4 : 0) << log;
            EXPECT_EQ(count("key pressed : '"), 4) << log;
            if (method == 2) {
                EXPECT_GE(count(" key("), 4 * 4) << log; // four analyses at least before a key goes down
            }
        }
    }
}
