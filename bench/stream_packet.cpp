// The cost of one RTP packet on a warm call's stream path: both sides' packets decoded by
// their streams into the jitter buffers, pumped into the port as the terminal manager does
// (a second at a time once two seconds wait) and drained by the host as a recorder does,
// with the plug-in's log on. Each iteration is one packet of each side.
//   packets_per_cpu_second: packets of both sides per second of process CPU time.
//   allocations_per_packet: heap allocations of the whole process (its libraries' too)
//                           inside the timed loop, per packet. A warm G.711 stream
//                           allocates nothing: the benchmark fails when it does.
//   vs_library:             the loop's CPU over that of the codec's own decode (and, for
//                           codecs not at 8000 Hz, the quality-10 resampler) on the same
//                           packets, one decoder per side, measured in the same run.
// MixedRead: the host's read of a second of both sides with their mix, as a recorder reads
// while it records (samples_per_cpu_second per side).
#include <benchmark/benchmark.h>

#include <opus.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/CallAudioPump.h"
#include "capture/DualChannelPort.h"
#include "capture/G711.h"
#include "capture/RTPStream.h"
#include "capture/Resampler.h"
#include "capture/tests/RTPStreamSupport.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
} // namespace

// Every heap allocation of the process, the libraries' too, is counted: the C allocator's
// entry points are taken over and handed to the C library's own.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void free(void* p) noexcept
{
    __libc_free(p);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) noexcept
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
}

namespace {
constexpr int kPacketSamples = 160;
constexpr int kWarmPackets = 1000; // 20 s: the ring, the port and the log are warm

// 50 packets (one second) of a tone in the codec, cycled.
std::vector<std::vector<uint8_t>> Payloads(int payloadType, int frequency)
{
    std::vector<int16_t> pcm(8000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * frequency * i / 8000.0));
    std::vector<std::vector<uint8_t>> out;
    if (payloadType == 111) {
        int error = 0;
        OpusEncoder* encoder = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
        for (size_t pos = 0; pos < pcm.size(); pos += kPacketSamples) {
            std::vector<uint8_t> packet(1500);
            const int n = opus_encode(encoder, pcm.data() + pos, kPacketSamples, packet.data(), 1500);
            packet.resize(n > 0 ? n : 0);
            out.push_back(std::move(packet));
        }
        opus_encoder_destroy(encoder);
        return out;
    }
    std::mt19937 rng(static_cast<unsigned>(frequency));
    for (size_t pos = 0; pos < pcm.size(); pos += kPacketSamples) {
        std::vector<uint8_t> packet(kPacketSamples);
        if (payloadType == 9) { // G.722: any bytes are a valid stream; the cost is the same
            for (uint8_t& b : packet)
                b = static_cast<uint8_t>(rng());
            out.push_back(std::move(packet));
            continue;
        }
        for (int i = 0; i < kPacketSamples; ++i)
            packet[i] = payloadType == 8 ? LinearToALaw(pcm[pos + i]) : LinearToMuLaw(pcm[pos + i]);
        out.push_back(std::move(packet));
    }
    return out;
}

// One side of the call: its stream and its packets, made once, whose sequence number and
// time stamp are written in place for each packet.
struct Side
{
    std::shared_ptr<RTPStream> stream;
    std::vector<std::vector<uint8_t>> packets;
    uint32_t next = 0;

    void Feed()
    {
        std::vector<uint8_t>& p = packets[next % packets.size()];
        const uint32_t timestamp = next * kPacketSamples;
        p[2] = static_cast<uint8_t>(next >> 8);
        p[3] = static_cast<uint8_t>(next);
        for (int i = 0; i < 4; ++i)
            p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        stream->Decode_RTP(p.data(), p.size());
        ++next;
    }
};

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int DecoderId(int payloadType)
{
    switch (payloadType) {
    case 0:
        return ID_AUDIO_PCMU;
    case 8:
        return ID_AUDIO_PCMA;
    case 9:
        return ID_AUDIO_G722;
    default:
        return ID_AUDIO_OPUS;
    }
}

