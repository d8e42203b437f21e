#include "tapdevice/host/USBDetect.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/LibraryObjects.h"
#include "capture/PluginLog.h"
#include "capture/Settings.h"
#include "common/QVThread.h"
#include "platform/Event.h"
#include "platform/LoginWatch.h"
#include "tapdevice/host/KestraMkIICommsEngineHost.h"
#include "tapdevice/host/SleepingTapPorts.h"
#include "tapdevice/host/TapBus.h"
#include "tapdevice/host/TapRetry.h"
#include "tapdevice/host/USBDev.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DetectThread
{
    std::mutex lock;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::atomic<bool> scanRequested{false};
    std::function<std::unique_ptr<TapBus>()> factory;
    // Sleeps (true) and wakes (false) announced and not yet handled, oldest first; the count
    // of those handled, which the announcing thread waits for.
    std::mutex powerLock;
    std::condition_variable powerHandled;
    std::deque<bool> power;
    uint64_t announced = 0;
    uint64_t handled = 0;
    // The bus the thread waits on while it runs, woken by those with news for it.
    std::mutex busLock;
    TapBus* bus = nullptr;
};

std::atomic<DetectThread*> g_detect{nullptr};
std::atomic<bool> g_suspended{false};

DetectThread& Detect()
{
    return LazyInstance(g_detect, [] { return new DetectThread(); });
}

// The news (a scan asked for, a sleep or wake, the end) is stored before this is called: a
// thread between its look at the news and its wait is woken from that wait.
void WakeDetect(DetectThread& d)
{
    std::lock_guard<std::mutex> g(d.busLock);
    if (d.bus)
        d.bus->Wake();
}

// Shows the thread's bus to WakeDetect for as long as the thread waits on it.
class ShownBus
{
public:
    ShownBus(DetectThread& d, TapBus& bus) : d_(d) { Show(&bus); }
    ~ShownBus() { Show(nullptr); }
    ShownBus(const ShownBus&) = delete;
    ShownBus& operator=(const ShownBus&) = delete;

private:
    void Show(TapBus* bus)
    {
        std::lock_guard<std::mutex> g(d_.busLock);
        d_.bus = bus;
    }
    DetectThread& d_;
};

bool HasNews(DetectThread& d)
{
    if (d.quit || d.scanRequested)
        return true;
    std::lock_guard<std::mutex> g(d.powerLock);
    return !d.power.empty();
}

std::chrono::milliseconds RescanEvery()
{
    return std::chrono::milliseconds(USBDev::Timing().rescanEveryMs);
}

// A bus that cannot be woken is looked at this often.
constexpr int kPollMs = 100;

// A tap still waking up after the machine's wake gets the time that one still waking up after
// its arrival gets: a tap that cannot be started as it is found is tried again after the first
// back-off. Until then a tap not back is not taken for pulled out (its ports' stand-ins keep
// saying "not initialised"); one being started by then is back, and its start decides.
std::chrono::milliseconds WakeGrace()
{
    return std::chrono::milliseconds(std::max(USBDev::Timing().retryFirstMs, 1));
}

// When the last wake's grace ends; never outside a grace.
using WakeDeadline = Clock::time_point;
constexpr WakeDeadline kNoGrace = WakeDeadline::max();

// How long the thread may wait on the bus: until its next look of its own (the rescan, a
// failed tap's next start, the end of a wake's grace); arrivals, departures and news end the
// wait early. Each timed wake costs a timer's expiry and a look at every tap: ten a second
// were a tenth of the plug-in's processor time beside a replay of 160 calls.
int WaitMs(DetectThread& d, const TapBus& bus, Clock::time_point lastRescan, const WakeDeadline& graceEnds)
{
    if (!bus.CanBeWoken())
        return kPollMs;
    if (HasNews(d))
        return 0;
    if (g_suspended)
        return static_cast<int>(RescanEvery().count()); // only the wake's news matters
    const auto now = Clock::now();
    auto due = lastRescan + RescanEvery();
    // A start still due after the scan that was to make it (its tap not seen) is tried as
    // often as the bus was once looked at, not in a spin.
    if (const auto retry = TapRetry::Instance().NextStart(); retry && *retry < due)
        due = *retry > now ? *retry : now + std::chrono::milliseconds(kPollMs);
    if (graceEnds < due)
        due = std::max(graceEnds, now);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, RescanEvery().count()));
}

