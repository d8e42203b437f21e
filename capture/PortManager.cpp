#include "capture/PortManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "capture/Banner.h"
#include "capture/LibraryObjects.h"
#include "capture/PluginLog.h"
#include "capture/Port.h"
#include "platform/MachineInfo.h"
#include "platform/SysInfo.h"

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int LocalDayOfMonth()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_mday;
}

} // namespace

namespace {
std::atomic<CPortManager*> g_manager{nullptr};
// The pass's hold of the manager lock while the host is called under it on this thread.
thread_local std::unique_lock<std::recursive_mutex>* t_passHold = nullptr;
} // namespace

CPortManager& CPortManager::Instance()
{
    return LazyInstance(g_manager, [] { return new CPortManager(); });
}

void CPortManager::ReleaseInstance()
{
    ::ReleaseInstance(g_manager);
}

CPortManager::CPortManager() = default;

CPortManager::~CPortManager()
{
    Stop();
    // Released on the poll thread itself (a host that exits from inside a callback): the
    // thread is the one ending the process.
    if (thread_.joinable() &&
        (thread_.get_id() == std::this_thread::get_id() || pollThreadEndsTheProcess_.load()))
        thread_.detach();
}

int CPortManager::RegisterPort(CPort* port, CDevice* device, int channel)
{
    if (!port)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& slot : slots_) {
        if (slot.port)
            continue;
        slot = Slot{port, device, channel, ++registrations_};
        return 1;
    }
    return 0;
}

int CPortManager::UnregisterPort(CPort* port)
{
    if (!port)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& slot : slots_) {
        if (slot.port != port)
            continue;
        slot = Slot{};
        unregistrations_.fetch_add(1);
        return 1;
    }
    return 0;
}

int CPortManager::FindPort(int portNumber)
{
    if (portNumber == 0)
        return kSlots;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (int i = 0; i < kSlots; ++i)
        if (slots_[i].port && slots_[i].port->GetPortNumber() == portNumber)
            return i;
    return kSlots;
}

int CPortManager::GetPortNumberAt(int slot)
{
    if (slot < 0 || slot >= kSlots)
        return 0;
    // Taken under the lock (unlike the design) so that a port being unregistered and
    // destroyed on a capture thread is never read.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return slots_[slot].port ? slots_[slot].port->GetPortNumber() : 0;
}

void CPortManager::NoteToldCallState(int portNumber, int state)
{
    std::lock_guard<std::mutex> hold(toldLock_);
    told_[portNumber] = state;
}

int CPortManager::ToldCallState(int portNumber) const
{
    std::lock_guard<std::mutex> hold(toldLock_);
    const auto it = told_.find(portNumber);
    return it == told_.end() ? -1 : it->second;
}

int CPortManager::PollPass(MP_CALLBACK callback)
{
    const int made = DeliverImmediate();
    return callback ? made + PollEvents(callback) : made;
}

// Taken from the ports under the lock and made without it: the host's other threads are
// not held up by a callback that waits for them. A port unregistered meanwhile (its device
// closed, perhaps by the host from one of these callbacks) has nothing more to say. The
// audio a port held when its call state changed is announced before the change: at a
// call's end the pump has just handed the port the rest of the call, and the host hears
// all of a call before its end, and before the start of the phone's next call.
int CPortManager::DeliverImmediate()
{
    std::vector<CPort::Immediate> due;
    uint64_t unregistered;
    // Counted before they are taken from the ports, until all are made: a port's owner that
    // waits for them to be told sees them queued or counted, never neither, and keeps the port.
    immediateInFlight_.fetch_add(1);
    struct InFlight
    {
        std::atomic<int>& count;
        ~InFlight() { count.fetch_sub(1); }
    } inFlight{immediateInFlight_};
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (auto& slot : slots_)
            if (slot.port)
                slot.port->TakeImmediate(due);
        unregistered = unregistrations_.load();
    }
    auto stillThere = [&](const CPort::Immediate& d) {
        return unregistrations_.load() == unregistered || FindPort(d.port) < kSlots;
    };
    int made = 0;
    for (const CPort::Immediate& d : due) {
        if (d.audioBefore && stillThere(d))
            made += AnnounceAudioOf(d.source) ? 1 : 0;
        if (stillThere(d))
            made += CPort::MakeImmediate(d) ? 1 : 0;
    }
    return made;
}

template <class Call> auto CPortManager::CallHost(std::unique_lock<std::recursive_mutex>& hold, Call&& call)
{
    std::unique_lock<std::recursive_mutex>* const outer = t_passHold;
    t_passHold = &hold;
    const auto result = call();
    t_passHold = outer;
    return result;
}

void CPortManager::OutsideThePass(const std::function<void()>& fn)
{
    std::unique_lock<std::recursive_mutex>* const hold = t_passHold;
    if (!hold || !hold->owns_lock()) {
        fn();
        return;
    }
    t_passHold = nullptr;
    hold->unlock();
    fn();
    hold->lock();
    t_passHold = hold;
}

// Under the lock, as in a pass, and only while the port is registered.
bool CPortManager::AnnounceAudioOf(const CPort* port)
{
    std::unique_lock<std::recursive_mutex> hold(lock_);
    for (auto& slot : slots_) {
        if (slot.port != port)
            continue;
        CPort* const registered = slot.port;
        const uint64_t registration = slot.registration;
        const bool announced = CallHost(hold, [&] { return registered->PollAudioEvent(GetCallback()); });
        // The host may have closed the plug-in from the callback: the port is then gone.
        if (announced && slot.port == registered && slot.registration == registration)
            registered->AudioAnnounced();
        return announced;
    }
    return false;
}

