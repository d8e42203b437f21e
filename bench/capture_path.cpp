// The capture plug-in's whole path at 20, 80 and 160 phones in G.711 A-law calls: the
// generator's capture of that many simultaneous calls replayed by the plug-in through its
// own capture device (capture wrapper, queue, device thread, call tracking, RTP routing,
// jitter buffers, audio pump, ports), with a host that switches each port's audio monitor
// on when its call starts and drains MP_GetAudioData on event 2, as a recorder does.
//   Paced/N:   the capture replayed at its recorded pace.
//   Unpaced/N: the same capture with every packet due at once.
// Counters: ms_per_call_second (process CPU per second of one call, both sides),
// packets_per_cpu_second, lost (packets the device's queue dropped), audio_kept (share of
// the calls' audio the host got), cpu_s (the process's CPU for one pass), tshark_cpu_s (CPU
// of `tshark -q -z rtp,streams` on the same file, paced or not, measured in the same run after
// the passes) and vs_tshark (tshark's over ours), and
// vs_20 (cost per call-second over that of 20 phones in the same run), and wake-ups per
// second of the pass: wakeups_per_second (every thread's sleeps), replay_waits_per_second
// (the capture thread's waits for due packets) and worker_wakes_per_second (the device
// worker's wakes for queued packets); faults_per_pass: the pages the process touched for the
// first time during a pass (each costs a kernel entry and a page clear).
// The process's CPU is split into the host's and the plug-in's: host_ms_per_call_second is
// the benchmark's main thread and the host's own work inside the plug-in's callbacks (less
// the plug-in calls it makes there); plugin_ms_per_call_second is the rest, itself split by
// thread into worker_ms_per_call_second (the device worker), poll_ms_per_call_second (the
// port manager's poll thread, less the host's part) and capture_ms_per_call_second (every
// other thread: the capture wrapper's reader, which is most of it, and the USB watch; and
// MP_Open, whose CPU is also given alone as open_ms).
// Every port's call states, caller ID, audio length and each side's tone are checked after
// the run; a wrong port fails the benchmark.
//   G722/80:  80 G.722 calls (payloads from ffmpeg) unpaced through the same whole path.
//   PacedG722/80: the same calls replayed at their recorded pace, as a live capture hands
//             them over (unpaced, the slower G.722 worker lets the reader fill the device
//             queue to its bound, whose fresh packet memory the paced path never needs).
//   Opus/80:  80 Opus calls from their streams on (no UNISTIM signalling carries Opus):
//             decode, jitter buffers, pump, ports and the host's reads.
// Both report vs_library: the path's CPU over that of the codec's library decode plus the
// quality-10 resampler to 8000 Hz on the same packets, one of each per stream, in the same
// run (library_ms_per_call_second).
#include <benchmark/benchmark.h>
#include <opus.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/RecorderHost.h"
#include "capture/CallAudioPump.h"
#include "capture/G711.h"
#include "capture/G722Decoder.h"
#include "capture/MultiZyR.h"
#include "capture/PortManager.h"
#include "capture/QVPCapDevice.h"
#include "capture/RTPStream.h"
#include "capture/Resampler.h"
#include "common/QVThread.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/ClassicPcap.h"
#include "tests/support/TempTree.h"

namespace {

using namespace busycalls;

// CPU seconds each thread of the process has run so far, by kernel thread id.
std::map<uint32_t, double> ThreadCpuSeconds()
{
    std::map<uint32_t, double> out;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        uint64_t ns = 0;
        if (in >> ns)
            out[static_cast<uint32_t>(std::stoul(task.path().filename().string()))] = double(ns) / 1e9;
    }
    return out;
}

// CPU seconds of a pass by whose work it was (see the counters at the top).
struct CpuSplit
{
    double host = 0, worker = 0, poll = 0, capture = 0;
    double Plugin() const { return worker + poll + capture; }
    CpuSplit& operator+=(const CpuSplit& o)
    {
        host += o.host, worker += o.worker, poll += o.poll, capture += o.capture;
        return *this;
    }
};