LoggerTapLog& TapLogOfPlugin()
{
    static LoggerTapLog log(PluginLog());
    return log;
}

void RemoveDevice(const std::shared_ptr<USBDev>& dev, TapRemoval why = TapRemoval::kStopped)
{
    dev->Remove(why);
    TapDeviceMap::Instance().Erase(dev->Name());
    // Back after the wake and gone again, or given up: not connected.
    if (why != TapRemoval::kSleep)
        SleepingTapPorts::Instance().Gone(dev->Name());
}

// Each removal pauses for its tap to take the initialise request: side by side, six taps are
// gone within the few seconds the login manager holds a sleep back for.
void RemoveAllDevices(TapRemoval why = TapRemoval::kStopped)
{
    std::vector<std::thread> removals;
    for (auto& dev : TapDeviceMap::Instance().All()) {
        try {
            removals.emplace_back([dev, why] { RemoveDevice(dev, why); });
        } catch (const std::system_error&) {
            RemoveDevice(dev, why); // no thread to be had: this one before the next
        }
    }
    for (auto& t : removals)
        t.join();
}

// Taps whose control thread gave up (exit code 1) are removed here, never from their own
// thread; true when one was.
bool RemoveZombies()
{
    bool removed = false;
    for (auto& dev : TapDeviceMap::Instance().All()) {
        if (dev->ControlThreadEnded() && dev->ControlExitCode() == 1) {
            PluginLog().Printf("\tRemoving Zombie Verrik: %s\n", dev->Name().c_str());
            RemoveDevice(dev);
            TapRetry::Instance().Failed(dev->Name());
            removed = true;
        }
    }
    return removed;
}

int ScanBusses(TapBus& bus)
{
    auto& map = TapDeviceMap::Instance();
    PluginLog().Printf("ScanBusses, USBDevMap entries=%d\n", static_cast<int>(map.Size()));
    std::vector<std::string> seen;
    int added = 0;
    for (const TapBusDevice& tap : bus.Scan()) {
        PluginLog().Printf(tap.type == 1 ? "\tFound Verrik II: %s\n" : "\tFound Verrik: %s\n",
                           tap.name.c_str());
        seen.push_back(tap.name);
        if (map.Find(tap.name)) {
            PluginLog().Printf("\t\tDevice already exists\n");
            continue;
        }
        if (!TapRetry::Instance().MayStart(tap.name))
            continue; // it failed to start and waits its turn
        PluginLog().Printf("\t\tNew device adding\n");
        added = 1;
        auto transport = bus.Open(tap);
        if (!transport || !transport->HasDevice()) {
            // Found while it still wakes or settles after its arrival: a failed start, tried
            // again after the same back-off, and written once in a run of failures.
            const std::string line = (transport ? transport->OpenError() : std::string()) +
                                     "\t\tFailed to open device, skipping\n";
            if (TapRetry::Instance().FirstReport(tap.name, line))
                PluginLog().Print(line);
            TapRetry::Instance().Failed(tap.name);
            continue;
        }
        auto host =
            std::make_unique<KestraMkIICommsEngineHostUSB>(std::move(transport), [](const std::string& key) {
                return capture::CSettings::Instance().Get(key);
            });
        auto dev = std::make_shared<USBDev>(tap.type, std::move(host), TapLogOfPlugin());
        map.Insert(dev);
        dev->StartThreads();
    }
    for (auto& dev : map.All())
        if (std::find(seen.begin(), seen.end(), dev->Name()) == seen.end())
            RemoveDevice(dev, TapRemoval::kUnplugged);
    TapRetry::Instance().KeepOnly(seen);
    return added;
}

void LogHotplug(const std::vector<TapBusEvent>& events)
{
    for (const TapBusEvent& e : events) {
        // "Verrik Inserted (%s)", "Verrik II Removed (%s)", ...
        PluginLog().Printf("%s %s (%s)\n", e.device.type == 1 ? "Verrik II" : "Verrik",
                           e.arrived ? "Inserted" : "Removed", e.device.name.c_str());
    }
}

// The login manager holds a sleep back this long at most by default: the taps are removed
// within it or not waited for.
constexpr auto kSleepDelay = std::chrono::milliseconds(4500);
// How long the detect thread waits, as it starts, for the login manager to say whether the
// machine sleeps; it answers within milliseconds unless it hangs.
constexpr int kSleepStateWaitMs = 1000;

