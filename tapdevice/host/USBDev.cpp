#include "tapdevice/host/USBDev.h"

#include <chrono>

#include "capture/PluginLog.h"
#include "common/QVThread.h"
#include "tapdevice/BulkFramer.h"
#include "tapdevice/host/TapControl.h"
#include "tapdevice/host/TapRetry.h"
#include "tapdevice/host/USBDetect.h"

namespace {
using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}
} // namespace

KestraMkIICommsEngineHostUSB::KestraMkIICommsEngineHostUSB(std::unique_ptr<TapTransport> transport,
                                                           SettingsReader settings)
    : KestraMkIICommsEngineHost(std::move(settings)), transport_(std::move(transport))
{
}

bool KestraMkIICommsEngineHostUSB::SendMessage(const uint8_t* message, int length)
{
    if (!transport_->HasDevice()) {
        PluginLog().Printf("SendMessage: m_pDev==NULL\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    const int result = transport_->Write(message, length, 100);
    if (result >= 0)
        return true;
    PluginLog().Printf("SendMessage: Error writing bulk pipe #%d: %d, %s\n", 2, result, "write failed");
    if (result == TapTransport::kDeviceGone && !SystemSuspended()) {
        PluginLog().Printf("SendMessage: Terminating Comms, device unplugged\n");
        StopUnplugged();
    }
    return false;
}

bool KestraMkIICommsEngineHostUSB::Received(int result, const char* pipe, int& count)
{
    if (result > 0) {
        count = result;
        return true;
    }
    if (result < 0) {
        PluginLog().Printf("%s: Error reaping read %s pipe[%d] #%d: %d, %s\n",
                           pipe[0] == 'b' ? "ReceiveMessage" : "ReceiveIntMessage", pipe, 0,
                           pipe[0] == 'b' ? 133 : 132, result, "transfer failed");
        if (result == TapTransport::kDeviceGone && !SystemSuspended()) {
            PluginLog().Printf("%s: Terminating Comms, device unplugged\n",
                               pipe[0] == 'b' ? "ReceiveMessage" : "ReceiveIntMessage");
            StopUnplugged();
        } else if (result == TapTransport::kDeviceGone) {
            // Asleep, the tap's reads fail at once until the sleep's handling removes it: the
            // reader waits as long as a read would have, not spinning on the error.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return false;
}

bool KestraMkIICommsEngineHostUSB::ReceiveMessage(uint8_t* buffer, int capacity, int& count)
{
    if (!transport_->HasDevice()) {
        PluginLog().Printf("ReceiveMessage: m_pDev==NULL\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    return Received(transport_->ReadBulk(buffer, capacity, 100), "bulk", count);
}

bool KestraMkIICommsEngineHostUSB::ReceiveIntMessage(uint8_t* buffer, int capacity, int& count)
{
    if (!transport_->HasDevice()) {
        PluginLog().Printf("ReceiveIntMessage: m_pDev==NULL\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    return Received(transport_->ReadInterrupt(buffer, capacity, 100), "interrupt", count);
}

bool KestraMkIICommsEngineHostUSB::QueueForSending(CommsMessagePtr message)
{
    auto dev = TapDeviceMap::Instance().Find(Name());
    return dev && dev->Send(std::move(message));
}

TapTiming& USBDev::Timing()
{
    static TapTiming timing;
    return timing;
}

USBDev::USBDev(int type, std::unique_ptr<KestraMkIICommsEngineHostUSB> host, TapLog& log)
    : type_(type), name_(host->Name()), host_(std::move(host)), log_(log), rx_(log, "RxQueue0"),
      rxInt_(log, "RxIntQueue"), tx_(log, "TxQueue")
{
}

USBDev::~USBDev()
{
    Remove();
}

void USBDev::EmptyReceiveQueues()
{
    rx_.Clear();
    rxInt_.Clear();
}

void USBDev::USBClientFast()
{
    PluginLog().Printf("USBClientFast Starting up, (id=0x%08x)\n", CurrentThreadId());
    BulkFramer framer(log_, 0, [this](CommsMessagePtr m) {
        if (!rx_.Push(std::move(m)))
            PluginLog().Printf("OVERFLOW. Receive Queue is full! Pipe=%d\n", 0);
    });
    FrameBulkStream(
        framer,
        [this](uint8_t* buffer, int room, int& count) { return host_->ReceiveMessage(buffer, room, count); },
        [this] { return host_->StopRequested(); });
    ++readersEnded_;
}

void USBDev::USBClientIntFast()
{
    PluginLog().Printf("USBClientIntFast Starting up (id=0x%08x)\n", CurrentThreadId());
    while (!host_->StopRequested()) {
        auto message = std::make_shared<CommsMessage>();
        int count = 0;
        if (!host_->ReceiveIntMessage(message->data.data(), CommsMessage::kCapacity, count)) {
            std::this_thread::yield();
            continue;
        }
        message->length = static_cast<uint32_t>(count);
        rxInt_.Push(std::move(message));
    }
    PluginLog().Printf("Exiting USBClientIntFast\n");
    ++readersEnded_;
}

void USBDev::StartThreads()
{
    fast_ = std::thread([this] { USBClientFast(); });
    intFast_ = std::thread([this] { USBClientIntFast(); });
    slow_ = std::thread([this] {
        const int code = TapControl::USBClientSlow(*this);
        if (code != 0)
            controlExit_ = code;
        controlEnded_ = true;
        // Only now can the detect thread remove the tap, and then find it again on the bus.
        if (controlExit_ == 1)
            RequestTapScan();
    });
}

void USBDev::Remove(TapRemoval why)
{
    if (!host_)
        return;
    const bool unplugged = why == TapRemoval::kUnplugged;
    if (fast_.joinable() || slow_.joinable()) {
        PluginLog().Printf("Device removed '%s'\n", name_.c_str());
        if (!unplugged) {
            tx_.Push(std::make_shared<CommsMessage>(0, 0, 0, 0, nullptr));
            std::this_thread::sleep_for(std::chrono::milliseconds(Timing().removalPauseMs));
        }
    }
    if (unplugged)
        host_->StopUnplugged();
    else if (why == TapRemoval::kSleep)
        host_->StopForSleep();
    host_->RequestStop();
    host_->SetReady(false);
    for (auto* t : {&fast_, &intFast_, &slow_})
        if (t->joinable())
            t->join();
    std::lock_guard<std::mutex> g(hostLock_);
    host_.reset();
}

int USBDev::ReceiveMess(CommsMessagePtr& out, int timeoutMs)
{
    platform::Event* events[] = {&host_->StopEvent(), &rxInt_.WaitHandle(), &rx_.WaitHandle()};
    const int which = platform::WaitForAny(events, timeoutMs);
    if (which == 0)
        return -1;
    if (which < 0) {
        PluginLog().Printf("ReceiveMess: Timed out waiting for message.\n");
        return 1;
    }
    MessageQueue& queue = which == 1 ? rxInt_ : rx_;
    if (queue.Pop(out))
        host_->Decode(out->data.data(), static_cast<int>(out->length));
    return 0;
}

int USBDev::WaitForMessage(CommsMessagePtr& out, int messageClass, int subtype, int timeoutMs)
{
    const auto start = Clock::now();
    for (;;) {
        int wait = -1;
        if (timeoutMs != -1) {
            wait = timeoutMs - ElapsedMs(start);
            if (wait <= 0)
                return 1;
        }
        CommsMessagePtr m;
        const int result = ReceiveMess(m, wait);
        if (result != 0)
            return result;
        if (!m)
            continue;
        out = m;
        // One interrupt transfer may carry several messages: the reply may be any of them.
        if (FindMessage(*m, messageClass, subtype))
            return 0;
    }
}

bool USBDev::SendAndWait(int messageClass, int subtype, int timeoutMs)
{
    tx_.Push(std::make_shared<CommsMessage>(messageClass, subtype, 0, 0, nullptr));
    CommsMessagePtr m;
    return WaitForMessage(m, messageClass, subtype, timeoutMs) == 0;
}

// The message loop: decodes what arrives, sends what is queued, and sends the keep-alive
// every tick; a tap silent for 120 ticks' worth of seconds is given up. Each pass serves every
// source that is ready once, in the order stop, data, replies, sending, timer, so that steady
// tapped traffic never holds back the sending or the keep-alive.
void USBDev::ReceiveAllMess()
{
    platform::Event tick{false, false};
    // Ends the timer at once, so that a tap found gone says so without waiting for a tick.
    platform::Event ticking{true, false};
    std::thread timer([&] {
        while (!ticking.Wait(Timing().tickMs))
            tick.Set();
    });
    PluginLog().Printf("Starting message processing loop\n");
    int silence = 0;
    platform::Event* events[] = {&host_->StopEvent(), &rx_.WaitHandle(), &rxInt_.WaitHandle(),
                                 &tx_.WaitHandle(), &tick};
    for (;;) {
        const int which = platform::WaitForAny(events, -1);
        if (which == 0)
            break;
        if (which < 0) {
            PluginLog().Printf("ReceiveAllMess(): call to WaitForMultipleObjects failed.\n");
            break;
        }
        CommsMessagePtr m;
        for (MessageQueue* queue : {&rx_, &rxInt_}) {
            if (!queue->Pop(m))
                continue;
            host_->Decode(m->data.data(), static_cast<int>(m->length));
            silence = 0;
        }
        if (tx_.Pop(m))
            host_->SendMessage(m->data.data(), static_cast<int>(m->length));
        // The wait consumed the timer when it woke for it; otherwise it is claimed here.
        if ((which == 4 || tick.TryConsume()) && !KeepAlive(silence))
            break;
    }
    ticking.Set();
    timer.join();
}

// One timer tick: queues the keep-alive, and the channel query every 15 s of silence; false
// when the tap has been silent for 120 s and is given up.
bool USBDev::KeepAlive(int& silence)
{
    tx_.Push(std::make_shared<CommsMessage>(1, 43, 0, 0, nullptr));
    silence += 1000;
    if (silence < 120000) {
        if (silence % 15000 == 0)
            tx_.Push(std::make_shared<CommsMessage>(1, 20, 0, 0, nullptr));
        return true;
    }
    const std::string line = FormatText(
        "*** ERROR *** ReceiveAllMess(): Too many timeouts, Verrik does not respond after %d seconds.\n",
        silence / 1000);
    if (TapRetry::Instance().FirstReport(name_, line))
        PluginLog().Print(line);
    GiveUpAsZombie();
    return false;
}

// Resets the tap; once this control thread has ended, the detect thread removes the tap as a
// zombie and scans again, never this thread, since removal waits for it.
void USBDev::GiveUpAsZombie()
{
    // Asleep, the tap is left as it is: the wake removes every tap and scans the bus anew.
    if (TapDeviceMap::Instance().Find(name_) && host_->HasDevice() && !SystemSuspended())
        host_->Transport().Reset();
    controlExit_ = 1;
}

TapDeviceMap& TapDeviceMap::Instance()
{
    static TapDeviceMap map;
    return map;
}

std::shared_ptr<USBDev> TapDeviceMap::Find(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second;
}

void TapDeviceMap::Insert(std::shared_ptr<USBDev> dev)
{
    std::lock_guard<std::mutex> g(lock_);
    devices_[dev->Name()] = std::move(dev);
}

void TapDeviceMap::Erase(const std::string& name)
{
    std::shared_ptr<USBDev> gone;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = devices_.find(name);
        if (it == devices_.end())
            return;
        gone = std::move(it->second);
        devices_.erase(it);
    }
}

std::vector<std::shared_ptr<USBDev>> TapDeviceMap::All()
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::shared_ptr<USBDev>> all;
    for (auto& [name, dev] : devices_)
        all.push_back(dev);
    return all;
}

size_t TapDeviceMap::Size()
{
    std::lock_guard<std::mutex> g(lock_);
    return devices_.size();
}
