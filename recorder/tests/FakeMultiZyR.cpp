// A scripted stand-in of the capture plug-in for the recorder's tests. It exports the
// same C++ functions (so the same mangled names) and behaves like the plug-in where the
// recorder depends on it: a poll thread delivers each port's pending events to the
// callback while it holds the port lock, which every export takes as well; audio is
// buffered only while the port's monitor is on. Tests drive it through the extern "C"
// Fake* functions, or through a script file named by ZYR_FAKE_SCRIPT (run at MP_Open).
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder/AudioConversions.h"

#define EXPORT __attribute__((visibility("default")))

namespace {

struct Port
{
    int status = 0;
    int state = 0;
    int monitor = 0;
    int autoRecord = 0;
    int gain[2] = {256, 256};
    std::string caller;
    std::string warning;
    bool pending[27] = {};
    std::deque<uint8_t> first, second;
    std::deque<char> control;
};

using Callback = void (*)(int, int, int);

std::recursive_mutex gLock; // the port manager's lock
std::map<int, Port> gPorts;
std::atomic<Callback> gCallback{nullptr};
std::thread gPoll, gScript;
std::atomic<bool> gRunning{false};
std::atomic<int> gOpens{0}, gCloses{0}, gPasses{0}, gLineGainCalls{0};
std::atomic<int> gPollUs{100};
// What the plug-in hears of as it closes (a test's steps), told to the host before it stops.
std::atomic<void (*)()> gOnClose{nullptr};
thread_local std::string tText;
constexpr size_t kAudioLimit = 64000;

Port* Find(int port)
{
    auto it = gPorts.find(port);
    return it == gPorts.end() ? nullptr : &it->second;
}

int Field(int port, int Port::*field, int fallback)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port* p = Find(port);
    return p ? p->*field : fallback;
}

bool AnyPending()
{
    for (auto& [n, p] : gPorts)
        for (bool b : p.pending)
            if (b)
                return true;
    return false;
}

int EventValue(const Port& p, int event)
{
    switch (event) {
    case 1:
        return p.status;
    case 2:
        return static_cast<int>(p.first.size());
    case 8:
        return p.state;
    default:
        return 0;
    }
}

void Pass()
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Callback cb = gCallback.load();
    if (cb) {
        int delivered = 0;
        for (auto& [number, port] : gPorts) {
            for (int e = 1; e <= 26 && delivered < 21; ++e) {
                if (!port.pending[e])
                    continue;
                port.pending[e] = false;
                ++delivered;
                cb(number, e, EventValue(port, e));
            }
        }
    }
    ++gPasses;
}

void PollLoop()
{
    while (gRunning) {
        Pass();
        std::this_thread::sleep_for(std::chrono::microseconds(gPollUs.load()));
    }
}

void PushTone(int port, int ms, double f1, double f2);
void RunScript(const std::string& file);

// ZYR_FAKE_EXIT_DELAY_MS: the host's process takes that long to end after its main has
// returned (a stand-in for a slow teardown). The library stays loaded until the process ends,
// so the delay comes at its very end.
void DelayTheProcessEnd()
{
    static int delayMs = 0;
    const char* delay = std::getenv("ZYR_FAKE_EXIT_DELAY_MS");
    if (!delay || delayMs != 0)
        return;
    delayMs = std::atoi(delay);
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&DelayTheProcessEnd), &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(delayMs)); });
}

} // namespace

extern "C" int FakeSettle(int timeoutMs);

// ---- the plug-in's exports (C++ linkage) -------------------------------------------------
EXPORT void MP_Open()
{
    ++gOpens;
    DelayTheProcessEnd();
    if (gRunning.exchange(true))
        return;
    gPoll = std::thread(PollLoop);
    if (const char* script = std::getenv("ZYR_FAKE_SCRIPT"))
        gScript = std::thread(RunScript, std::string(script));
}

