#pragma once
// QVPCapDevice: the capture device of the pcap path. It owns the ports of one capture source
// (setting CaptureDevice for index 0, CaptureDevice1 for index 1), runs a capture wrapper on
// an adapter or a capture file, queues parsed packets (at most 32768; overload of a live
// capture drops the oldest, a replay waits once 4096 are queued) and feeds them, on its own
// worker thread, to the packet handler (the UNISTIM path).
//
// Threading:
// - capture thread (the wrapper's): OnCapturedPacket, OnBatchEnd, OnError; they only parse,
//   queue, count and schedule. The wrapper's packets are parsed into spare objects taken
//   from the free list a group at a time and queued a batch at a time (one lock each), so
//   the capture thread and the worker meet on a lock once per batch, not twice per packet.
// - OnPacket (direct callers): one packet, queued at once.
// - worker thread (CQVThread): the drain loop, the packet handler and everything it calls,
//   SetRTPFilter/ClearRTPFilter from the terminal database, and every (re)start: the worker
//   owns restarts after a capture error, so the device can be closed at any moment.
// - host threads: DeviceCtrl, OnControlMonitor, GetStatus, FlushCallAudio, HandOverReceived
//   and CloseIntake (which wait, bounded, for the capture thread and the worker),
//   construction and destruction.
// The queue lock and the free-list lock are never held together; the wrapper is never
// stopped (joined) while a lock that the capture thread takes is held.
#include <pcap/pcap.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/Device.h"
#include "capture/DualChannelPort.h"
#include "capture/PacketGroupPool.h"
#include "capture/QVIP.h"
#include "capture/sip/capture_helper.h"
#include "common/QVThread.h"
#include "platform/Event.h"

namespace qvn::net {
class pcap_capture;
}
class TerminalManager;

class QVPCapDevice : public CQVThread, public CDevice
{
public:
    static constexpr int kMaxPorts = 160;
    static constexpr size_t kQueueCapacity = 32768;
    static constexpr int kDrainBatch = 1024;
    // A replay's reader waits once this many packets are queued: a file loses nothing by
    // waiting and the worker still has batches in hand, while a replay far ahead of its
    // worker (a second's packets of 160 calls are 16000) would keep tens of MB of packet
    // objects in use, each page of them new memory to the kernel.
    static constexpr size_t kReplayQueueLimit = 4 * kDrainBatch;
    // Packet objects are made a group at a time (PacketGroupPool: one allocation of a huge
    // page's size, kept for the next device when this one is gone); the capture thread takes
    // spares from the free list up to a drain batch at a time.
    static constexpr size_t kObjectsPerAllocation = PacketGroupPool::kObjectsPerGroup;
    static constexpr uint32_t kMinPacket = 32;
    static constexpr uint32_t kMaxPacket = 8192;
    // The traffic the decoders use: UDP, untagged or behind one 802.1Q tag. Written without
    // the "vlan" keyword, which would shift the offsets of every filter appended after it
    // (and with every group in parentheses: "and" does not bind closer than "or" here).
    static constexpr const char* kBaseFilter =
        "udp or (ether[12:2] = 0x8100 and ((ether[16:2] = 0x0800 and ether[27] = 17)"
        " or (ether[16:2] = 0x86dd and ether[24] = 17)))";
    // What the decoder (ProcessPacket) drops at once and so never needs to leave the kernel:
    // an IPv4 datagram to or from a UNISTIM port that is no command (its fifth payload byte
    // is not 2: an acknowledgement, or other hosts' traffic on that port), untagged or behind
    // one 802.1Q tag. A busy adapter's flood of such frames then costs the capture helper and
    // the plug-in's reader nothing, as it costs tcpdump nothing. A payload too short for that
    // byte ends the filter false too (it reads past the frame): the decoder drops it as well.
    // Stateless on purpose: a filter of the streams in use would be installed only after the
    // decoder has read their opening, and their first frames would be gone by then. IPv6
    // frames stay: the filter language reaches no UDP payload behind an IPv6 header.
    static constexpr const char* kDecoderNoiseFilter =
        "((udp port 5000 or udp port 7000 or udp port 5100) and udp[12] != 2)"
        " or (ether[12:2] = 0x8100 and ether[16:2] = 0x0800 and ether[27] = 17 and ether[24:2] & 0x1fff = 0"
        " and (ether[18 + ((ether[18] & 0xf) << 2):2] = 5000 or ether[18 + ((ether[18] & 0xf) << 2):2] = 7000"
        " or ether[18 + ((ether[18] & 0xf) << 2):2] = 5100 or ether[20 + ((ether[18] & 0xf) << 2):2] = 5000"
        " or ether[20 + ((ether[18] & 0xf) << 2):2] = 7000 or ether[20 + ((ether[18] & 0xf) << 2):2] = 5100)"
        " and ether[30 + ((ether[18] & 0xf) << 2)] != 2)";

