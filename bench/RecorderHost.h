#pragma once
// The host of the benchmarks of the capture path, as a recorder is one: it switches each
// port's audio monitor on when its call starts and drains MP_GetAudioData on event 2 and at
// the call's end, and checks every port's calls, caller ID, audio length and tones after
// the pass. Its own CPU inside the plug-in's callbacks is kept by thread (HostTime).
#include <sys/resource.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bench/BusyCalls.h"
#include "capture/G711.h"
#include "capture/MultiZyR.h"
#include "capture/PortManager.h"
#include "capture/QVPCapDevice.h"
#include "common/QVThread.h"

namespace busycalls {

struct PortLog
{
    std::mutex lock;
    std::vector<int> states;
    std::vector<std::string> callerIds;
    std::vector<uint8_t> local, remote; // what the recording took (filled before the run, so
    size_t used = 0;                    // that the run's CPU holds no page faults of the host)
    bool ended = false;                 // the recording of the port's first call is closed
};

struct Host
{
    int phones = 0;
    std::array<PortLog, QVPCapDevice::kMaxPorts> ports;
    std::mutex lock;
    std::condition_variable changed;
    int ended = 0;                       // ports whose call has ended
    std::atomic<uint32_t> pollThread{0}; // the thread the plug-in's callbacks come on
};
inline Host* g_host = nullptr;

inline PortLog* LogOf(int port)
{
    const int index = port - kSerial;
    return g_host && index >= 0 && index < g_host->phones ? &g_host->ports[index] : nullptr;
}

// The calling thread's CPU time in nanoseconds.
inline int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The host's own CPU inside the plug-in's callbacks, by the thread they came on (the poll
// thread brings audio events; the device worker brings call states and caller IDs at once):
// a callback's time less that of the plug-in calls it makes, which Plugin() runs and times.
struct HostCallbackCpu
{
    std::mutex lock;
    std::map<uint32_t, int64_t> ns;
};
inline HostCallbackCpu g_hostCallbackCpu;

class HostTime
{
public:
    HostTime() : start_(ThreadCpuNs()) {}
    ~HostTime()
    {
        const int64_t spent = ThreadCpuNs() - start_ - inPlugin_;
        std::lock_guard<std::mutex> hold(g_hostCallbackCpu.lock);
        g_hostCallbackCpu.ns[CurrentThreadId()] += spent;
    }
    HostTime(const HostTime&) = delete;
    HostTime& operator=(const HostTime&) = delete;

    template <class Call> auto Plugin(Call call)
    {
        const int64_t start = ThreadCpuNs();
        auto result = call();
        inPlugin_ += ThreadCpuNs() - start;
        return result;
    }

private:
    int64_t start_, inPlugin_ = 0;
};

inline void Drain(int port, PortLog& log, HostTime& host)
{
    static thread_local std::vector<char> first(CDualChannelPort::kBufferBytes),
        second(CDualChannelPort::kBufferBytes);
    // Read outside the port's log lock: the poll thread calls with the port manager's lock
    // held, which the read takes too.
    const int n = host.Plugin([&] {
        return MP_GetAudioData(port, static_cast<int>(first.size()), first.data(), second.data(), nullptr);
    });
    std::lock_guard<std::mutex> hold(log.lock);
    if (n <= 0 || log.ended)
        return; // the replay's next pass is no part of the first call
    const size_t take = std::min(static_cast<size_t>(n), log.local.size() - log.used);
    std::copy_n(first.begin(), take, log.local.begin() + log.used);
    std::copy_n(second.begin(), take, log.remote.begin() + log.used);
    log.used += take;
}

inline void OnEvent(int port, int event, int value)
{
    PortLog* log = LogOf(port);
    if (!log)
        return;
    HostTime host;
    if (event == EVENT_AUDIO) {
        g_host->pollThread.store(CurrentThreadId(), std::memory_order_relaxed);
        return Drain(port, *log, host);
    }
    if (event != EVENT_CALL_STATE)
        return;
    // The recorder starts recording the call.
    if (value != CALL_IDLE)
        host.Plugin([&] { return (MP_AudioMonitor(port, 1), 0); });
    // The call's last audio is in the port before its end is reported: the recording takes
    // it and closes.
    if (value == CALL_IDLE)
        Drain(port, *log, host);
    {
        std::lock_guard<std::mutex> hold(log->lock);
        log->states.push_back(value);
        if (log->states.size() != 2)
            return;
        log->ended = true;
    }
    std::lock_guard<std::mutex> hold(g_host->lock);
    ++g_host->ended;
    g_host->changed.notify_all();
}

inline int OnText(int port, int event, int, const char* text)
{
    PortLog* log = LogOf(port);
    if (!log || event != EVENT_CALLER_ID)
        return 1;
    HostTime host;
    std::lock_guard<std::mutex> hold(log->lock);
    log->callerIds.emplace_back(text ? text : "");
    return 1;
}

// The host for one pass: its ports ready for the calls' audio (filled now, so that the
// pass's CPU holds no page faults of the host's), its callbacks set.
inline std::unique_ptr<Host> StartHost(const Capture& c)
{
    auto host = std::make_unique<Host>();
    host->phones = c.phones;
    for (int i = 0; i < c.phones; ++i) {
        host->ports[i].local.assign(size_t(c.audioSeconds * 8000 * 1.2), 0);
        host->ports[i].remote.assign(size_t(c.audioSeconds * 8000 * 1.2), 0);
    }
    g_host = host.get();
    MP_SetCallback(OnEvent);
    CPortManager::Instance().SetTextCallback(OnText);
    return host;
}

// True once every phone's call has ended, false at `timeout`.
inline bool WaitForCallEnds(Host& host, std::chrono::seconds timeout)
{
    std::unique_lock<std::mutex> hold(host.lock);
    return host.changed.wait_for(hold, timeout, [&] { return host.ended >= host.phones; });
}

inline double VoluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_nvcsw);
}

inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Powers of two tones in a block of samples (Goertzel), both in one pass over the block.
inline std::pair<double, double> TonePowers(std::span<const int16_t> x, int f1, int f2)
{
    const double k1 = 2 * std::cos(2 * M_PI * f1 / 8000.0), k2 = 2 * std::cos(2 * M_PI * f2 / 8000.0);
    double a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    for (int16_t v : x) {
        const double a = v + k1 * a1 - a2, b = v + k2 * b1 - b2;
        a2 = a1;
        a1 = a;
        b2 = b1;
        b1 = b;
    }
    return {a1 * a1 + a2 * a2 - k1 * a1 * a2, b1 * b1 + b2 * b2 - k2 * b1 * b2};
}

inline bool ToneIs(const std::vector<uint8_t>& alaw, int want, int other)
{
    // The middle of the call: the first and last moments may hold the jitter buffer's silence.
    if (alaw.size() < 4000)
        return false;
    const size_t n = std::min<size_t>(8000, alaw.size() / 2);
    std::array<int16_t, 8000> x;
    ALawToLinear(alaw.data() + alaw.size() / 2 - n / 2, x.data(), static_cast<int>(n));
    const auto [wanted, unwanted] = TonePowers(std::span(x.data(), n), want, other);
    return wanted > 100 * unwanted;
}

// What is wrong with the ports after one pass; empty when every port is right. Unpaced,
// the ports take a call's audio far faster than the host's poll thread hears of it, so
// their rings may drop the oldest audio: kept is then the share of the audio that was kept.
inline std::string CheckPorts(const Capture& c, bool wholeAudio, double& kept)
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
        if (log.callerIds.empty() || log.callerIds[0] != c.expectedCallerIds[i].second)
            return port + "wrong caller ID";
        got += log.local.size();
        if ((wholeAudio && log.local.size() < want * 95 / 100) || log.local.size() > want * 110 / 100)
            return port + "audio of " + std::to_string(log.local.size()) + " samples, not " +
                   std::to_string(want);
        if (!ToneIs(log.local, kLocalTone, kRemoteTone))
            return port + "local side is not its tone";
        if (!ToneIs(log.remote, kRemoteTone, kLocalTone))
            return port + "remote side is not its tone";
    }
    kept = double(got) / double(want) / c.phones;
    return {};
}

// After MP_Close: the host's callbacks cleared, and what is wrong with its ports (see
// CheckPorts).
inline std::string StopHost(const Capture& c, bool wholeAudio, double& kept)
{
    MP_SetCallback(nullptr);
    CPortManager::Instance().SetTextCallback(nullptr);
    std::string error = CheckPorts(c, wholeAudio, kept);
    g_host = nullptr;
    return error;
}

} // namespace busycalls