// Splits the pass's process CPU by the threads' CPU from before MP_Open to the pass's end,
// less the host's part in the callbacks each thread brought (by thread, over the pass).
// MP_Open's own CPU on the host's thread goes with the plug-in's other threads.
CpuSplit SplitCpu(double processCpu, const std::map<uint32_t, double>& before,
                  const std::map<uint32_t, double>& after, uint32_t worker, uint32_t poll,
                  const std::map<uint32_t, double>& hostInCallbacks, double openCpu)
{
    auto spent = [&](uint32_t thread) {
        auto a = after.find(thread);
        if (thread == 0 || a == after.end())
            return 0.0;
        auto b = before.find(thread);
        return a->second - (b != before.end() ? b->second : 0.0);
    };
    auto host = [&](uint32_t thread) {
        auto h = hostInCallbacks.find(thread);
        return h != hostInCallbacks.end() ? h->second : 0.0;
    };
    CpuSplit split;
    // MP_Open runs on the host's thread but is the plug-in's work.
    const double main = std::max(0.0, spent(CurrentThreadId()) - openCpu);
    for (const auto& [thread, seconds] : hostInCallbacks)
        split.host += seconds;
    split.host += main;
    const double workerAll = spent(worker), pollAll = poll != worker ? spent(poll) : 0.0;
    split.worker = std::max(0.0, workerAll - host(worker));
    split.poll = std::max(0.0, pollAll - host(poll));
    // Threads that ended during the pass are in the process's CPU only.
    split.capture = std::max(0.0, processCpu - main - workerAll - pollAll -
                                      (split.host - main - host(worker) - host(poll)));
    return split;
}

// The host's CPU in callbacks since the last call, by thread, in seconds.
std::map<uint32_t, double> TakeHostCallbackCpu()
{
    std::lock_guard<std::mutex> hold(g_hostCallbackCpu.lock);
    std::map<uint32_t, double> out;
    for (const auto& [thread, ns] : g_hostCallbackCpu.ns)
        out[thread] = double(ns) / 1e9;
    g_hostCallbackCpu.ns.clear();
    return out;
}

struct PassResult
{
    double cpu = 0;
    CpuSplit split;
    double open = 0; // MP_Open's CPU on the host's thread
    double wall = 0;
    // Wake-ups over the pass: every thread's sleeps (voluntary context switches), the
    // replay's waits for its next packets and the device worker's wakes for packets.
    double sleeps = 0, replayWaits = 0, workerWakes = 0;
    double faults = 0; // pages the process touched for the first time
    uint32_t lost = 0;
    double kept = 0;
    std::string error;
};

double MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

// One pass of the capture through the plug-in: from MP_Open until every port's call has
// ended and its audio is drained.
PassResult RunPass(const Capture& c, bool paced)
{
    WriteSettings(c, paced ? c.paced : c.unpaced);
    auto host = StartHost(c);
    PassResult result;
    TakeHostCallbackCpu();
    const auto threadsBefore = ThreadCpuSeconds();
    const double start = ProcessCpuSeconds(), sleeps = VoluntarySwitches(), faults = MinorFaults();
    const auto wallStart = std::chrono::steady_clock::now();
    const int64_t openStart = ThreadCpuNs();
    MP_Open();
    const double openCpu = double(ThreadCpuNs() - openStart) / 1e9;
    result.open = openCpu;
    WaitForCallEnds(*host, std::chrono::seconds(120));
    result.cpu = ProcessCpuSeconds() - start;
    const auto threadsAfter = ThreadCpuSeconds();
    const auto hostInCallbacks = TakeHostCallbackCpu();
    result.sleeps = VoluntarySwitches() - sleeps;
    result.faults = MinorFaults() - faults;
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (QVPCapDevice* device = QVPCapDevice::Instance0()) {
        result.lost = device->PacketsLost();
        result.replayWaits = double(device->ReplayWaits());
        result.workerWakes = double(device->WorkerWakes());
        result.split = SplitCpu(result.cpu, threadsBefore, threadsAfter, device->ThreadId(),
                                host->pollThread.load(), hostInCallbacks, openCpu);
    }
    MP_Close();
    result.error = StopHost(c, paced, result.kept);
    return result;
}

double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of tshark's RTP stream analysis of the file; 0 without tshark.
double TsharkCpu(const std::string& file)
{
    if (!tooltest::HaveTool("tshark"))
        return 0;
    const double before = ChildCpuSeconds();
    tooltest::RunTool("tshark -r '" + file + "' -q -o rtp.heuristic_rtp:TRUE -z rtp,streams >/dev/null");
    return ChildCpuSeconds() - before;
}