int CPortManager::PollEvents(MP_CALLBACK callback)
{
    std::unique_lock<std::recursive_mutex> hold(lock_);
    int cursor = cursor_.load();
    int delivered = 0;
    int slot = cursor;
    do {
        slot = (slot + 1) % kSlots;
        CPort* port = slots_[slot].port;
        if (!port)
            continue;
        const uint64_t registration = slots_[slot].registration;
        const int event = CallHost(hold, [&] { return port->PollEvent(callback); });
        delivered += event != 0 ? 1 : 0;
        // The host may have closed the plug-in from the callback: the port is then gone.
        if (event == EVENT_AUDIO && slots_[slot].port == port && slots_[slot].registration == registration)
            port->AudioAnnounced();
    } while (slot != cursor && delivered < kMaxEventsPerPass);
    cursor_.store(slot);
    return delivered;
}

bool CPortManager::WaitUntilTold(const std::function<bool()>& pending, bool bounded)
{
    const auto end = std::chrono::steady_clock::now() + kBoundedTellWait;
    for (;;) {
        if (!pending() && immediateInFlight_.load() == 0)
            return true;
        if (!HasCallback() || IsPollThread())
            return false;
        const bool tellsInTheEnd = IsRunning() && !closing_.load();
        if ((bounded || !tellsInTheEnd) && std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CPortManager::Start()
{
    closing_.store(false);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        stop_.Reset(); // closed and opened again from inside a callback: this thread goes on
        return;
    }
    if (IsRunning())
        return;
    if (thread_.joinable())
        thread_.join(); // stopped from inside a callback: it has ended, or ends now
    stop_.Reset();
    thread_ = std::thread(&CPortManager::ThreadProc, this);
}

void CPortManager::Stop()
{
    if (!thread_.joinable())
        return;
    stop_.Set();
    if (thread_.get_id() == std::this_thread::get_id()) {
        PluginLog().Printf("CPortManager::Stop called from the poll thread; it ends after this pass\n");
        return;
    }
    if (pollThreadEndsTheProcess_.load())
        return;
    thread_.join();
}

bool CPortManager::DeliverPendingNow(std::chrono::milliseconds timeout)
{
    if (!IsRunning() || thread_.get_id() == std::this_thread::get_id() || pollThreadEndsTheProcess_.load())
        return false;
    std::unique_lock<std::mutex> lock(promptLock_);
    const uint64_t ticket = ++promptsAsked_;
    prompt_.Set();
    return promptServed_.wait_for(lock, timeout, [&] { return promptsServed_ >= ticket; });
}

void CPortManager::ServePromptPasses()
{
    uint64_t asked;
    {
        std::lock_guard<std::mutex> lock(promptLock_);
        asked = promptsAsked_;
    }
    for (int pass = 0; pass < kMaxPromptPasses && PollPass(GetCallback()) > 0; ++pass) {
    }
    std::lock_guard<std::mutex> lock(promptLock_);
    promptsServed_ = asked;
    promptServed_.notify_all();
}

void CPortManager::ThreadProc()
{
    int day = LocalDayOfMonth();
    platform::CpuUsagePercent(); // the first sample, so the first periodic figure is real
    int64_t lastLogMs = NowMs();
    platform::Event* const wakers[] = {&stop_, &prompt_, &immediate_};
    int64_t lastPassMs = NowMs();
    for (;;) {
        // Only a time-out, a prompt or a queued delivery goes on polling: a signalled stop or
        // a failed wait ends the thread. The deliveries made between two passes leave the
        // passes' beat as it is (a stream of them would put the passes off).
        const int interval = HasCallback() ? kPollIntervalMs : kIdlePollIntervalMs;
        const int64_t left = std::clamp<int64_t>(interval - (NowMs() - lastPassMs), 0, interval);
        const int waited = platform::WaitForAny(wakers, static_cast<int>(left));
        if (waited == platform::kWaitFailed)
            PluginLog().Printf(
                "CPortManager: *** ERROR *** waiting for the stop event failed, the poll thread ends.\n");
        if (waited == 1) {
            ServePromptPasses();
            continue;
        }
        if (waited == 2) {
            DeliverImmediate();
            continue;
        }
        if (waited != platform::kWaitTimeout)
            break;
        lastPassMs = NowMs();
        wakes_.fetch_add(1);
        MP_CALLBACK callback = GetCallback();
        if (!callback)
            continue;
        PollPass(callback);
        PeriodicLog(lastLogMs, day);
    }
}

void CPortManager::PeriodicLog(int64_t& lastLogMs, int& day)
{
    if (NowMs() - lastLogMs <= 30000)
        return;
    lastLogMs = NowMs();
    double uptime = platform::UptimeSeconds();
    int64_t seconds = uptime > 0 ? static_cast<int64_t>(uptime) : 0;
    PluginLog().Printf("%3d%% memory in use, CPU Usage %.3f%%, Uptime: %d days %02d:%02d:%02d\n",
                       platform::MemoryLoadPercent(), platform::CpuUsagePercent(),
                       static_cast<int>(seconds / 86400), static_cast<int>(seconds / 3600 % 24),
                       static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    int today = LocalDayOfMonth();
    if (today == day)
        return;
    day = today;
    LogBanner("Running");
}
