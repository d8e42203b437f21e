#include "capture/PortManager.h"

#include <chrono>
#include <cmath>
#include <ctime>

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
}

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
}

int CPortManager::RegisterPort(CPort* port, CDevice* device, int channel)
{
    if (!port)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& slot : slots_) {
        if (slot.port)
            continue;
        slot = Slot{port, device, channel};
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

int CPortManager::PollPass(MP_CALLBACK callback)
{
    if (!callback)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    int cursor = cursor_.load();
    int delivered = 0;
    int slot = cursor;
    do {
        slot = (slot + 1) % kSlots;
        if (slots_[slot].port)
            delivered += slots_[slot].port->PollEvent(callback);
    } while (slot != cursor && delivered < kMaxEventsPerPass);
    cursor_.store(slot);
    return delivered;
}

void CPortManager::Start()
{
    if (thread_.joinable())
        return;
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
        thread_.detach();
        return;
    }
    thread_.join();
}

bool CPortManager::DeliverPendingNow(std::chrono::milliseconds timeout)
{
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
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
    if (MP_CALLBACK callback = GetCallback()) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (int pass = 0; pass < kMaxPromptPasses && PollPass(callback) > 0; ++pass) {
        }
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
    platform::Event* const wakers[] = {&stop_, &prompt_};
    for (;;) {
        // Only a time-out or a prompt goes on polling: a signalled stop or a failed wait ends
        // the thread.
        const int waited =
            platform::WaitForAny(wakers, HasCallback() ? kPollIntervalMs : kIdlePollIntervalMs);
        if (waited == platform::kWaitFailed)
            PluginLog().Printf(
                "CPortManager: *** ERROR *** waiting for the stop event failed, the poll thread ends.\n");
        if (waited == 1) {
            ServePromptPasses();
            continue;
        }
        if (waited != platform::kWaitTimeout)
            break;
        wakes_.fetch_add(1);
        MP_CALLBACK callback = GetCallback();
        if (!callback)
            continue;
        std::lock_guard<std::recursive_mutex> hold(lock_);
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
