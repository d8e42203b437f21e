#pragma once
// CPort: one recording channel as the host sees it (one watched telephone): status, call
// state, the texts of events 9..14 and 19..26, control-data rings and the pending-event
// flags that the port manager's poll thread turns into host callbacks.
//
// Threading: setters run on capture threads, PollEvent on the poll thread (under the port
// manager's lock), readers on host threads. Flags, status, call state, monitor modes and
// gains are atomics; texts and the control rings are guarded by the port's own locks, and
// readers get copies. Immediate deliveries (call states, texts to the text callback) are
// queued by the setter and made by the poll thread, as every other callback: a host may
// close the plug-in from any of its callbacks, and no capture thread runs on in a device
// that the close has deleted. A host with the event callback alone gets its call states and
// caller IDs the same way, in order, each with the port as it was then: one phone's call
// that ends as the next begins is two calls to it, not one whose number changes. While the
// host is told of a call state, the port's caller ID reads as the call's: the number as it
// stands until the port's next call state (a number set in the same step as the call's
// start is read at the start), and at a call's end the number of the call that ended.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/MultiZyR.h"
#include "common/QVCircularBuffer.h"

class CPort;

// While one lives on a thread, the immediate deliveries (call states, texts to the text
// callback) that the thread's ports make are held, and queued in order when the outermost
// one ends.
class HeldDeliveries
{
public:
    HeldDeliveries();
    ~HeldDeliveries();
    HeldDeliveries(const HeldDeliveries&) = delete;
    HeldDeliveries& operator=(const HeldDeliveries&) = delete;

    // Takes the delivery when deliveries are held on this thread; false otherwise.
    static bool Hold(CPort& port, int event, int value);

private:
    bool outermost_;
};

class CPort
{
public:
    static constexpr int kEventCount = 26;

    CPort();
    virtual ~CPort();
    CPort(const CPort&) = delete;
    CPort& operator=(const CPort&) = delete;

    // The audio read of MP_GetAudioData; a port without audio has nothing (0).
    virtual int ReadAudio(int count, char* first, char* second, char* mixed);

    void SetPortNumber(int number) { portNumber_.store(number); }
    int GetPortNumber() const { return portNumber_.load(); }

    void SetStatus(int status);
    // A port that stands in for another takes the status that one said, with no event of its
    // own and no line in the log (the port it stands in for logged the change).
    void TakeStatusOf(const CPort& other) { status_.store(other.GetStatus()); }
    int GetStatus() const { return status_.load(); }
    bool IsStatusPending() const { return IsEventPending(EVENT_STATUS); }

    void SetCallState(int state);
    int GetCallState() const { return callState_.load(); }
    // What the host reads (MP_GetCallState, the texts of MP_GetCallInfo): while the poll
    // thread tells the host of a change of this port, the port as it was at that change.
    int HostCallState() const;
    std::string HostText(int event) const;

    // Change-detecting setters: an equal text changes and raises nothing.
    void SetCallerID(const char* text) { SetText(EVENT_CALLER_ID, text); }
    void SetText10(const char* text) { SetText(EVENT_TEXT10, text); }
    void SetCalledParty(const char* text) { SetText(EVENT_CALLED_PARTY, text); }
    void SetConnectedNo(const char* text) { SetText(EVENT_CONNECTED_NO, text); }
    void SetWarningText(const char* text) { SetText(EVENT_WARNING, text); }
    void SetRingTimeText(const char* text) { SetText(EVENT_RING_TIME, text); }
    void SetChannelText(const char* text) { SetText(EVENT_CHANNEL, text); }
    // These always store and raise (or deliver).
    void SetAddressText(const char* text) { SetText(EVENT_ADDRESS, text); }
    void SetURIText(const char* text) { SetText(EVENT_URI, text); }
    void SetCodecText(const char* text) { SetText(EVENT_CODEC, text); }
    void SetLinkStatusText(const char* text) { SetText(EVENT_LINK_STATUS, text); }
    void SetVLANText(const char* text) { SetText(EVENT_VLAN, text); }
    void SetMACText(const char* text) { SetText(EVENT_MAC, text); }
    void SetText26(const char* text) { SetText(EVENT_TEXT26, text); }

    // The text of a text event (9..14, 19..26); empty for any other event.
    std::string GetText(int event) const;
    std::string GetCallerID() const { return GetText(EVENT_CALLER_ID); }
    // MP_GetCallInfo's item 0..13 names the texts of events 9..14 and 19..26; -1 otherwise.
    static int CallInfoEvent(int item);
    // Longest text each event's field holds (32 or 63 bytes); longer texts are cut.
    static int TextCapacity(int event);

    void SetIndex(int index);
    int GetIndex() const { return index_.load(); }