std::map<std::string, double> g_perCallSecond; // by mode, for 20 phones

void SetSplitCounters(benchmark::State& state, const CpuSplit& split, double callSeconds)
{
    state.counters["host_ms_per_call_second"] = split.host * 1000 / callSeconds;
    state.counters["plugin_ms_per_call_second"] = split.Plugin() * 1000 / callSeconds;
    state.counters["worker_ms_per_call_second"] = split.worker * 1000 / callSeconds;
    state.counters["poll_ms_per_call_second"] = split.poll * 1000 / callSeconds;
    state.counters["capture_ms_per_call_second"] = split.capture * 1000 / callSeconds;
}

void BM_CapturePath(benchmark::State& state, int phones, bool paced)
{
    const Capture* c = Prepare(phones);
    if (!c)
        return state.SkipWithError("python3 cannot run the capture generator");
    const std::string mode = paced ? "paced" : "unpaced";
    PassResult last;
    double cpu = 0, wall = 0, sleeps = 0, replayWaits = 0, workerWakes = 0, open = 0, faults = 0;
    CpuSplit split;
    for (auto _ : state) {
        last = RunPass(*c, paced);
        cpu += last.cpu;
        faults += last.faults;
        split += last.split;
        open += last.open;
        wall += last.wall;
        sleeps += last.sleeps;
        replayWaits += last.replayWaits;
        workerWakes += last.workerWakes;
        state.SetIterationTime(last.cpu);
        if (!last.error.empty()) {
            const std::string text = last.error + " (" + std::to_string(last.lost) + " packets lost, " +
                                     std::to_string(last.cpu * 1000 / (c->phones * c->audioSeconds)) +
                                     " ms per call-second)";
            return state.SkipWithError(text.c_str());
        }
    }
    const double callSeconds = c->phones * c->audioSeconds;
    const double perCallSecond = cpu / double(state.iterations()) / callSeconds;
    state.counters["ms_per_call_second"] = perCallSecond * 1000;
    SetSplitCounters(state, split, callSeconds * double(state.iterations()));
    state.counters["open_ms"] = open * 1000 / double(state.iterations());
    state.counters["packets_per_cpu_second"] = double(c->frames) * double(state.iterations()) / cpu;
    state.counters["plugin_packets_per_cpu_second"] =
        double(c->frames) * double(state.iterations()) / split.Plugin();
    state.counters["lost"] = last.lost;
    state.counters["faults_per_pass"] = faults / double(state.iterations());
    state.counters["wakeups_per_second"] = sleeps / wall;
    state.counters["replay_waits_per_second"] = replayWaits / wall;
    state.counters["worker_wakes_per_second"] = workerWakes / wall;
    state.counters["audio_kept"] = last.kept;
    if (phones == 20)
        g_perCallSecond[mode] = perCallSecond;
    if (phones != 20 && g_perCallSecond.count(mode))
        state.counters["vs_20"] = perCallSecond / g_perCallSecond[mode];
    state.counters["cpu_s"] = cpu / double(state.iterations());
    if (const double tshark = TsharkCpu(c->paced); tshark > 0) {
        state.counters["tshark_cpu_s"] = tshark;
        state.counters["vs_tshark"] = tshark / (cpu / double(state.iterations()));
    }
}

// CPU of the codec's own work on every RTP packet of the capture, one decoder and one
// resampler per stream as the path has: the G.722 adapter's decode (libavcodec) and the
// quality-10 resampler from 16000 to 8000 Hz.
double LibraryCpu(const Capture& c)
{
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<uint32_t> sources;
    for (auto& record : testpcap::Read(c.unpaced)) {
        const auto& b = record.bytes;
        // Ethernet, IPv4 (20 bytes), UDP: an RTP packet of the codec's payload type.
        if (b.size() < 42 + 12 || b[23] != 17 || b[42] != 0x80 || (b[43] & 0x7F) != 9)
            continue;
        sources.push_back(uint32_t(b[50]) << 24 | uint32_t(b[51]) << 16 | uint32_t(b[52]) << 8 | b[53]);
        payloads.emplace_back(b.begin() + 54, b.end());
    }
    std::vector<int16_t> decoded(4096), resampled(4096);
    struct Stream
    {
        G722Decoder decoder{1};
        Resampler resampler;
    };
    const double start = ProcessCpuSeconds();
    std::map<uint32_t, Stream> streams;
    for (size_t i = 0; i < payloads.size(); ++i) {
        Stream& s = streams[sources[i]];
        const size_t n = s.decoder.Decode(payloads[i], decoded);
        benchmark::DoNotOptimize(
            ResampleAudio(std::span(decoded.data(), n), 8000, s.resampler, G722Decoder::kRate, resampled));
    }
    return ProcessCpuSeconds() - start;
}