// CPU seconds of the codec's own work on `packets` packets of each side, cycled as the
// stream loop feeds them: the decoder of each side and, where its rate is not 8000 Hz, a
// quality-10 resampler to 8000 Hz.
double LibraryCpuSeconds(int payloadType, const Side (&sides)[2], size_t packets)
{
    struct Codec
    {
        std::unique_ptr<AudioDecoder> decoder;
        Resampler resampler;
    } codecs[2];
    for (Codec& codec : codecs)
        codec.decoder = CreateAudioDecoder(DecoderId(payloadType), DecoderOptions{});
    if (!codecs[0].decoder || !codecs[1].decoder)
        return 0;
    std::vector<int16_t> decoded(kMaxDecodedSamples), resampled(kMaxDecodedSamples);
    const double start = ProcessCpuSeconds();
    for (size_t i = 0; i < packets; ++i)
        for (int s = 0; s < 2; ++s) {
            const auto& packet = sides[s].packets[i % sides[s].packets.size()];
            Codec& codec = codecs[s];
            const size_t n = codec.decoder->Decode(std::span(packet).subspan(12), decoded);
            const int rate = codec.decoder->SampleRate();
            if (rate != 8000)
                benchmark::DoNotOptimize(ResampleAudio(std::span<const int16_t>(decoded.data(), n), 8000,
                                                       codec.resampler, rate, resampled));
            benchmark::DoNotOptimize(decoded.data());
        }
    return ProcessCpuSeconds() - start;
}

void BM_WarmStream(benchmark::State& state, int payloadType)
{
    rtptest::ScopedPluginLog logFolder;
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    RTPStreamMap streams;
    Side sides[2];
    for (int s = 0; s < 2; ++s) {
        sides[s].stream = std::make_shared<RTPStream>(&port, DTMFSettings{}, 0);
        sides[s].stream->SetLocal(s == 0);
        sides[s].stream->Media().payloads[111] = SessionRecord{111, 48000, "opus", ID_AUDIO_OPUS, "", 20};
        for (const auto& payload : Payloads(payloadType, s == 0 ? 440 : 1000))
            sides[s].packets.push_back(rtptest::Packet(payloadType, 0, 0, payload));
        streams[s == 0 ? "local" : "remote"] = sides[s].stream;
    }
    std::vector<char> first(CDualChannelPort::kBufferBytes), second(CDualChannelPort::kBufferBytes);
    auto onePacketEach = [&] {
        for (Side& side : sides) {
            side.Feed();
            if (side.stream->BufferedAhead() < 16000)
                continue;
            CallAudioPump(streams, 8000, port);
            port.ReadAudio(8000, first.data(), second.data(), nullptr);
        }
    };
    for (int i = 0; i < kWarmPackets; ++i)
        onePacketEach();
    const uint64_t before = g_allocations.load();
    const double start = ProcessCpuSeconds();
    for (auto _ : state)
        onePacketEach();
    const double cpu = ProcessCpuSeconds() - start;
    const double allocations = double(g_allocations.load() - before);
    if (const double library = LibraryCpuSeconds(payloadType, sides, state.iterations()); library > 0)
        state.counters["vs_library"] = cpu / library;
    const double packets = 2.0 * double(state.iterations());
    state.counters["packets_per_cpu_second"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    state.counters["allocations_per_packet"] = allocations / packets;
    if ((payloadType == 8 || payloadType == 0) && allocations > 0)
        state.SkipWithError(
            ("a warm G.711 stream allocated " + std::to_string(allocations) + " times").c_str());
}

void BM_MixedRead(benchmark::State& state)
{
    CDualChannelPort port;
    port.SetAudioMonitor(1);
    std::vector<uint8_t> local(8000), remote(8000);
    for (size_t i = 0; i < local.size(); ++i) {
        local[i] = LinearToALaw(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0)));
        remote[i] = LinearToALaw(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    }
    std::vector<char> first(8000), second(8000), mixed(8000);
    for (auto _ : state) {
        port.WriteAudio(local.data(), remote.data(), 8000);
        port.ReadAudio(8000, first.data(), second.data(), mixed.data());
    }
    state.counters["samples_per_cpu_second"] =
        benchmark::Counter(8000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("MixedRead", BM_MixedRead)->MeasureProcessCPUTime();
    const std::pair<const char*, int> codecs[] = {{"PCMA", 8}, {"PCMU", 0}, {"G722", 9}, {"OPUS", 111}};
    for (const auto& [name, type] : codecs)
        benchmark::RegisterBenchmark((std::string("WarmStream/") + name).c_str(), BM_WarmStream, type)
            ->MeasureProcessCPUTime();
    return true;
}();
} // namespace