    using SettingsReader = std::function<std::string(const std::string& key)>;
    // Called on the worker thread for every queued packet.
    using PacketHandler = std::function<void(const CQVIP& packet, bool fromServer)>;

    // The devices of CaptureDevice (0) and CaptureDevice1 (1) on the plug-in's settings,
    // built on first use; null when building failed. Deleting one clears its pointer.
    static QVPCapDevice* Instance0();
    static QVPCapDevice* Instance1();

    QVPCapDevice(int index, const SettingsReader& settings);
    ~QVPCapDevice() override;

    void SetName(const std::string& text);
    // The version texts from the capture library's own version text, taken at each start.
    void SetLibraryVersion(const char* text);
    const std::string& CaptureName() const { return captureName_; }
    bool IsAdapter() const { return isAdapter_; }
    // The device's terminal database (the UNISTIM path's phones and calls).
    TerminalManager& Terminals() { return *terminals_; }
    // Replaces the hand-off to the decoders; set before the worker thread starts.
    void SetPacketHandler(PacketHandler handler) { handler_ = std::move(handler); }
    bool Start();

    bool RegisterPorts(int unused) override;
    bool UnregisterPorts() override;
    int GetType() override { return 6; }
    int GetStatus() override;
    void OnAudioMonitor() override {}
    void FlushCallAudio(const CPort* port) override;
    // What the device has received by now reaches its calls' streams: a replay hands over
    // the packets that are due (it would otherwise hand them over at its next wake, up to
    // 100 ms later), a live adapter's helper what the adapter has received (it gathers frames
    // for up to 120 ms), and the worker decodes everything queued. Each wait lasts while the
    // capture hands packets on (or the worker decodes) and gives up once nothing has moved
    // for the bounds' silence, or at their most; on the worker thread itself it does nothing
    // (the worker cannot wait for itself). True when all of it was decoded. For a host that
    // stops listening in the middle of a call, before the pump.
    struct HandOverBounds
    {
        std::chrono::milliseconds silence;
        std::chrono::milliseconds most;
    };
    // A host that stops listening to a port waits on the plug-in's poll thread: briefly.
    static constexpr auto kHandOverWait = std::chrono::milliseconds(500);
    static constexpr HandOverBounds kMonitorHandOver{kHandOverWait, kHandOverWait};
    // The plug-in's close: a capture that says nothing (its helper stopped, or starved) gets
    // as long as a helper asked to end gets before it is ended by force; a capture or worker
    // that still moves (a loaded machine), up to three times that.
    static constexpr HandOverBounds kCloseHandOver{qvn::net::capture_helper::kEndBound,
                                                   3 * qvn::net::capture_helper::kEndBound};
    bool HandOverReceived(HandOverBounds bounds = kMonitorHandOver);
    // HandOverReceived for each capture device there is (none is built for it).
    static void HandOverReceivedAll();
    // The close's cut: what the capture has handed over by now is decoded (HandOverReceived
    // with the close's bounds), and nothing it hands over later is. So the host hears of
    // every call the device has begun while its ports can still pump that call's audio; a
    // call whose start comes later (a helper that resumes after the cut) is not begun at
    // all, and the log says what was not taken. A new start of the worker opens it again.
    void CloseIntake();
    static void CloseIntakeAll();
    void OnControlMonitor(int on) override;
    int DeviceCtrl(int port, int code, const char* text) override;
    void SetRTPFilter(int id, const uint8_t* address, int port, int secondPort) override;
    void ClearRTPFilter(int id) override;

    // A packet handed in directly: queued at once; wakes the worker when the queue was empty.
    void OnPacket(const pcap_pkthdr& header, const uint8_t* bytes) { Accept(header, bytes, Source::kDirect); }
    // The capture wrapper's callbacks, on its capture thread (one thread at a time): its
    // packets are queued, and the worker woken, once per batch: at the batch's end or once
    // kDrainBatch packets wait. An adapter's batch drops the queue's oldest packets when it
    // would overfill it; a replay's waits for room instead.
    void OnCapturedPacket(const pcap_pkthdr& header, const uint8_t* bytes)
    {
        Accept(header, bytes, CaptureSource());
    }
    void OnBatchEnd() { PushParsed(CaptureSource()); }
    void OnError(const std::string& text);
    // The oldest queued packet, or none (then the packet event is reset). Worker thread.
    std::shared_ptr<CQVIP> TakeQueuedPacket();
    void RecyclePacket(std::shared_ptr<CQVIP> packet);

