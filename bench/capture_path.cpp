// The capture plug-in's whole path at 20, 80 and 160 phones in G.711 A-law calls: the
// generator's capture of that many simultaneous calls replayed by the plug-in through its
// own capture device (capture wrapper, queue, device thread, call tracking, RTP routing,
// jitter buffers, audio pump, ports), with a host that switches each port's audio monitor
// on when its call starts and drains MP_GetAudioData on event 2, as a recorder does.
//   Paced/N:   the capture replayed at its recorded pace.
//   Unpaced/N: the same capture with every packet due at once.
// Counters: ms_per_call_second (process CPU per second of one call, both sides),
// packets_per_cpu_second, lost (packets the device's queue dropped), audio_kept (share of
// the calls' audio the host got), vs_tshark (CPU of
// `tshark -q -z rtp,streams` on the same file over ours, measured in the same run), and
// vs_20 (cost per call-second over that of 20 phones in the same run), and wake-ups per
// second of the pass: wakeups_per_second (every thread's sleeps), replay_waits_per_second
// (the capture thread's waits for due packets) and worker_wakes_per_second (the device
// worker's wakes for queued packets).
// Every port's call states, caller ID, audio length and each side's tone are checked after
// the run; a wrong port fails the benchmark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS  // quiets the property tree's old bind header
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/G711.h"
#include "capture/MultiZyR.h"
#include "capture/PortManager.h"
#include "capture/QVPCapDevice.h"
#include "capture/tests/support/ClassicPcap.h"
#include "common/tests/support/ToolRun.h"
#include "tests/support/TempTree.h"