EXPORT void MP_Close()
{
    ++gCloses;
    // A plug-in slow to close keeps its host in its shutdown for a while.
    if (const char* delay = std::getenv("ZYR_FAKE_CLOSE_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    if (void (*hook)() = gOnClose.exchange(nullptr); hook && gRunning) {
        hook();
        FakeSettle(5000);
    }
    if (!gRunning.exchange(false))
        return;
    if (gPoll.joinable())
        gPoll.join();
    if (gScript.joinable())
        gScript.join();
}

EXPORT void MP_SetCallback(Callback cb)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    gCallback = cb;
}

EXPORT const char* MP_GetSwType()
{
    return "NOIUN";
}
EXPORT const char* MP_GetSwVersion()
{
    return "9.8.7.6";
}
EXPORT int MP_GetDataFormat()
{
    return 6;
}
EXPORT int16_t MP_ConvertData(uint8_t code)
{
    uint8_t b[1] = {code};
    return ALawToLinear(b)[0];
}
EXPORT int MP_GetMaxNumPorts()
{
    return 160;
}

EXPORT int MP_GetIfSerialNo(int slot)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    int i = 0;
    for (auto& [n, p] : gPorts)
        if (i++ == slot)
            return n;
    return 0;
}

EXPORT int MP_GetStatus(int port)
{
    return Field(port, &Port::status, -1);
}

EXPORT int MP_GetCallState(int port)
{
    return Field(port, &Port::state, -1);
}

EXPORT const char* MP_GetIfType(int port)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    tText = Find(port) ? "Ether" : "n/a";
    return tText.c_str();
}

EXPORT const char* MP_GetHwVersion(int)
{
    return "n/a";
}

EXPORT const char* MP_GetCallerID(int port)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port* p = Find(port);
    tText = p ? p->caller : "n/a";
    return tText.c_str();
}

EXPORT const char* MP_GetCallInfo(int port, int item)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port* p = Find(port);
    tText = !p ? "n/a" : item == 0 ? p->caller : item == 4 ? p->warning : "";
    return tText.c_str();
}

EXPORT int MP_GetAudioData(int port, int count, char* first, char* second, char* mixed)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port* p = Find(port);
    if (!p)
        return 0;
    int n = std::min<int>(count, static_cast<int>(p->first.size()));
    if (count == 0)
        return static_cast<int>(p->first.size());
    std::vector<uint8_t> a(p->first.begin(), p->first.begin() + n),
        b(p->second.begin(), p->second.begin() + n);
    p->first.erase(p->first.begin(), p->first.begin() + n);
    p->second.erase(p->second.begin(), p->second.begin() + n);
    if (first)
        std::memcpy(first, a.data(), a.size());
    if (second)
        std::memcpy(second, b.data(), b.size());
    if (mixed) {
        std::vector<int16_t> la = ALawToLinear(a), lb = ALawToLinear(b);
        for (int i = 0; i < n; ++i)
            la[i] = static_cast<int16_t>(std::clamp(la[i] + lb[i], -32768, 32767));
        std::vector<uint8_t> m = LinearToALaw(la);
        std::memcpy(mixed, m.data(), m.size());
    }
    return n;
}

EXPORT void MP_AudioMonitor(int port, int mode)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port* p = Find(port);
    if (!p)
        return;
    p->monitor = mode == 4 ? 0 : mode;
    if (p->monitor == 0) {
        p->first.clear();
        p->second.clear();
        p->pending[2] = false;
    }
}

EXPORT void MP_ControlMonitor(int, int) {}
EXPORT int MP_GetControlDataPBX(int, int, char*)
{
    return 0;
}

// The phone's control bytes as the port's control ring hands them out.
EXPORT int MP_GetControlDataPhone(int port, int count, char* buffer)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port* p = Find(port);
    if (!p)
        return 0;
    if (count == 0)
        return static_cast<int>(p->control.size());
    int n = std::min<int>(count, static_cast<int>(p->control.size()));
    std::copy_n(p->control.begin(), n, buffer);
    p->control.erase(p->control.begin(), p->control.begin() + n);
    return n;
}