    int Index() const { return index_; }
    uint64_t SerialNumber() const { return serial_; }
    int ChannelCount() const { return channels_; }
    bool SetupMode() const { return setupMode_; }
    bool DumpFileFlag() const { return dumpFile_.load(); }
    bool ServerKnown() const { return serverKnown_; }
    const std::string& BaseFilter() const { return baseFilter_; }
    std::string ComposeFilter() const;
    // The filter the capture is given: the composed one, less the decoder's noise while the
    // decoder is the handler of an adapter's frames (a handler of one's own sees all the
    // composed filter takes in). A replay is filtered by the plug-in's own reader, packet by
    // packet, where the noise program costs every packet more than the decoder's drop costs
    // the few it removes (at 160 calls it made the filtering three times as dear: 52 M
    // instructions a pass instead of 18 M): a replay is given the composed filter alone.
    std::string AppliedFilter() const;
    size_t QueuedPackets() const;
    uint32_t PacketsLost() const { return lost_.load(); }
    uint64_t PacketsOffered() const { return offered_.load(); }
    // Wake-ups: the worker's for queued packets, the capture wrapper's replay waits.
    uint64_t WorkerWakes() const { return workerWakes_.load(std::memory_order_relaxed); }
    uint64_t ReplayWaits() const;
    CDualChannelPort& Port(int channel) { return ports_[channel]; }

protected:
    int Run() override { return ThreadMemberFunc(); }

private:
    using Clock = std::chrono::steady_clock;

    void ReadSettings(const SettingsReader& settings);
    void ReadFilterSettings(const SettingsReader& settings);
    void CheckFilterSettings();
    std::string RefusedSettingsFilter(const std::string& key, const std::string& text);
    // The device is being closed, or its worker asked to end.
    bool Closing();
    // Leaves the exclusion setting out of the filter; false when there is none.
    bool DropExclusion();
    void ReadServerAddress(const SettingsReader& settings);
    void NumberPorts();
    // The UNISTIM path's side of the device (QVPCapDeviceTerminals.cpp).
    void CreateTerminals(const SettingsReader& settings);
    // The drained batch through the terminals, under one hold of their lock.
    void ProcessWithTerminals();
    static constexpr size_t kPrefetchAhead = 2;
    static void Prefetch(const CQVIP& packet);
    // One packet through the terminals; their lock is held.
    void ProcessLocked(const CQVIP& packet, bool fromServer);
    int ThreadMemberFunc();
    bool WaitAndServe(Clock::time_point& nextLog);
    int WaitTimeoutMs(Clock::time_point nextLog) const;
    void DrainBatch();
    void HandOver(const CQVIP& packet);
    void LogQueueState();
    bool AwaitingAdapter();
    // Why the adapter is waited for, said once for each reason (the starting thread's): it is
    // not there, or it is set down.
    enum class Absence { kNone, kMissing, kSetDown };
    Absence WhyAbsent();
    void SayAbsent(Absence why);
    bool Attempt(std::string& failure);
    void OpenCapture();
    void ScheduleRestart();
    void StopCapture();
    void StopWrapper();
    void SetStatusAll(int status);
    void WaitForDelivery();
    void DoSetFilter();
    void ApplyFilter(qvn::net::pcap_capture& wrapper);
    void OnKernelDrops(uint64_t total);
    int OnTerminalControl(int code, const std::string& value);
    // Where a packet comes from: a direct OnPacket call, or the wrapper's live capture or
    // replay. A full queue drops its oldest packet, except for a replay: a file loses
    // nothing by waiting, so its reader waits for room instead.
    enum class Source { kDirect, kLive, kReplay };
    Source CaptureSource() const { return isAdapter_ ? Source::kLive : Source::kReplay; }
    std::shared_ptr<CQVIP> AllocatePacket();
    void Accept(const pcap_pkthdr& header, const uint8_t* bytes, Source source);
    void AcceptIntoBatch(const pcap_pkthdr& header, const uint8_t* bytes, Source source);
    void TakeSpares();
    void PushParsed(Source source);
    bool WaitForRoom(std::unique_lock<std::mutex>& lock, size_t packets);
    void ReleaseReader();
    void StopFeeding();
    bool WaitDecoded(std::thread::id worker, HandOverBounds bounds);
    void LogUnhandedCapture(qvn::net::pcap_capture& wrapper, HandOverBounds bounds);
    bool IntakeRefuses(std::span<const std::shared_ptr<CQVIP>> packets, Source source);
    void Enqueue(std::shared_ptr<CQVIP> packet);
    void SignalPackets();
    void CountLost();
    void ClearQueue();