namespace {

constexpr int kSerial = 1000;
constexpr double kTalkSeconds = 10.0;
constexpr int kLocalTone = 440, kRemoteTone = 1000;

struct Capture {
    std::string paced, unpaced, settings;
    int phones = 0;
    size_t frames = 0;
    double audioSeconds = 0;
    std::vector<std::pair<std::string, std::string>> expectedCallerIds;  // per port: number
    std::vector<int> expectedStates;                                      // per port: 3 or 2
};

TempTree& Tree()
{
    static TempTree tree;  // also points the plug-in's folders (settings, log) into it
    return tree;
}

std::string SettingsXml(const boost::property_tree::ptree& manifest, const std::string& capture)
{
    std::string settings = "<CaptureDevice>" + capture + "</CaptureDevice>";
    for (const auto& [key, value] : manifest.get_child("settings"))
        settings += "<" + key + ">" + value.data() + "</" + key + ">";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<profile version=\"1\"><section name=\"settings\">" +
           settings + "</section></profile>\n";
}

// Writes (once per phone count) the capture, its copy with every packet due at once, and
// the plug-in's settings.
const Capture* Prepare(int phones)
{
    static std::map<int, Capture> cache;
    if (auto it = cache.find(phones); it != cache.end()) return it->second.frames ? &it->second : nullptr;
    Capture& c = cache[phones];
    const std::string base = (Tree() / ("busy" + std::to_string(phones))).string();
    c.paced = base + ".pcap";
    c.unpaced = base + "-unpaced.pcap";
    const std::string command = "python3 '" ZYR_SOURCE_DIR "/tests/tools/unistim_capture.py' busy --phones " +
                                std::to_string(phones) + " --seconds " + std::to_string(kTalkSeconds) +
                                " --serial " + std::to_string(kSerial) + " --out '" + c.paced + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return nullptr;
    boost::property_tree::ptree manifest;
    boost::property_tree::read_json(base + ".json", manifest);
    c.phones = phones;
    c.settings = manifest.get_child("settings").empty() ? "" : SettingsXml(manifest, "");
    for (const auto& [k, port] : manifest.get_child("ports")) {
        auto events = port.get_child("events").begin();
        c.expectedStates.push_back(events->second.back().second.get_value<int>());
        ++events;
        c.expectedCallerIds.emplace_back(port.get<std::string>("port"),
                                         events->second.back().second.get_value<std::string>());
        c.audioSeconds = port.get<double>("audio_seconds");
    }
    testpcap::Frames frames;
    for (auto& record : testpcap::Read(c.paced)) frames.emplace_back(1'000'000, std::move(record.bytes));
    testpcap::Write(c.unpaced, frames);
    c.frames = frames.size();
    return &c;
}

// ---- the host ----------------------------------------------------------------------------
struct PortLog {
    std::mutex lock;
    std::vector<int> states;
    std::vector<std::string> callerIds;
    std::vector<uint8_t> local, remote;  // what the recording took (filled before the run, so
    size_t used = 0;                      // that the run's CPU holds no page faults of the host)
    bool ended = false;  // the recording of the port's first call is closed
};

struct Host {
    int phones = 0;
    std::array<PortLog, QVPCapDevice::kMaxPorts> ports;
    std::mutex lock;
    std::condition_variable changed;
    int ended = 0;  // ports whose call has ended
};
Host* g_host = nullptr;

PortLog* LogOf(int port)
{
    const int index = port - kSerial;
    return g_host && index >= 0 && index < g_host->phones ? &g_host->ports[index] : nullptr;
}

void Drain(int port, PortLog& log)
{
    static thread_local std::vector<char> first(CDualChannelPort::kBufferBytes), second(CDualChannelPort::kBufferBytes);
    // Read outside the port's log lock: the poll thread calls with the port manager's lock
    // held, which the read takes too.
    const int n = MP_GetAudioData(port, static_cast<int>(first.size()), first.data(), second.data(), nullptr);
    std::lock_guard<std::mutex> hold(log.lock);
    if (n <= 0 || log.ended) return;  // the replay's next pass is no part of the first call
    const size_t take = std::min(static_cast<size_t>(n), log.local.size() - log.used);
    std::copy_n(first.begin(), take, log.local.begin() + log.used);
    std::copy_n(second.begin(), take, log.remote.begin() + log.used);
    log.used += take;
}

void OnEvent(int port, int event, int value)
{
    PortLog* log = LogOf(port);
    if (!log) return;
    if (event == EVENT_AUDIO) return Drain(port, *log);
    if (event != EVENT_CALL_STATE) return;
    if (value != CALL_IDLE) MP_AudioMonitor(port, 1);  // the recorder starts recording the call
    // The call's last audio is in the port before its end is reported: the recording takes
    // it and closes.
    if (value == CALL_IDLE) Drain(port, *log);
    {
        std::lock_guard<std::mutex> hold(log->lock);
        log->states.push_back(value);
        if (log->states.size() != 2) return;
        log->ended = true;
    }
    std::lock_guard<std::mutex> hold(g_host->lock);
    ++g_host->ended;
    g_host->changed.notify_all();
}

int OnText(int port, int event, int, const char* text)
{
    PortLog* log = LogOf(port);
    if (!log || event != EVENT_CALLER_ID) return 1;
    std::lock_guard<std::mutex> hold(log->lock);
    log->callerIds.emplace_back(text ? text : "");
    return 1;
}

double VoluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_nvcsw);
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Power of a tone in a block of samples (Goertzel).
double TonePower(const std::vector<int16_t>& x, int frequency)
{
    const double w = 2 * M_PI * frequency / 8000.0, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

bool ToneIs(const std::vector<uint8_t>& alaw, int want, int other)
{
    // The middle of the call: the first and last moments may hold the jitter buffer's silence.
    if (alaw.size() < 4000) return false;
    const size_t n = std::min<size_t>(8000, alaw.size() / 2);
    const std::vector<int16_t> x = ALawToLinear(std::span(alaw).subspan(alaw.size() / 2 - n / 2, n));
    return TonePower(x, want) > 100 * TonePower(x, other);
}

// What is wrong with the ports after one pass; empty when every port is right. Unpaced,
// the ports take a call's audio far faster than the host's poll thread hears of it, so
// their rings may drop the oldest audio: kept is then the share of the audio that was kept.
std::string CheckPorts(const Capture& c, bool wholeAudio, double& kept)
{
    const size_t want = static_cast<size_t>(c.audioSeconds * 8000);
    size_t got = 0;
    for (int i = 0; i < c.phones; ++i) {
        PortLog& log = g_host->ports[i];
        std::lock_guard<std::mutex> hold(log.lock);
        log.local.resize(log.used);
        log.remote.resize(log.used);
        const std::string port = "port " + std::to_string(kSerial + i) + ": ";
        if (log.states.size() < 2 || log.states[0] != c.expectedStates[i] || log.states[1] != CALL_IDLE)
            return port + "wrong call states";
        if (log.callerIds.empty() || log.callerIds[0] != c.expectedCallerIds[i].second) return port + "wrong caller ID";
        got += log.local.size();
        if ((wholeAudio && log.local.size() < want * 95 / 100) || log.local.size() > want * 110 / 100)
            return port + "audio of " + std::to_string(log.local.size()) + " samples, not " + std::to_string(want);
        if (!ToneIs(log.local, kLocalTone, kRemoteTone)) return port + "local side is not its tone";
        if (!ToneIs(log.remote, kRemoteTone, kLocalTone)) return port + "remote side is not its tone";
    }
    kept = double(got) / double(want) / c.phones;
    return {};
}

struct PassResult {
    double cpu = 0;
    double wall = 0;
    // Wake-ups over the pass: every thread's sleeps (voluntary context switches), the
    // replay's waits for its next packets and the device worker's wakes for packets.
    double sleeps = 0, replayWaits = 0, workerWakes = 0;
    uint32_t lost = 0;
    double kept = 0;
    std::string error;
};

// One pass of the capture through the plug-in: from MP_Open until every port's call has
// ended and its audio is drained.
PassResult RunPass(const Capture& c, bool paced)
{
    auto host = std::make_unique<Host>();
    host->phones = c.phones;
    for (int i = 0; i < c.phones; ++i) {
        host->ports[i].local.assign(size_t(c.audioSeconds * 8000 * 1.2), 0);
        host->ports[i].remote.assign(size_t(c.audioSeconds * 8000 * 1.2), 0);
    }
    g_host = host.get();
    const std::string xml = c.settings;
    TempTree::WriteAll(Tree() / "common/Quorvane/Configuration/voip-sip.xml",
                       xml.substr(0, xml.find("<CaptureDevice>")) + "<CaptureDevice>" + (paced ? c.paced : c.unpaced) +
                           xml.substr(xml.find("</CaptureDevice>")));
    MP_SetCallback(OnEvent);
    CPortManager::Instance().SetTextCallback(OnText);
    PassResult result;
    const double start = ProcessCpuSeconds(), sleeps = VoluntarySwitches();
    const auto wallStart = std::chrono::steady_clock::now();
    MP_Open();
    {
        std::unique_lock<std::mutex> hold(host->lock);
        host->changed.wait_for(hold, std::chrono::seconds(120), [&] { return host->ended >= c.phones; });
    }
    result.cpu = ProcessCpuSeconds() - start;
    result.sleeps = VoluntarySwitches() - sleeps;
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (QVPCapDevice* device = QVPCapDevice::Instance0()) {
        result.lost = device->PacketsLost();
        result.replayWaits = double(device->ReplayWaits());
        result.workerWakes = double(device->WorkerWakes());
    }
    MP_Close();
    MP_SetCallback(nullptr);
    CPortManager::Instance().SetTextCallback(nullptr);
    result.error = CheckPorts(c, paced, result.kept);
    g_host = nullptr;
    return result;
}

double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of tshark's RTP stream analysis of the file; 0 without tshark.
double TsharkCpu(const std::string& file)
{
    if (!tooltest::HaveTool("tshark")) return 0;
    const double before = ChildCpuSeconds();
    tooltest::RunTool("tshark -r '" + file + "' -q -o rtp.heuristic_rtp:TRUE -z rtp,streams >/dev/null");
    return ChildCpuSeconds() - before;
}

std::map<std::string, double> g_perCallSecond;  // by mode, for 20 phones

void BM_CapturePath(benchmark::State& state, int phones, bool paced)
{
    const Capture* c = Prepare(phones);
    if (!c) return state.SkipWithError("python3 cannot run the capture generator");
    const std::string mode = paced ? "paced" : "unpaced";
    PassResult last;
    double cpu = 0, wall = 0, sleeps = 0, replayWaits = 0, workerWakes = 0;
    for (auto _ : state) {
        last = RunPass(*c, paced);
        cpu += last.cpu;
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
    state.counters["packets_per_cpu_second"] = double(c->frames) * double(state.iterations()) / cpu;
    state.counters["lost"] = last.lost;
    state.counters["wakeups_per_second"] = sleeps / wall;
    state.counters["replay_waits_per_second"] = replayWaits / wall;
    state.counters["worker_wakes_per_second"] = workerWakes / wall;
    state.counters["audio_kept"] = last.kept;
    if (phones == 20) g_perCallSecond[mode] = perCallSecond;
    if (phones != 20 && g_perCallSecond.count(mode)) state.counters["vs_20"] = perCallSecond / g_perCallSecond[mode];
    if (!paced) {
        if (const double tshark = TsharkCpu(c->paced); tshark > 0)
            state.counters["vs_tshark"] = tshark / (cpu / double(state.iterations()));
    }
}

[[maybe_unused]] const bool registered = [] {
    for (bool paced : {true, false})
        for (int phones : {20, 80, 160})
            benchmark::RegisterBenchmark((std::string(paced ? "Paced/" : "Unpaced/") + std::to_string(phones)).c_str(),
                                         BM_CapturePath, phones, paced)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
    return true;
}();

}  // namespace