EXPORT void MP_SetAudioGain(int port, int side, int gain)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    if (Port* p = Find(port))
        p->gain[side ? 1 : 0] = gain;
}

EXPORT void MP_AutoRecord(int port, int on)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    if (Port* p = Find(port))
        p->autoRecord = on;
}

EXPORT const char* MP_GetConfigEntry(const char*)
{
    return "";
}
EXPORT int MP_SetConfigEntry(const char*, const char*)
{
    return 0;
}
EXPORT int MP_DeviceCtrl(int, int, const char*)
{
    return 0;
}
EXPORT void MP_ControlAGC(int, int) {}
EXPORT void MP_ControlSpeaker(int, int) {}
EXPORT void MP_SetMicLevelBoost(int, int) {}
EXPORT void MP_SetEarLevelBoost(int, int) {}
EXPORT void MP_SetStartThreshold(int, int) {}
EXPORT void MP_SetLineGain(int, int)
{
    ++gLineGainCalls;
}
EXPORT void MP_SetEarGain(int, int) {}
EXPORT void MP_SetMicGain(int, int) {}
EXPORT void MP_SetPlaybackGain(int, int) {}
EXPORT void MP_SetMicTrigger(int, int, int) {}
EXPORT void MP_SetEarTrigger(int, int, int) {}
EXPORT void MP_SetIdle(int, int, int) {}
EXPORT int MP_GetMicLevelBoost(int)
{
    return 0;
}
EXPORT int MP_GetEarLevelBoost(int)
{
    return 0;
}
EXPORT int MP_GetStartThreshold(int)
{
    return 0;
}
EXPORT int MP_GetIdleThreshold(int)
{
    return 0;
}
EXPORT int MP_GetIdleTimeout(int)
{
    return 0;
}
EXPORT int MP_GetMicTrigger(int)
{
    return 0;
}
EXPORT int MP_GetEarTrigger(int)
{
    return 0;
}
EXPORT int MP_GetLineGain(int)
{
    return 0;
}
EXPORT int MP_GetEarGain(int)
{
    return 0;
}
EXPORT int MP_GetMicGain(int)
{
    return 0;
}
EXPORT int MP_GetPlaybackGain(int)
{
    return 0;
}
EXPORT int MP_GetEarThreshold(int)
{
    return 0;
}
EXPORT int MP_GetMicThreshold(int)
{
    return 0;
}
EXPORT int MP_GetDetectEarTrigger(int)
{
    return 0;
}
EXPORT int MP_GetDetectMicTrigger(int)
{
    return 0;
}

// ---- the script interface of the tests -----------------------------------------------------
extern "C" {

EXPORT void FakeReset()
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    gPorts.clear();
    gOpens = 0;
    gCloses = 0;
    gOnClose = nullptr;
}

// Steps run inside the next MP_Close, before the poll thread stops: what the plug-in hears
// of as it closes. The close waits until the poll thread has told the host of them.
EXPORT void FakeOnClose(void (*hook)())
{
    gOnClose = hook;
}

EXPORT void FakeSetStatus(int port, int status)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    gPorts[port].status = status;
    gPorts[port].pending[1] = true;
}

EXPORT void FakeSetCallState(int port, int state)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port& p = gPorts[port];
    if (p.state == state)
        return;
    p.state = state;
    p.pending[8] = true;
}

EXPORT void FakeSetCallerID(int port, const char* text)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port& p = gPorts[port];
    if (p.caller == text)
        return;
    p.caller = text;
    p.pending[9] = true;
}

EXPORT void FakeSetWarning(int port, const char* text)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    gPorts[port].warning = text;
    gPorts[port].pending[13] = true;
}