    const int index_;
    std::string captureName_;
    bool isAdapter_ = false;
    Absence awaiting_ = Absence::kNone;
    // The capture ended because the adapter was set down (the capture thread's word): the
    // adapter is waited for once even when it is up again by the restart, so that the host
    // hears of the outage, which may have cut its call short.
    std::atomic<bool> setDown_{false};
    uint64_t serial_ = 0;
    int channels_ = kMaxPorts;
    bool setupMode_ = false;
    std::atomic<bool> dumpFile_{false};
    IPAddressHolder server_;
    bool serverKnown_ = false;
    std::atomic<bool> destroying_{false};

    // Filters: changed on the worker thread, read by the host thread's control monitor.
    mutable std::mutex filterLock_;
    std::string baseFilter_;
    std::string ipFilter_; // the setting's text
    std::string exclusionFilter_;
    std::map<int, std::string> rtpFilters_;

    mutable std::mutex wrapperLock_;
    std::shared_ptr<qvn::net::pcap_capture> wrapper_;

    mutable std::mutex queueLock_;
    std::deque<std::shared_ptr<CQVIP>> queue_;
    std::atomic<uint32_t> allocated_{0};
    platform::Event packetEvent_{true, false};
    bool packetSignalled_ = false; // packetEvent_ is set; under queueLock_
    // A replay's reader waiting for room in the queue, and the end of that wait when the
    // capture is being stopped; under queueLock_.
    std::condition_variable room_;
    bool readerWaiting_ = false;
    // The worker holds a drained batch it has not decoded yet; drained_ tells a hand-over
    // waiting for the queue to be decoded. Under queueLock_.
    bool decoding_ = false;
    uint64_t decodedBatches_ = 0;
    std::condition_variable drained_;
    // Set by the close's cut; packets the capture hands over after it are counted, not queued.
    // Those an adapter's capture took before the close began (its time, microseconds
    // since 1970) were held up past the close's wait; the rest came after the stop.
    bool intakeClosed_ = false;
    int64_t closeBeganMicros_ = 0;
    uint64_t refusedAfterCut_ = 0;
    uint64_t heldUpAfterCut_ = 0;
    std::atomic<std::thread::id> workerThread_{};
    bool feedStopped_ = false;
    std::vector<std::shared_ptr<CQVIP>> batch_; // the worker's packets of one wake
    std::mutex freeLock_;
    std::vector<std::shared_ptr<CQVIP>> free_;
    // The capture thread's own: spare objects taken from the free list (or made) a group at
    // a time, and its parsed packets not queued yet. Others touch them only while no
    // capture thread runs (the wrapper stopped and joined, or none started).
    std::vector<std::shared_ptr<CQVIP>> spares_;
    std::vector<std::shared_ptr<CQVIP>> parsed_;
    std::atomic<uint32_t> heldSpares_{0}; // spares_.size() at its last change, for the log
    std::atomic<uint64_t> offered_{0};
    std::atomic<uint32_t> lost_{0};
    std::atomic<uint64_t> workerWakes_{0};
    bool queueWasEmpty_ = true; // the worker's last drain emptied the queue; worker only

    // Why the last start failed (empty after a success), and what the opening reported
    // during the current start; both on the starting thread (the worker's, after the first).
    std::string lastFailure_;
    std::string openError_;

    // Restart after a capture error: set by the capture thread, served by the worker.
    mutable std::mutex restartLock_;
    std::optional<Clock::time_point> restartAt_;
    platform::Event wake_{false, false};

    PacketHandler handler_;
    std::array<CDualChannelPort, kMaxPorts> ports_;
    // Used by the worker's packets and by the host's device controls 0 and 10; the lock
    // keeps the two apart.
    std::mutex terminalsLock_;
    std::shared_ptr<TerminalManager> terminals_; // shared: deleted where its type is complete
};