    // Mode 0 empties the audio buffer, unless the buffer holds audio kept for the next poll
    // (below), which stays for it; any other mode lets kept audio go first.
    void SetAudioMonitor(int mode);
    int GetAudioMonitor() const { return audioMonitor_.load(); }
    // How many times the host has turned the monitor on from off: each is a recording begun.
    uint64_t AudioMonitorStarts() const { return audioMonitorStarts_.load(); }
    // The host's stop of a port in the middle of a call: the monitor goes off, and what the
    // buffer holds (the call up to the stop) is kept until the poll thread has announced it
    // (event 2) once, so that the host can take it from that callback. The host is never
    // called from inside its own stop.
    void StopAudioMonitorAfterPoll();
    bool HoldsKeptAudio() const { return keptAudio_.load(); }
    void SetControlMonitor(int on);
    int GetControlMonitor() const { return controlMonitor_.load(); }
    void SetAutoRecord(int on) { autoRecord_.store(on); }
    int GetAutoRecord() const { return autoRecord_.load(); }
    // side != 0: gain of the second (remote) stream; 0: of the first. 256 is unity.
    void SetGain(int side, int gain);
    int GetGain(int side) const;

    void WriteControlPhone(const void* data, int length);
    void WriteControlPBX(const void* data, int length);
    int ReadControlPhone(int count, void* buffer);
    int ReadControlPBX(int count, void* buffer);

    // Delivers at most one pending event through the callback, round-robin over the
    // port's events; the event delivered, 0 when none. Runs on the poll thread. The port
    // is not touched after the host's call: the host may have closed the plug-in in it.
    int PollEvent(MP_CALLBACK callback);
    // After the poll thread has announced the port's audio (event 2): audio kept past a
    // stop has had its one announcement, and what the host did not take goes, unless the
    // host started the monitor again.
    void AudioAnnounced();
    // Announces the port's audio (event 2) now when it waits to be; false when it does not.
    // Runs on the poll thread under the port manager's lock, as PollEvent.
    bool PollAudioEvent(MP_CALLBACK callback);

    // A delivery to the host at once: a call state to the event callback, a text to the
    // text callback (a caller ID to the event callback when the host has no text callback).
    // It carries the port's call state and caller ID as they were at the change: while it
    // is made, the host's reads of them on the poll thread answer with those.
    struct Immediate
    {
        int port;
        int event;
        int value;
        std::string text;
        const CPort* source = nullptr;
        int state = CALL_IDLE;
        std::string caller;
        // A call state other than idle: the caller ID from that state on, until the next.
        std::shared_ptr<const std::string> callerOfState;
        // A call state: the port held audio not yet announced (event 2) when it changed.
        bool audioBefore = false;
    };
    // Moves the queued immediate deliveries into out, in order; one whose callback the host
    // has taken away since raises its event instead. Under the port manager's lock.
    void TakeImmediate(std::vector<Immediate>& out);
    // Whether immediate deliveries are queued, not yet taken by the poll thread.
    bool HasImmediateQueued();
    // Calls the host with a delivery taken; touches no port. false when the host has taken
    // that callback away meanwhile (the delivery is dropped).
    static bool MakeImmediate(const Immediate& delivery);
    // Makes the queued deliveries at once on the calling thread (hosts without a poll
    // thread), each call state after the audio held at its change; the number made.
    int DeliverImmediateNow();

    void RaiseEvent(int event);
    // The delivery of a change made now: the value or text, and the port as it is now.
    Immediate Change(int event, int value) const;
    // Queues an immediate delivery for the poll thread, or raises the event when the host
    // has taken its callbacks away meanwhile.
    void Deliver(Immediate delivery);
    void ClearEvent(int event);
    // Clears the event and says whether it was raised: the caller takes its delivery over,
    // and the poll thread, which clears it the same way, never delivers it as well.
    bool TakeEvent(int event);
    bool IsEventPending(int event) const;

private:
    // The delivery being made on this thread when it is this port's: the host's reads of
    // call state and caller ID answer from it.
    const Immediate* ViewOfThisPort() const;
    void SetText(int event, const char* text);
    void EmptyAudio();
    int EventValue(int event);
    static int TextSlot(int event);
    static bool IsChangeDetecting(int event);
    static bool GoesToTextCallback(int event);
    static bool TakesImmediate(int event);
    void WriteControl(CQVCircularBuffer& ring, int event, const void* data, int length);
    int ReadControl(CQVCircularBuffer& ring, int event, int count, void* buffer);

    std::atomic<int> audioMonitor_{0};
    std::atomic<uint64_t> audioMonitorStarts_{0};
    std::atomic<bool> keptAudio_{false};
    std::array<std::atomic<int>, kEventCount> flags_{};
    std::atomic<int> status_{DEVICE_STATUS_INIT_ERROR};
    std::atomic<int> callState_{CALL_IDLE};
    std::atomic<int> controlMonitor_{0};
    std::atomic<int> autoRecord_{0};
    std::atomic<int> gain1_{256};
    std::atomic<int> gain0_{256};
    mutable std::mutex controlLock_;
    CQVCircularBuffer phoneRing_{40960};
    CQVCircularBuffer pbxRing_{40960};
    std::atomic<int> portNumber_{0};
    mutable std::mutex textLock_;
    std::array<std::string, 14> texts_;
    // The caller ID since the last call state, kept up to date until the next one: the
    // caller of that state's delivery. Under textLock_.
    std::shared_ptr<std::string> callerOfState_ = std::make_shared<std::string>();
    std::atomic<int> index_{0};
    int pollCursor_ = 0; // poll thread only
    std::mutex immediateLock_;
    std::deque<Immediate> immediate_;
};