// Queues n A-law bytes per side while the port's monitor is on; returns the bytes taken.
EXPORT int FakePushAudio(int port, const uint8_t* first, const uint8_t* second, int n)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port& p = gPorts[port];
    if (p.monitor == 0 || n <= 0)
        return 0;
    p.first.insert(p.first.end(), first, first + n);
    p.second.insert(p.second.end(), second, second + n);
    while (p.first.size() > kAudioLimit) {
        p.first.pop_front();
        p.second.pop_front();
    }
    p.pending[2] = true;
    return n;
}

// Queues audio as FakePushAudio does but without reporting it: what the plug-in still
// holds when the host closes it.
EXPORT int FakeHoldAudio(int port, const uint8_t* first, const uint8_t* second, int n)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    const bool pending = gPorts[port].pending[2];
    const int taken = FakePushAudio(port, first, second, n);
    gPorts[port].pending[2] = pending;
    return taken;
}

EXPORT void FakePushControlPhone(int port, const char* bytes, int n)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port& p = gPorts[port];
    p.control.insert(p.control.end(), bytes, bytes + n);
    p.pending[4] = true;
}

EXPORT int FakeMonitor(int port)
{
    return Field(port, &Port::monitor, -1);
}

EXPORT int FakeAutoRecord(int port)
{
    return Field(port, &Port::autoRecord, -1);
}

EXPORT int FakeGain(int port, int side)
{
    std::lock_guard<std::recursive_mutex> g(gLock);
    Port* p = Find(port);
    return p ? p->gain[side ? 1 : 0] : -1;
}

EXPORT int FakeOpens()
{
    return gOpens;
}
EXPORT int FakeLineGainCalls()
{
    return gLineGainCalls;
}
EXPORT int FakeCloses()
{
    return gCloses;
}

// Waits until every pending event has been delivered and one more pass has run.
EXPORT int FakeSettle(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        bool pending;
        {
            std::lock_guard<std::recursive_mutex> g(gLock);
            pending = AnyPending();
        }
        if (!pending) {
            int pass = gPasses;
            while (gPasses < pass + 2 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return 0;
}

EXPORT void FakePushTone(int port, int ms, double f1, double f2)
{
    PushTone(port, ms, f1, f2);
}

} // extern "C"

namespace {

// Pushes a tone per side (f1 on the first, f2 on the second side) in 20 ms steps.
void PushTone(int port, int ms, double f1, double f2)
{
    static std::map<int, long> phase;
    for (int done = 0; done < ms && gRunning; done += 20) {
        std::vector<int16_t> a(160), b(160);
        long& t = phase[port];
        for (int i = 0; i < 160; ++i, ++t) {
            a[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * f1 * t / 8000.0));
            b[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * f2 * t / 8000.0));
        }
        std::vector<uint8_t> ea = LinearToALaw(a), eb = LinearToALaw(b);
        FakePushAudio(port, ea.data(), eb.data(), 160);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Lines: "status P V", "caller P TEXT", "state P S", "tone P MS F1 F2", "sleep MS", "await FILE",
// "mark FILE".
void RunScript(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    while (gRunning && std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        int port = 0;
        words >> verb;
        if (verb == "await") { // until the test makes the file: a step it takes first
            std::string path;
            words >> path;
            while (gRunning && !std::filesystem::exists(path))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (verb == "mark") { // tells the test the lines before are done
            std::string path;
            words >> path;
            std::ofstream{path};
            continue;
        }
        if (verb == "sleep") {
            int ms = 0;
            words >> ms;
            for (int i = 0; i < ms / 10 && gRunning; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        words >> port;
        if (verb == "status") {
            int v = 0;
            words >> v;
            FakeSetStatus(port, v);
        }
        if (verb == "state") {
            int v = 0;
            words >> v;
            FakeSetCallState(port, v);
        }
        if (verb == "caller") {
            std::string t;
            words >> t;
            FakeSetCallerID(port, t.c_str());
        }
        if (verb == "tone") {
            int ms = 0;
            double f1 = 0, f2 = 0;
            words >> ms >> f1 >> f2;
            PushTone(port, ms, f1, f2);
        }
    }
}

} // namespace
