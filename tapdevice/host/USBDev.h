#pragma once
// One tap on the bus: its host, its three message rings and its three threads (bulk-in
// reader, interrupt-in reader, control thread). The device map holds the taps present by
// name; the filter and device-control paths reach a tap's transmit ring through it.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "tapdevice/MessageQueue.h"
#include "tapdevice/TapLog.h"
#include "tapdevice/host/KestraMkIICommsEngineHost.h"
#include "tapdevice/host/TapTransport.h"

class USBDev;

// Why a tap is removed, which its ports say last: a tap still on the bus was stopped (failed,
// or the plug-in closing), one gone from the bus is not connected, and one put away while
// the machine sleeps is no longer initialised: no device error, it starts again at the wake.
enum class TapRemoval { kStopped, kUnplugged, kSleep };

// The USB host of a tap: the protocol host over its transport, with the stop event that
// ends the tap's threads.
class KestraMkIICommsEngineHostUSB : public KestraMkIICommsEngineHost
{
public:
    KestraMkIICommsEngineHostUSB(std::unique_ptr<TapTransport> transport, SettingsReader settings);

    const std::string& Name() const { return transport_->Name(); }
    TapTransport& Transport() { return *transport_; }
    bool HasDevice() const { return transport_->HasDevice(); }
    bool SendMessage(const uint8_t* message, int length) override;
    // One transfer of each pipe into buffer; false on time-out or error.
    bool ReceiveMessage(uint8_t* buffer, int capacity, int& count);
    bool ReceiveIntMessage(uint8_t* buffer, int capacity, int& count);
    void RequestStop()
    {
        stop_.Set();
        transport_->Interrupt();
    }
    bool StopRequested() const { return stop_.IsSet(); }
    // The tap was found gone from the bus, by a transfer or by the detect thread: its threads
    // stop, and its ports say it is not connected rather than failed.
    void StopUnplugged()
    {
        unplugged_ = true;
        RequestStop();
    }
    bool Unplugged() const { return unplugged_; }
    void StopForSleep()
    {
        forSleep_ = true;
        RequestStop();
    }
    bool StoppedForSleep() const { return forSleep_; }
    platform::Event& StopEvent() { return stop_; }
    bool QueueForSending(CommsMessagePtr message) override;

private:
    bool Received(int result, const char* pipe, int& count);

    std::unique_ptr<TapTransport> transport_;
    platform::Event stop_{true, false};
    std::atomic<bool> unplugged_{false};
    std::atomic<bool> forSleep_{false};
};

// Timing of the control thread, shortened by tests.
struct TapTiming
{
    int tickMs = 1000;      // keep-alive period
    int replyWaitMs = 5000; // wait for a query's or a set request's reply
    int initialiseWaitMs = 100;
    int blockWaitMs = 3000;
    int drainWaitMs = 10;
    int removalPauseMs = 500;
    int restartWaitMs = 15000; // for a restarted tap to leave the bus
    int asks = 3;              // sends of a start-up query within its reply wait
    int retryFirstMs = 1000;   // wait before starting a tap again after its first failed start
    int retryMaxMs = 60000;    // the wait doubles with each failure in a row, up to this
    // Taps that gave up are looked for, and a bus without taps scanned again, this often;
    // everything else the detect thread learns from the bus's news and its wakes.
    int rescanEveryMs = 6001;
};

class USBDev
{
public:
    USBDev(int type, std::unique_ptr<KestraMkIICommsEngineHostUSB> host, TapLog& log);
    ~USBDev();

    int Type() const { return type_; }
    const std::string& Name() const { return name_; }
    // For the tap's own threads, and for others while the tap is in the device map.
    KestraMkIICommsEngineHostUSB* Host() { return host_.get(); }
    // Whether the tap is configured and runs its message loop; from any thread, also while
    // the detect thread removes the tap.
    bool Ready() const
    {
        std::lock_guard<std::mutex> g(hostLock_);
        return host_ && host_->Ready();
    }
    bool HasHost() const
    {
        std::lock_guard<std::mutex> g(hostLock_);
        return host_ != nullptr;
    }
    bool Send(CommsMessagePtr message) { return tx_.Push(std::move(message)); }
    void EmptyReceiveQueues();
    static TapTiming& Timing();

    // The three threads; the control thread's exit code is 1 when the tap failed to start.
    void StartThreads();
    bool ControlThreadEnded() const { return controlEnded_; }
    // Both readers (bulk-in and interrupt-in) returned: they end on the stop by themselves.
    bool ReadersEnded() const { return readersEnded_ == 2; }
    int ControlExitCode() const { return controlExit_; }
    // Stops the tap's threads and waits for them (removal). A tap no longer on the bus is
    // sent nothing and stopped at once.
    void Remove(TapRemoval why = TapRemoval::kStopped);

    // Control-thread waits: 0 a message was handled, 1 time-out, -1 stop or error. A wait for
    // a message leaves the last transfer received in out, whether it held the message or not.
    int ReceiveMess(CommsMessagePtr& out, int timeoutMs);
    int WaitForMessage(CommsMessagePtr& out, int messageClass, int subtype, int timeoutMs);
    bool SendAndWait(int messageClass, int subtype, int timeoutMs);
    void ReceiveAllMess();
    // Ends the tap after it stopped answering (exit code 1: removed by the detect thread).
    void GiveUpAsZombie();

private:
    friend class TapControl;
    void USBClientFast();
    void USBClientIntFast();
    bool KeepAlive(int& silence);

    const int type_;
    const std::string name_;
    std::unique_ptr<KestraMkIICommsEngineHostUSB> host_;
    mutable std::mutex hostLock_; // the host's going, for Ready and HasHost
    TapLog& log_;
    MessageQueue rx_;
    MessageQueue rxInt_;
    MessageQueue tx_;
    std::thread fast_, intFast_, slow_;
    std::atomic<bool> controlEnded_{false};
    std::atomic<int> readersEnded_{0};
    std::atomic<int> controlExit_{0};
};

// The taps present, by name.
class TapDeviceMap
{
public:
    static TapDeviceMap& Instance();
    std::shared_ptr<USBDev> Find(const std::string& name);
    void Insert(std::shared_ptr<USBDev> dev);
    void Erase(const std::string& name);
    std::vector<std::shared_ptr<USBDev>> All();
    size_t Size();

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<USBDev>> devices_;
};