// The login manager's sleep news, on its watch's thread: the flag at once, so that the taps'
// threads see it before anything else happens; the taps themselves on the detect thread,
// which the sleep waits for.
std::unique_ptr<platform::LoginWatch> WatchSleep(DetectThread* d)
{
    platform::LoginHandlers handlers;
    handlers.sleep = [d](bool sleeping) {
        if (sleeping)
            g_suspended = true;
        std::unique_lock<std::mutex> g(d->powerLock);
        d->power.push_back(sleeping);
        const uint64_t mine = ++d->announced;
        WakeDetect(*d);
        d->powerHandled.wait_for(g, kSleepDelay, [&] { return d->handled >= mine || d->quit; });
    };
    handlers.problem = [](const std::string& why) {
        PluginLog().Printf("USBDetectThread: system sleep is not watched (%s)\n", why.c_str());
    };
    return platform::WatchLogin(std::move(handlers));
}

// The wake's grace is over: the stand-ins of taps that are not back say "not connected", as
// for a tap pulled out while awake.
void EndWakeGrace(WakeDeadline& graceEnds)
{
    graceEnds = kNoGrace;
    std::vector<std::string> present;
    for (const auto& dev : TapDeviceMap::Instance().All())
        present.push_back(dev->Name());
    SleepingTapPorts::Instance().Woken(present);
}

void HandlePower(DetectThread* d, TapBus& bus, int& found, WakeDeadline& graceEnds)
{
    std::deque<bool> events;
    {
        std::lock_guard<std::mutex> g(d->powerLock);
        events.swap(d->power);
    }
    for (const bool sleeping : events) {
        if (sleeping) {
            g_suspended = true;
            // Asleep again within a wake's grace: the taps not back are still asleep, and
            // the next wake gives them their time anew.
            graceEnds = kNoGrace;
            RemoveAllDevices(TapRemoval::kSleep);
            PluginLog().Printf("PBT_APMSUSPEND\n");
        } else {
            g_suspended = false;
            PluginLog().Printf("PBT_APMRESUMESUSPEND\n");
            RemoveAllDevices(TapRemoval::kSleep);
            found = ScanBusses(bus) || found;
            graceEnds = Clock::now() + WakeGrace();
        }
        std::lock_guard<std::mutex> g(d->powerLock);
        ++d->handled;
        d->powerHandled.notify_all();
    }
}

void DetectThreadProc(DetectThread* d)
{
    PluginLog().Printf("USBDetectThread Starting up (id=0x%08x)\n", CurrentThreadId());
    RemoveAllDevices();
    std::unique_ptr<TapBus> bus = d->factory ? d->factory() : OpenLibusbBus();
    if (!bus) {
        PluginLog().Printf("Failed to load libUSB0.dll - USB Driver not installed\n");
        return;
    }
    {
        std::lock_guard<std::mutex> g(d->powerLock);
        d->power.clear();
        d->handled = d->announced;
    }
    g_suspended = false;
    TapRetry::Instance().Clear();
    const ShownBus shown(*d, *bus);
    const auto sleepWatch = WatchSleep(d);
    // Opened while the machine goes to sleep or sleeps (a host may reload the plug-in at any
    // time), the plug-in starts no tap before the wake.
    if (sleepWatch->WaitForSleepState(kSleepStateWaitMs))
        g_suspended = true;
    int found = g_suspended ? 0 : ScanBusses(*bus);
    int rescans = 0;
    auto last = Clock::now();
    WakeDeadline graceEnds = kNoGrace;
    while (!d->quit) {
        // Before each wait, which may last until the rescan: without a tap nothing has to be
        // closed first, and the machine's sleep is not held back.
        sleepWatch->DelaySleep(TapDeviceMap::Instance().Size() > 0);
        const bool changed = bus->WaitForEvents(WaitMs(*d, *bus, last, graceEnds));
        HandlePower(d, *bus, found, graceEnds);
        LogHotplug(bus->TakeEvents());
        // A tap given up was reset, which on Linux does not make it arrive again: it leaves the
        // map first, so that the scan finds it new and starts it afresh. Asleep, a request
        // left from before the sleep is dropped: the wake scans the bus anew.
        const bool requested = d->scanRequested.exchange(false) && !g_suspended;
        if (requested)
            RemoveZombies();
        const auto now = Clock::now();
        const auto retry = TapRetry::Instance().NextStart();
        const bool retryDue = !g_suspended && retry && now >= *retry;
        // Asleep, taps that the bus reports are left alone: the wake scans it anew.
        if ((changed || requested || retryDue) && !g_suspended)
            found = ScanBusses(*bus) || found;
        // After the scan of a start due by then (a start is due before the grace that began
        // with its failure ends): a tap tried again then is back.
        if (!g_suspended && now >= graceEnds)
            EndWakeGrace(graceEnds);
        if (!g_suspended && Clock::now() - last >= RescanEvery()) {
            if (RemoveZombies())
                found = ScanBusses(*bus) || found;
            if (!found && rescans <= 4) {
                found = ScanBusses(*bus);
                ++rescans;
            }
            last = Clock::now();
        }
    }
    RemoveAllDevices();
    SleepingTapPorts::Instance().Clear();
}