// A codec's calls through the whole path against the codec's own work on the same packets
// in the same run: vs_library is the path's CPU over the library's.
void BM_CodecPath(benchmark::State& state, int phones, const std::string& codec, bool paced)
{
    const Capture* c = Prepare(phones, codec);
    if (!c)
        return state.SkipWithError("the capture generator or ffmpeg cannot make the capture");
    double cpu = 0, library = 0;
    CpuSplit split;
    for (auto _ : state) {
        const PassResult pass = RunPass(*c, paced);
        if (!pass.error.empty())
            return state.SkipWithError(pass.error.c_str());
        cpu += pass.cpu;
        split += pass.split;
        library += LibraryCpu(*c);
        state.SetIterationTime(pass.cpu);
    }
    const double callSeconds = c->phones * c->audioSeconds * double(state.iterations());
    state.counters["ms_per_call_second"] = cpu * 1000 / callSeconds;
    SetSplitCounters(state, split, callSeconds);
    state.counters["library_ms_per_call_second"] = library * 1000 / callSeconds;
    state.counters["vs_library"] = cpu / library;
}

// ---- Opus ---------------------------------------------------------------------------------
// No UNISTIM signalling carries Opus, so Opus calls enter the path at their streams: each
// call's two streams (dynamic payload type 111, 48000 Hz) decode their packets into the
// jitter buffers, the pump moves a second at a time once two seconds wait, as the terminal
// manager does, and the host reads the port. The library's part: libopus's decode and the
// quality-10 resampler from 48000 to 8000 Hz, one of each per stream, on the same packets.
constexpr int kOpusType = 111, kOpusStep = 960; // 20 ms at 48000 Hz

std::vector<std::vector<uint8_t>> OpusPayloads(int frequency)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<int16_t> pcm(kOpusStep);
    std::vector<std::vector<uint8_t>> out;
    for (int packet = 0; packet < kTalkSeconds * 50; ++packet) {
        for (int i = 0; i < kOpusStep; ++i)
            pcm[i] = static_cast<int16_t>(
                8000 * std::sin(2 * M_PI * frequency * (packet * kOpusStep + i) / 48000.0));
        std::vector<uint8_t> bytes(1500);
        const int n = opus_encode(encoder, pcm.data(), kOpusStep, bytes.data(), 1500);
        bytes.resize(n > 0 ? n : 0);
        out.push_back(std::move(bytes));
    }
    opus_encoder_destroy(encoder);
    return out;
}

