// Decode cost of RTP audio per call-second and codec: a generated capture of 160 calls
// (both sides of each, 5 s of speech-like audio) decoded without pacing through the
// streams, jitter buffers and audio pumps of 160 ports, beside tshark reading the same
// file with its RTP stream analysis (child CPU time of `tshark -r FILE -q -z rtp,streams`).
//   per_call_second: CPU seconds spent per second of one call (both sides).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <opus.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/CallAudioPump.h"
#include "capture/DualChannelPort.h"
#include "capture/PluginLog.h"
#include "capture/RTPStream.h"
#include "capture/tests/G729TestEncoder.h"
#include "capture/tests/RTPStreamSupport.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/ClassicPcap.h"

namespace {
constexpr int kCalls = 160;
constexpr double kSeconds = 5.0;

// frameBytes is the size each encoder's output is cut into per packet, step is the RTP time stamp
// increase per packet and packetMs is the packet spacing. Opus keeps frameBytes 0 because its
// packets come straight from the encoder.
struct CodecInfo
{
    const char* name;
    int payloadType, frameBytes, step, packetMs;
    const char* ffmpeg; // encoder arguments, or nullptr when encoded here
};
const CodecInfo kCodecs[] = {
    {"PCMA", 8, 160, 160, 20, "-f alaw"},
    {"PCMU", 0, 160, 160, 20, "-f mulaw"},
    {"GSM", 3, 33, 160, 20, "-c:a libgsm -f gsm"},
    {"G722", 9, 160, 160, 20, "-ar 16000 -c:a g722 -f g722"},
    {"G723", 4, 24, 240, 30, "-c:a g723_1 -b:a 6300 -f g723_1"},
    {"G729", 18, 20, 160, 20, nullptr},
    {"OPUS", 111, 0, 960, 20, nullptr},
};

// A fixed folder, created once and never removed, so coded files and captures stay between runs
// and are overwritten when rebuilt.
std::string Folder()
{
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / "zyr-bench-rtp";
        std::filesystem::create_directories(d);
        return d.string() + "/";
    }();
    return dir;
}

using Packets = std::vector<std::vector<uint8_t>>;

// Splits the data into packets of size bytes and drops a short tail: 1000 bytes cut at 33 give 30
// packets, with the last 10 bytes lost.
Packets Cut(const std::vector<uint8_t>& coded, size_t size)
{
    Packets out;
    for (size_t pos = 0; pos + size <= coded.size(); pos += size)
        out.emplace_back(coded.begin() + pos, coded.begin() + pos + size);
    return out;
}

// Encodes one 160-sample (20 ms) frame per packet at 24 kbit/s. A failed encode leaves an empty
// packet, so the packet count stays the same.
Packets EncodeOpus(const std::vector<int16_t>& pcm)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(24000));
    Packets out;
    for (size_t pos = 0; pos + 160 <= pcm.size(); pos += 160) {
        std::vector<uint8_t> packet(1500);
        const int n =
            opus_encode(encoder, pcm.data() + pos, 160, packet.data(), static_cast<int>(packet.size()));
        packet.resize(n > 0 ? n : 0);
        out.push_back(std::move(packet));
    }
    opus_encoder_destroy(encoder);
    return out;
}

Packets Encode(const CodecInfo& codec, const std::vector<int16_t>& pcm)
{
    if (codec.payloadType == 18)
        return Cut(g729test::Encode(pcm), 20);
    if (codec.payloadType == 111)
        return EncodeOpus(pcm);
    tooltest::WriteSamples(Folder() + "source.raw", pcm);
    const std::string out = Folder() + codec.name + ".coded";
    tooltest::RunTool(std::string("ffmpeg -v error -y -f s16le -ar 8000 -ac 1 -i ") + Folder() +
                      "source.raw " + codec.ffmpeg + " " + out);
    return Cut(tooltest::ReadBytes(out), codec.frameBytes);
}

// The RTP packets of both sides of one call (all calls carry the same audio) and the
// capture file of all 160 calls.
struct Capture
{
    std::array<Packets, 2> rtp;
    std::string pcap;
};

// try_emplace adds an empty Capture under the codec's name. fresh is true only the first time, so
// each codec is encoded and written once per process.
const Capture& Prepare(const CodecInfo& codec)
{
    static std::map<std::string, Capture> cache;
    auto [it, fresh] = cache.try_emplace(codec.name);
    Capture& c = it->second;
    if (!fresh)
        return c;
    // 5 s at 8000 Hz is 40 000 samples, encoded from a different test signal for each side.
    const size_t samples = static_cast<size_t>(kSeconds * 8000);
    const std::array<Packets, 2> payloads = {Encode(codec, tooltest::TestSignal(samples, 1)),
                                             Encode(codec, tooltest::TestSignal(samples, 2))};
    testpcap::Frames frames;
    // Only the packet indexes that both sides have are kept.
    const size_t count = std::min(payloads[0].size(), payloads[1].size());
    for (size_t i = 0; i < count; ++i) {
        // Packet i gets sequence number i, cut to 16 bits, and time stamp i × step: packet 3 of
        // G.723 is stamped 720.
        for (int side = 0; side < 2; ++side)
            c.rtp[side].push_back(rtptest::Packet(codec.payloadType, static_cast<uint16_t>(i),
                                                  static_cast<uint32_t>(i * codec.step), payloads[side][i]));
        for (int call = 0; call < kCalls; ++call) {
            for (int side = 0; side < 2; ++side) {
                // Call c's phone is 10.1.c/250.1+c%250, so call 159 is 10.1.0.160. It uses port
                // 20000 + 2c at both ends, 20318 for call 159, and side 0 travels from phone to
                // gateway.
                const uint8_t phone[4] = {10, 1, uint8_t(call / 250), uint8_t(1 + call % 250)};
                const uint8_t gateway[4] = {10, 2, 0, 1};
                const auto& rtp = c.rtp[side].back();
                const uint16_t port = static_cast<uint16_t>(20000 + 2 * call);
                auto frame = side == 0 ? testpcap::UdpFrame(phone, gateway, port, port, 0, rtp.size())
                                       : testpcap::UdpFrame(gateway, phone, port, port, 0, rtp.size());
                // The RTP packet fills the last bytes of the frame.
                std::copy(rtp.begin(), rtp.end(), frame.end() - static_cast<long>(rtp.size()));
                // Frame time is in microseconds: every call's packet i carries i × packetMs ms, so
                // all 320 frames of one index share a time stamp.
                frames.emplace_back(uint64_t(i) * codec.packetMs * 1000, std::move(frame));
            }
        }
    }
    c.pcap = Folder() + codec.name + ".pcap";
    testpcap::Write(c.pcap, frames);
    return c;
}

