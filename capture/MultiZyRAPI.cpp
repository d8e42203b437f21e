// The MP_* family of the plug-in's API. Texts go back in buffers of the calling thread, so
// hosts on different threads never see each other's answers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "capture/CaptureDeviceHook.h"
#include "capture/Device.h"
#include "capture/G711.h"
#include "capture/JitterBuffer.h"
#include "capture/JitterStorePool.h"
#include "capture/MultiZyRInternal.h"
#include "capture/PacketGroupPool.h"
#include "capture/PluginLog.h"
#include "capture/Port.h"
#include "capture/PortManager.h"
#include "capture/RTPStream.h"
#include "capture/Settings.h"
#include "common/QVSysUtils.h"
#include "common/RingStoragePool.h"
#include "tapdevice/host/SleepingTapPorts.h"
#include "tapdevice/host/TapRetry.h"
#include "tapdevice/host/USBDetect.h"
#include "tapdevice/host/USBDev.h"

namespace {

// A close takes the plug-in from open to closing, and only one does: a second close, from
// any thread and at any time (a host's exit-time code after the plug-in's own exit handler
// closed it, a callback while the host's main thread closes, a close with nothing open),
// finds nothing open and returns at once. It touches none of the library's objects, so it
// is safe even after exit() has destroyed the static ones.
// An open takes it from closed to opening, and only one does (see BeginOpen). The state is
// trivially destroyed, and its waits need no object of the library's.
// Once the host exits, the plug-in's exit handler ends it: no open is made after that.
enum class PluginState { kClosed, kOpening, kOpen, kClosing, kEnded };
std::atomic<PluginState> g_state{PluginState::kClosed};
// Set as the host exits: no open begins from then on, so that the exit handler waits only for
// an open or a close already running (a thread that opens and closes back to back would
// otherwise never leave it a moment with neither).
std::atomic<bool> g_exiting{false};
std::atomic<CloseSeam> g_closeSeam{nullptr};

template <size_t N> const char* Return(char (&buffer)[N], const std::string& text)
{
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return buffer;
}

// The text of a port's field, or "n/a" for an unregistered port, in a per-thread buffer.
const char* PortText(int port, int event)
{
    thread_local char buffer[80];
    return Return(buffer,
                  CPortManager::Instance().WithPort(port, std::string("n/a"), [event](CPort& p, CDevice*) {
                      return event > 0 ? p.HostText(event) : std::string("\xBF\xBF\xBF");
                  }));
}

std::string HardwareText(CDevice* device)
{
    if (!device)
        return "n/a";
    std::string version = device->GetVersion();
    switch (device->GetType()) {
    case 1:
        return "Kestra 01 " + version;
    case 4:
        return "Kestra 04 " + version;
    case 5:
        return "Verrik " + version;
    case 6:
        return "Ether " + version + " - " + device->GetVersion2();
    case 7:
        return "Kestra 04 mkII " + version;
    default:
        return "n/a";
    }
}

std::string CaptureSetting(const char* key)
{
    return capture::CSettings::Instance().Get(key).substr(0, 255);
}

} // namespace

bool IsPluginOpen()
{
    return g_state.load() == PluginState::kOpen;
}