std::vector<uint8_t> RtpPacket(const std::vector<uint8_t>& payload, uint16_t sequence, uint32_t timestamp)
{
    std::vector<uint8_t> p = {0x80,
                              kOpusType,
                              uint8_t(sequence >> 8),
                              uint8_t(sequence),
                              uint8_t(timestamp >> 24),
                              uint8_t(timestamp >> 16),
                              uint8_t(timestamp >> 8),
                              uint8_t(timestamp),
                              0,
                              0,
                              0,
                              1};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

struct OpusCall
{
    CDualChannelPort port;
    RTPStreamMap streams;
    std::vector<uint8_t> local, remote; // what the host read
};

// The path's CPU for the calls; the first call's audio is checked for its tones.
double OpusPathCpu(int calls, const std::vector<std::vector<uint8_t>> (&packets)[2], std::string& error)
{
    std::vector<std::unique_ptr<OpusCall>> all;
    for (int c = 0; c < calls; ++c) {
        auto call = std::make_unique<OpusCall>();
        call->port.SetAudioMonitor(1);
        for (int side = 0; side < 2; ++side) {
            auto stream = std::make_shared<RTPStream>(&call->port, DTMFSettings{}, 0);
            stream->SetLocal(side == 0);
            stream->Media().payloads[kOpusType] =
                SessionRecord{kOpusType, 48000, "opus", ID_AUDIO_OPUS, "", 20};
            call->streams[side == 0 ? "local" : "remote"] = stream;
        }
        all.push_back(std::move(call));
    }
    std::vector<char> first(CDualChannelPort::kBufferBytes), second(CDualChannelPort::kBufferBytes);
    auto read = [&](OpusCall& call, int count) {
        const int n = call.port.ReadAudio(count, first.data(), second.data(), nullptr);
        if (&call != all[0].get() || n <= 0)
            return;
        call.local.insert(call.local.end(), first.begin(), first.begin() + n);
        call.remote.insert(call.remote.end(), second.begin(), second.begin() + n);
    };
    const double start = ProcessCpuSeconds();
    for (size_t t = 0; t < packets[0].size(); ++t)
        for (auto& call : all) {
            for (int side = 0; side < 2; ++side) {
                auto p = RtpPacket(packets[side][t], uint16_t(t), uint32_t(t * kOpusStep));
                call->streams[side == 0 ? "local" : "remote"]->Decode_RTP(p.data(), p.size());
            }
            if (call->streams["local"]->BufferedAhead() < 16000)
                continue;
            CallAudioPump(call->streams, 8000, call->port);
            read(*call, 8000);
        }
    for (auto& call : all) { // the calls end: what the streams hold goes out
        CallAudioPump(call->streams, 0, call->port);
        read(*call, CDualChannelPort::kMaxBufferBytes);
    }
    const double cpu = ProcessCpuSeconds() - start;
    if (!ToneIs(all[0]->local, kLocalTone, kRemoteTone) || !ToneIs(all[0]->remote, kRemoteTone, kLocalTone))
        error = "the Opus call's sides are not their tones";
    return cpu;
}

double OpusLibraryCpu(int calls, const std::vector<std::vector<uint8_t>> (&packets)[2])
{
    struct Stream
    {
        OpusDecoder* decoder = nullptr;
        Resampler resampler;
    };
    std::vector<Stream> streams(2 * calls);
    int error = 0;
    for (auto& s : streams)
        s.decoder = opus_decoder_create(48000, 1, &error);
    std::vector<int16_t> decoded(5760), resampled(5760);
    const double start = ProcessCpuSeconds();
    for (size_t t = 0; t < packets[0].size(); ++t)
        for (int i = 0; i < 2 * calls; ++i) {
            const auto& p = packets[i % 2][t];
            const int n = opus_decode(streams[i].decoder, p.data(), int(p.size()), decoded.data(), 5760, 0);
            benchmark::DoNotOptimize(ResampleAudio(std::span(decoded.data(), size_t(std::max(n, 0))), 8000,
                                                   streams[i].resampler, 48000, resampled));
        }
    const double cpu = ProcessCpuSeconds() - start;
    for (auto& s : streams)
        opus_decoder_destroy(s.decoder);
    return cpu;
}

void BM_OpusPath(benchmark::State& state, int calls)
{
    const std::vector<std::vector<uint8_t>> packets[2] = {OpusPayloads(kLocalTone),
                                                          OpusPayloads(kRemoteTone)};
    double cpu = 0, library = 0;
    for (auto _ : state) {
        std::string error;
        const double pass = OpusPathCpu(calls, packets, error);
        if (!error.empty())
            return state.SkipWithError(error.c_str());
        cpu += pass;
        library += OpusLibraryCpu(calls, packets);
        state.SetIterationTime(pass);
    }
    const double callSeconds = calls * kTalkSeconds * double(state.iterations());
    state.counters["ms_per_call_second"] = cpu * 1000 / callSeconds;
    state.counters["library_ms_per_call_second"] = library * 1000 / callSeconds;
    state.counters["vs_library"] = cpu / library;
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("Opus/80", BM_OpusPath, 80)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    for (bool paced : {false, true})
        benchmark::RegisterBenchmark(paced ? "PacedG722/80" : "G722/80", BM_CodecPath, 80,
                                     std::string("G722"), paced)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    for (bool paced : {true, false})
        for (int phones : {20, 80, 160})
            benchmark::RegisterBenchmark(
                (std::string(paced ? "Paced/" : "Unpaced/") + std::to_string(phones)).c_str(), BM_CapturePath,
                phones, paced)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
    return true;
}();

} // namespace