// Call-seconds of the whole capture: 160 calls × 250 packets × 20 ms = 8000 for PCMA's 5 s.
double CallSeconds(const Capture& c, const CodecInfo& codec)
{
    return kCalls * static_cast<double>(c.rtp[0].size()) * codec.packetMs / 1000.0;
}

// Ports and streams are built afresh in each iteration, so their setup is part of the timed
// decode.
void DecodeCalls(const Capture& capture)
{
    std::vector<CDualChannelPort> ports(kCalls);
    std::vector<RTPStreamMap> calls(kCalls);
    for (int call = 0; call < kCalls; ++call) {
        ports[call].SetAudioMonitor(1);
        for (int side = 0; side < 2; ++side) {
            auto stream = std::make_shared<RTPStream>(&ports[call], DTMFSettings{}, 0);
            stream->SetLocal(side == 0);
            // Payload type 111 is declared as Opus at 48000 Hz on every stream, so the Opus
            // capture's packets of that type are decoded as Opus.
            stream->Media().payloads[111] = SessionRecord{111, 48000, "opus", ID_AUDIO_OPUS, "", 20};
            calls[call][side == 0 ? "local" : "remote"] = std::move(stream);
        }
    }
    std::vector<char> drain(CDualChannelPort::kBufferBytes);
    // Packet i of every call and side is fed before packet i + 1, without pacing.
    for (size_t i = 0; i < capture.rtp[0].size(); ++i) {
        for (int call = 0; call < kCalls; ++call) {
            for (auto& [name, stream] : calls[call]) {
                const auto& packet = capture.rtp[stream->IsLocal() ? 0 : 1][i];
                stream->Decode_RTP(packet.data(), packet.size());
                // Only once a stream holds at least 16000 ahead does the call's pump move 8000
                // into the port, which is then read out into drain.
                if (stream->BufferedAhead() < 16000)
                    continue;
                CallAudioPump(calls[call], 8000, ports[call]);
                ports[call].ReadAudio(8000, drain.data(), drain.data(), nullptr); // the host drains
            }
        }
    }
    for (int call = 0; call < kCalls; ++call)
        CallAudioPump(calls[call], 0, ports[call]);
}

void BM_Decode(benchmark::State& state, const CodecInfo* codec)
{
    PluginLog().SetEnabled(false); // the log's file writes are not the decoder's cost
    const Capture& capture = Prepare(*codec);
    for (auto _ : state)
        DecodeCalls(capture);
    // With both flags the counter is divided by the time per iteration and then inverted, so it
    // reads time spent per call-second.
    state.counters["per_call_second"] =
        benchmark::Counter(CallSeconds(capture, *codec),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// User plus system CPU time of the finished, waited-for child processes so far. The difference
// around one run gives that run's cost.
double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Tshark(benchmark::State& state, const CodecInfo* codec)
{
    if (!tooltest::HaveTool("tshark"))
        return state.SkipWithError("tshark is not installed");
    const Capture& capture = Prepare(*codec);
    for (auto _ : state) {
        const double before = ChildCpuSeconds();
        // The capture holds only bare UDP frames, so tshark's RTP heuristic is switched on to read
        // them as RTP.
        tooltest::RunTool("tshark -r " + capture.pcap +
                          " -q -o rtp.heuristic_rtp:TRUE -z rtp,streams >/dev/null");
        // With UseManualTime, this child CPU time, not wall time, is the iteration's time.
        state.SetIterationTime(ChildCpuSeconds() - before);
    }
    state.counters["per_call_second"] =
        benchmark::Counter(CallSeconds(capture, *codec),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Registers a decode benchmark and a tshark benchmark for each codec at static initialisation.
// Each gets a pointer into kCodecs, which lives for the whole program.
[[maybe_unused]] const bool registered = [] {
    for (const auto& codec : kCodecs) {
        benchmark::RegisterBenchmark((std::string("Decode160Calls/") + codec.name).c_str(), BM_Decode, &codec)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark((std::string("Tshark160Calls/") + codec.name).c_str(), BM_Tshark, &codec)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    }
    return true;
}();
} // namespace