namespace {

// Long enough for an open or a close on another thread; a host whose other thread does not
// end it by then (held in its own code) ends without the plug-in's close.
constexpr auto kOtherThreadWaitAtExit = std::chrono::seconds(10);

// Another thread opens or closes the plug-in as the host exits: exit() would destroy the
// library's objects under it, so the handler waits for it to end first. On the poll thread
// (a host that exits from its callback) the pass's hold of the port table is let go
// meanwhile, since the open registers its ports under it, and the close stops the poll
// thread without waiting for it: that thread is the one ending the process.
bool OpensOrCloses(PluginState state)
{
    return state == PluginState::kOpening || state == PluginState::kClosing;
}

// Waits until no open or close runs, up to `end`; false when one still runs then.
bool WaitForOtherThreadsOpenOrClose(std::chrono::steady_clock::time_point end)
{
    if (!OpensOrCloses(g_state.load()))
        return true;
    CPortManager& manager = CPortManager::Instance();
    if (manager.IsPollThread())
        manager.PollThreadEndsTheProcess();
    bool ended = true;
    manager.OutsideThePass([&] {
        while (OpensOrCloses(g_state.load())) {
            if (std::chrono::steady_clock::now() > end) {
                ended = false;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    return ended;
}

// A host that calls exit() with the plug-in open: the plug-in closes before exit() destroys
// the library's static objects, which its threads and its close use. It tells the host
// nothing more: the host's own objects may be going already, and what it was told stays
// with it (a host that crashes in exit() loses what its C library still buffered).
// An open or a close that another thread runs then ends first (see above), and no open
// begins after the handler.
void CloseAtExit()
{
    g_exiting.store(true);
    const auto end = std::chrono::steady_clock::now() + kOtherThreadWaitAtExit;
    for (;;) {
        if (!WaitForOtherThreadsOpenOrClose(end)) {
            PluginLog().Printf("*** ### WARNING ### the host exits while another thread opens or closes the "
                               "plug-in, which did not end within %d s\n",
                               static_cast<int>(kOtherThreadWaitAtExit.count()));
            return;
        }
        // Closed: no open begins from now on (one waiting for a close, on another thread,
        // would run under exit()'s destruction of the library's objects).
        PluginState closed = PluginState::kClosed;
        if (g_state.compare_exchange_strong(closed, PluginState::kEnded)) {
            g_state.notify_all();
            return;
        }
        if (closed != PluginState::kOpen)
            continue;
        PluginLog().Printf("*** The host exits with the plug-in open: it closes without calling the host\n");
        CPortManager::Instance().SetCallback(nullptr);
        CPortManager::Instance().SetTextCallback(nullptr);
        MP_Close();
    }
}

// exit() destroys static objects in the reverse order of their making, and runs the handler
// registered here in its place among them: the objects the running plug-in makes on first
// use are made first, so they are still there when the handler closes the plug-in. (Those
// made before the library's load had ended come after it anyway.) Once per load: a library
// unloaded and loaded again registers again.
void CloseBeforeStaticsAtExit()
{
    static const bool registered = [] {
        RingStoragePool::Shared();
        PacketGroupPool::Shared();
        BlockPool::Shared();
        JitterStorePool::Shared();
        TapDeviceMap::Instance();
        TapRetry::Instance();
        SleepingTapPorts::Instance();
        RTPStream::MakeTables();
        return std::atexit(CloseAtExit) == 0;
    }();
    if (!registered)
        PluginLog().Printf("*** MP_Open - ### WARNING ### no close at exit: a host's exit() may fail\n");
}

// An open while the plug-in is open (or being opened) changes nothing. An open while another
// thread closes it would start the capture again under the close that stops it: it waits for
// that close to end, and then opens (a host whose callback closes the plug-in while its main
// thread opens it ends up open). Not so from the host's callback: the close waits for the
// thread that calls it, so the open is not made there.
bool BeginOpen()
{
    bool told = false;
    for (;;) {
        PluginState state = g_state.load();
        if (state == PluginState::kEnded || g_exiting.load())
            return false; // the process exits: the library's objects go (no log either)
        if (state == PluginState::kClosed && g_state.compare_exchange_strong(state, PluginState::kOpening))
            return true;
        if (state == PluginState::kOpen || state == PluginState::kOpening) {
            PluginLog().Printf("*** MP_Open - the plug-in is open already: nothing to do\n");
            return false;
        }
        if (state != PluginState::kClosing)
            continue;
        if (CPortManager::Instance().IsPollThread()) {
            PluginLog().Printf("*** MP_Open - ### WARNING ### called back while another thread "
                               "closes the plug-in, which waits for this callback: not opened\n");
            return false;
        }
        if (!std::exchange(told, true))
            PluginLog().Printf("*** MP_Open - waits for the close another thread makes\n");
        g_state.wait(PluginState::kClosing);
    }
}

} // namespace

void SetCloseSeam(CloseSeam seam)
{
    g_closeSeam.store(seam);
}

void MP_Open()
{
    PluginLog().Printf("*** MP_Open - Entry\n");
    if (!BeginOpen())
        return;
    CloseBeforeStaticsAtExit();
    capture::CSettings::Instance().Open();
    StartUSBDetectThread();
    for (int index = 0; index < 2; ++index) {
        std::string name = CaptureSetting(index == 0 ? "CaptureDevice" : "CaptureDevice1");
        if (!name.empty())
            OpenCaptureDevice(index, name);
    }
    // Open before the host can be called: a host that closes from its first callback closes it.
    g_state.store(PluginState::kOpen);
    CPortManager::Instance().Start();
    PluginLog().Printf("*** MP_Open - Exit\n");
}

namespace {

// Long enough for a host that writes what it is told into files; a host that does not
// answer by then loses the rest of the call, not its close.
constexpr auto kCloseDeliveryWait = std::chrono::seconds(2);

// Tells the host of what its ports hold, on the poll thread, while the close waits: a host
// that takes its own lock in its callback and around its calls of the plug-in is never
// called back on its own stack. A host that closes from inside its callback (on the poll
// thread) is not called again.
void TellHostBeforeClose(const char* what)
{
    CPortManager& manager = CPortManager::Instance();
    const bool listening = manager.HasCallback() || manager.GetTextCallback();
    if (listening && manager.IsRunning() && !manager.IsPollThread() &&
        !manager.DeliverPendingNow(kCloseDeliveryWait))
        PluginLog().Printf("*** MP_Close - ### WARNING ### the host was not told of %s within %d s\n", what,
                           static_cast<int>(kCloseDeliveryWait.count()));
}

// What the open calls' streams still hold goes into their ports, and the host hears of it
// at once, while its ports still exist: a host that closes in the middle of a call keeps
// the call up to the close. What the capture has received by then reaches the streams
// first (outside the port manager's lock: the devices' workers may be calling the host,
// whose calls take that lock), and nothing the capture hands over later is decoded: a call
// the host hears of is one whose audio the pump below still reaches. A call that this starts
// is told before the streams are pumped: the host switches its port's audio monitor on, and
// the port takes the call so far.
void FlushAllCallAudio()
{
    CloseCaptureIntake();
    TellHostBeforeClose("the calls begun last");
    std::set<CDevice*> devices;
    CPortManager::Instance().ForEachSlotDevice([&](CDevice* d) {
        if (devices.insert(d).second)
            d->FlushCallAudio(nullptr);
    });
    TellHostBeforeClose("the calls' last audio");
}

} // namespace

void MP_Close()
{
    PluginState open = PluginState::kOpen;
    if (!g_state.compare_exchange_strong(open, PluginState::kClosing))
        return;
    PluginLog().Printf("*** MP_Close - Entry\n");
    CPortManager::Instance().Closing();
    // Closed from inside a host callback, the pass's hold of the port table is let go: the
    // taps' threads this waits for take their ports off the table, or stand in for them at a
    // sleep, under its lock.
    CPortManager::Instance().OutsideThePass([] {
        if (const CloseSeam seam = g_closeSeam.load())
            seam();
        FlushAllCallAudio();
        if (StopUSBDetectThread())
            PluginLog().Printf("*** MP_Close - USBDetectThread Terminated\n");
        for (int index = 0; index < 2; ++index)
            if (!CaptureSetting(index == 0 ? "CaptureDevice" : "CaptureDevice1").empty())
                CloseCaptureDevice(index);
        CPortManager::Instance().Stop();
        capture::CSettings::Instance().Close();
    });
    g_state.store(PluginState::kClosed);
    g_state.notify_all(); // an open on another thread waits for this
    PluginLog().Printf("*** MP_Close - Exit\n");
}

void MP_SetCallback(MP_CALLBACK callback)
{
    CPortManager::Instance().SetCallback(callback);
}

const char* MP_GetSwType()
{
    return "NOIUN";
}

const char* MP_GetSwVersion()
{
    static const std::string version = [] {
        std::string v = QVSysUtils::GetModuleVersion();
        return v.empty() ? std::string("Unknown") : v;
    }();
    return version.c_str();
}

int MP_GetDataFormat()
{
    return MULTIZYR_DATA_FORMAT_ALAW;
}
int16_t MP_ConvertData(uint8_t alaw)
{
    return ALawToLinear(alaw);
}
int MP_GetMaxNumPorts()
{
    return MULTIZYR_MAX_PORTS;
}
int MP_GetIfSerialNo(int slot)
{
    return CPortManager::Instance().GetPortNumberAt(slot);
}

int MP_GetStatus(int port)
{
    return CPortManager::Instance().WithPort(port, -1, [](CPort& p, CDevice*) { return p.GetStatus(); });
}

int MP_GetCallState(int port)
{
    return CPortManager::Instance().WithPort(port, -1, [](CPort& p, CDevice*) { return p.HostCallState(); });
}

const char* MP_GetIfType(int port)
{
    thread_local char buffer[64];
    return Return(buffer, CPortManager::Instance().WithPort(port, std::string("n/a"), [](CPort&, CDevice* d) {
        return std::string(d ? d->GetName() : "n/a");
    }));
}

const char* MP_GetHwVersion(int port)
{
    thread_local char buffer[128];
    return Return(buffer, CPortManager::Instance().WithPort(
                              port, std::string("n/a"), [](CPort&, CDevice* d) { return HardwareText(d); }));
}

const char* MP_GetCallerID(int port)
{
    return PortText(port, EVENT_CALLER_ID);
}

const char* MP_GetCallInfo(int port, int item)
{
    int event = CPort::CallInfoEvent(item);
    return PortText(port, event > 0 ? event : -1);
}

int MP_GetAudioData(int port, int count, char* first, char* second, char* mixed)
{
    return CPortManager::Instance().WithPort(
        port, 0, [&](CPort& p, CDevice*) { return p.ReadAudio(count, first, second, mixed); });
}

// A host that stops listening to a port in the middle of a call (it stops recording that
// call) can still get the call up to the stop: what has been received reaches the call's
// streams, they are pumped into the port, and the port keeps that audio until the poll
// thread has announced it to the host's callback. The host is not called from in here: hosts stop a port from
// their callback, under their own lock. A host that was told the port's call ended stops no
// call: the call's audio was pumped at its end, and a call open on the port now is the
// next one, whose start the host has not been told yet. Its audio stays in its streams for
// the host's monitor: pumped now, into a port that stops, the call would lose its start, and
// waiting for the capture's hand-over would hold back the news of that start.
void MP_AudioMonitor(int port, int mode)
{
    if (mode == 4)
        mode = 0;
    CPortManager& manager = CPortManager::Instance();
    const bool stops =
        mode == 0 && manager.WithPort(port, 0, [](CPort& p, CDevice*) { return p.GetAudioMonitor(); }) != 0;
    const bool flushes = stops && manager.ToldCallState(port) != CALL_IDLE;
    if (flushes)
        HandOverCapturedPackets();
    manager.WithPort(port, 0, [&](CPort& p, CDevice* d) {
        if (stops && d && p.GetAudioMonitor() != 0) {
            if (flushes)
                d->FlushCallAudio(&p);
            if (manager.HasCallback())
                p.StopAudioMonitorAfterPoll();
            else // nobody to announce it to: the port lets it go at once
                p.SetAudioMonitor(0);
        } else {
            p.SetAudioMonitor(mode);
        }
        if (d)
            d->OnAudioMonitor();
        return 0;
    });
}

void MP_ControlMonitor(int port, int on)
{
    CPortManager::Instance().WithPort(port, 0, [on](CPort& p, CDevice* d) {
        p.SetControlMonitor(on);
        if (d)
            d->OnControlMonitor(on);
        return 0;
    });
}

int MP_GetControlDataPBX(int port, int count, char* buffer)
{
    return CPortManager::Instance().WithPort(
        port, 0, [&](CPort& p, CDevice*) { return p.ReadControlPBX(count, buffer); });
}

int MP_GetControlDataPhone(int port, int count, char* buffer)
{
    return CPortManager::Instance().WithPort(
        port, 0, [&](CPort& p, CDevice*) { return p.ReadControlPhone(count, buffer); });
}

void MP_SetAudioGain(int port, int side, int gain)
{
    CPortManager::Instance().WithPort(port, 0, [&](CPort& p, CDevice*) {
        p.SetGain(side, gain);
        return 0;
    });
}

void MP_AutoRecord(int port, int on)
{
    CPortManager::Instance().WithPort(port, 0, [on](CPort& p, CDevice*) {
        p.SetAutoRecord(on);
        return 0;
    });
}

const char* MP_GetConfigEntry(const char* key)
{
    thread_local char buffer[capture::CSettings::kMaxValue + 1];
    return Return(buffer, key ? capture::CSettings::Instance().GetEntry(key) : std::string());
}

int MP_SetConfigEntry(const char* key, const char* value)
{
    if (key) // an empty or malformed key is refused, with a log line, by Set
        capture::CSettings::Instance().Set(key, value ? value : "");
    return 0;
}

int MP_DeviceCtrl(int port, int command, const char* text)
{
    CPortManager& manager = CPortManager::Instance();
    if (port == 0) {
        manager.ForEachSlotDevice([&](CDevice* d) { d->DeviceCtrl(0, command, text); });
        return 0;
    }
    return manager.WithPort(port, -1,
                            [&](CPort&, CDevice* d) { return d ? d->DeviceCtrl(port, command, text) : -1; });
}

int MP_GetIntfName(int, int index, char* name, char* description)
{
    std::string entryName, entryDescription;
    int count = CaptureInterfaceEntry(index, entryName, entryDescription);
    if (index < 0 || index >= count)
        return count;
    // The hosts' buffers hold 260 bytes: at most 259 and the terminating zero.
    auto copy = [](char* out, const std::string& text) {
        if (!out)
            return;
        size_t n = std::min<size_t>(text.size(), 259);
        std::memcpy(out, text.data(), n);
        out[n] = 0;
    };
    copy(name, entryName);
    copy(description, entryDescription);
    return count;
}

// Controls of the maker's other devices: nothing on this one.
void MP_ControlAGC(int, int) {}
void MP_ControlSpeaker(int, int) {}
void MP_SetMicLevelBoost(int, int) {}
void MP_SetEarLevelBoost(int, int) {}
void MP_SetStartThreshold(int, int) {}
void MP_SetLineGain(int, int) {}
void MP_SetEarGain(int, int) {}
void MP_SetMicGain(int, int) {}
void MP_SetPlaybackGain(int, int) {}
void MP_SetMicTrigger(int, int, int) {}
void MP_SetEarTrigger(int, int, int) {}
void MP_SetIdle(int, int, int) {}
int MP_GetMicLevelBoost(int)
{
    return 0;
}
int MP_GetEarLevelBoost(int)
{
    return 0;
}
int MP_GetStartThreshold(int)
{
    return 0;
}
int MP_GetIdleThreshold(int)
{
    return 0;
}
int MP_GetIdleTimeout(int)
{
    return 0;
}
int MP_GetMicTrigger(int)
{
    return 0;
}
int MP_GetEarTrigger(int)
{
    return 0;
}
int MP_GetLineGain(int)
{
    return 0;
}
int MP_GetEarGain(int)
{
    return 0;
}
int MP_GetMicGain(int)
{
    return 0;
}
int MP_GetPlaybackGain(int)
{
    return 0;
}
int MP_GetEarThreshold(int)
{
    return 0;
}
int MP_GetMicThreshold(int)
{
    return 0;
}
int MP_GetDetectEarTrigger(int)
{
    return 0;
}
int MP_GetDetectMicTrigger(int)
{
    return 0;
}