std::string AddressText(const uint8_t* address, bool ipv4)
{
    if (!address)
        return "<error>";
    if (ipv4) {
        int32_t octets[4];
        std::memcpy(octets, address, sizeof octets);
        return std::to_string(octets[0] & 0xFF) + "." + std::to_string(octets[1] & 0xFF) + "." +
               std::to_string(octets[2] & 0xFF) + "." + std::to_string(octets[3] & 0xFF);
    }
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET6, address, text, sizeof text) ? text : "<error>";
}

} // namespace

void SetTapBusFactory(std::function<std::unique_ptr<TapBus>()> factory)
{
    DetectThread& d = Detect();
    std::lock_guard<std::mutex> hold(d.lock);
    d.factory = std::move(factory);
}

void RequestTapScan()
{
    DetectThread& d = Detect();
    d.scanRequested = true;
    WakeDetect(d);
}

bool SystemSuspended()
{
    return g_suspended;
}

bool StartUSBDetectThread()
{
    DetectThread& d = Detect();
    std::lock_guard<std::mutex> hold(d.lock);
    if (d.thread.joinable())
        return false;
    if (!d.factory)
        LoadLibusb();
    d.quit = false;
    d.thread = std::thread(DetectThreadProc, &d);
    return true;
}

bool StopUSBDetectThread()
{
    DetectThread& d = Detect();
    std::lock_guard<std::mutex> hold(d.lock);
    if (!d.thread.joinable())
        return false;
    {
        std::lock_guard<std::mutex> g(d.powerLock);
        d.quit = true;
        d.powerHandled.notify_all();
    }
    WakeDetect(d);
    d.thread.join();
    return true;
}

void ReleaseUSBDetect()
{
    StopUSBDetectThread();
    ReleaseInstance(g_detect);
}

bool USBDetectThreadRunning()
{
    DetectThread& d = Detect();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.thread.joinable();
}

int SetVerrikFilter(CUSBHost* host, int channel, const uint8_t* address, int rtpPort, int rtcpPort, bool ipv4)
{
    PluginLog().Printf("Setting Verrik filter: channel=%d, IP=%s, Port=%d.\n", channel,
                       AddressText(address, ipv4).c_str(), rtpPort);
    if (!host || !address || channel < 0 || channel >= KestraMkIICommsEngineHost::kChannels)
        return 0;
    const uint8_t ch = static_cast<uint8_t>(channel);
    const uint16_t rtcp = static_cast<uint16_t>(rtcpPort ? rtcpPort : rtpPort + 1);
    auto queue = [&](int sub, std::vector<uint8_t> payload) {
        host->QueueForSending(
            std::make_shared<CommsMessage>(1, sub, 1, static_cast<int>(payload.size()), payload.data()));
    };
    queue(36, {ch, static_cast<uint8_t>(rtpPort), static_cast<uint8_t>(rtpPort >> 8)});
    queue(37, {ch, static_cast<uint8_t>(rtcp), static_cast<uint8_t>(rtcp >> 8)});
    std::vector<uint8_t> v4 = {ch, 0xFF, 0xFF, 0xFF, 0xFF, 24};
    std::vector<uint8_t> v6(18, 0xFF);
    v6[0] = ch;
    if (ipv4) {
        int32_t octets[4];
        std::memcpy(octets, address, sizeof octets);
        for (int i = 0; i < 4; ++i)
            v4[1 + i] = static_cast<uint8_t>(octets[i]);
    } else {
        std::memcpy(v6.data() + 1, address, 16);
    }
    queue(38, v4);
    queue(39, v6);
    return 0;
}
