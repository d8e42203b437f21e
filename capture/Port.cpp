/*
 * Keeps the per-port state the host sees: one flag per event number, the call state, the
 * call-information texts, and the control rings of both sides. A change either raises a flag,
 * which PollEvent later reports through the event callback, or is taken as an Immediate snapshot
 * and queued. The poll thread drains the queue with TakeImmediate and hands each snapshot to the
 * host's callbacks through MakeImmediate. HeldDeliveries lets a thread batch snapshots until its
 * outermost scope ends. While a snapshot is being made, HostCallState and HostText answer from it
 * rather than from the live port.
 */
#include "capture/Port.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "capture/PluginLog.h"
#include "capture/PortManager.h"

namespace {

// Slot i of the port's texts belongs to event kCallInfoEvents[i], so event 19 uses slot 6 and
// CallInfoEvent(6) gives 19.
constexpr int kCallInfoEvents[14] = {9, 10, 11, 12, 13, 14, 19, 20, 21, 22, 23, 24, 25, 26};

struct HeldDelivery
{
    CPort* port;
    CPort::Immediate delivery;
};
// Nesting depth of HeldDeliveries on this thread; only the scope that raised it from 0 flushes
// t_held.
thread_local int t_holding = 0; // HeldDeliveries alive on this thread
thread_local std::vector<HeldDelivery> t_held;
// The delivery the poll thread is making (a plain pointer: nothing to destroy at thread end).
thread_local const CPort::Immediate* t_making = nullptr;

} // namespace

HeldDeliveries::HeldDeliveries() : outermost_(t_holding++ == 0) {}

// Inner scopes only lower the depth. The outermost swaps the list out, so t_held is empty before
// any delivery, then delivers in the order the changes were held.
HeldDeliveries::~HeldDeliveries()
{
    --t_holding;
    if (!outermost_ || t_held.empty())
        return;
    std::vector<HeldDelivery> held;
    held.swap(t_held);
    for (HeldDelivery& d : held)
        d.port->Deliver(std::move(d.delivery));
}

// Taken when the change is made: the batch may change the port again before it is queued.
bool HeldDeliveries::Hold(CPort& port, int event, int value)
{
    // Outside any HeldDeliveries scope this returns false, and the caller delivers at once.
    if (t_holding == 0)
        return false;
    t_held.push_back({&port, port.Change(event, value)});
    return true;
}

// A call state goes at once while the host has the event callback, a text while it has the
// text callback; without a text callback a caller ID goes to the event callback at once,
// in its place among the call states.
bool CPort::TakesImmediate(int event)
{
    CPortManager& manager = CPortManager::Instance();
    if (event == EVENT_CALL_STATE)
        return manager.GetCallback() != nullptr;
    if (manager.GetTextCallback())
        return true;
    return event == EVENT_CALLER_ID && manager.GetCallback();
}

// The caller ID is always copied. A text event also carries its own text. A non-idle call state
// shares callerOfState_ instead, so a caller ID set later during the same state still reaches the
// host. audioBefore records whether audio was already pending, so the host hears it before the
// state.
CPort::Immediate CPort::Change(int event, int value) const
{
    Immediate change{GetPortNumber(), event, value, {}, this, GetCallState(), {}, nullptr};
    std::lock_guard<std::mutex> hold(textLock_);
    change.caller = texts_[TextSlot(EVENT_CALLER_ID)];
    if (event != EVENT_CALL_STATE)
        change.text = texts_[TextSlot(event)];
    else if (value != CALL_IDLE)
        change.callerOfState = callerOfState_;
    if (event == EVENT_CALL_STATE)
        change.audioBefore = IsEventPending(EVENT_AUDIO);
    return change;
}

void CPort::Deliver(Immediate delivery)
{
    // The callbacks are checked again here, because the host may have removed them since the
    // change was taken; the event then falls back to its flag.
    if (!TakesImmediate(delivery.event)) {
        RaiseEvent(delivery.event);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(immediateLock_);
        immediate_.push_back(std::move(delivery));
    }
    CPortManager::Instance().ImmediateQueued();
}

const CPort::Immediate* CPort::ViewOfThisPort() const
{
    return t_making && t_making->source == this ? t_making : nullptr;
}

// The poll thread asks every port at each of its passes and wakes, and most have nothing
// queued: an empty port costs a lock and no allocation (a fresh deque allocates twice; with
// it this took four times the instructions).
void CPort::TakeImmediate(std::vector<Immediate>& out)
{
    // The queue is moved out under the lock and processed outside it. Entries whose callback has
    // since gone become flags. The rest are stamped with the port's current number.
    std::vector<Immediate> queued;
    {
        std::lock_guard<std::mutex> hold(immediateLock_);
        if (immediate_.empty())
            return;
        queued.assign(std::make_move_iterator(immediate_.begin()), std::make_move_iterator(immediate_.end()));
        immediate_.clear();
    }
    for (Immediate& d : queued) {
        if (!TakesImmediate(d.event)) {
            RaiseEvent(d.event);
            continue;
        }
        d.port = GetPortNumber();
        out.push_back(std::move(d));
    }
}

bool CPort::HasImmediateQueued()
{
    std::lock_guard<std::mutex> hold(immediateLock_);
    return !immediate_.empty();
}

// Every event but the call state goes to the text callback when there is one. Otherwise only call
// states and caller IDs reach the event callback, and a caller ID goes with value 0. Returns false
// when nothing was called.
bool CPort::MakeImmediate(const Immediate& delivery)
{
    CPortManager& manager = CPortManager::Instance();
    MPC_TEXT_CALLBACK textCallback = manager.GetTextCallback();
    MP_CALLBACK callback = manager.GetCallback();
    if (delivery.event != EVENT_CALL_STATE && textCallback) {
        textCallback(delivery.port, delivery.event, 0, delivery.text.c_str());
        return true;
    }
    if (!callback || (delivery.event != EVENT_CALL_STATE && delivery.event != EVENT_CALLER_ID))
        return false;
    // Points t_making at this snapshot for the callback's duration and restores the outer one
    // afterwards, so HostCallState and HostText queried from inside the callback see this
    // snapshot, even when calls nest.
    struct Making
    {
        explicit Making(const Immediate& d) : outer(t_making) { t_making = &d; }
        ~Making() { t_making = outer; }
        const Immediate* outer;
    } making(delivery);
    if (delivery.event == EVENT_CALL_STATE)
        manager.NoteToldCallState(delivery.port, delivery.value);
    callback(delivery.port, delivery.event, delivery.event == EVENT_CALL_STATE ? delivery.value : 0);
    return true;
}

// Returns the number of callbacks made, counting an audio announcement made ahead of a call state.
int CPort::DeliverImmediateNow()
{
    std::vector<Immediate> due;
    TakeImmediate(due);
    int made = 0;
    for (const Immediate& d : due) {
        // As the poll thread does: the audio held at a call state's change goes first.
        if (d.audioBefore && PollAudioEvent(CPortManager::Instance().GetCallback())) {
            AudioAnnounced();
            ++made;
        }
        made += MakeImmediate(d) ? 1 : 0;
    }
    return made;
}

CPort::CPort()
{
    // An overflowing control ring raises that side's overflow event.
    phoneRing_.SetNotify([this](int) { RaiseEvent(EVENT_PHONE_OVERFLOW); });
    pbxRing_.SetNotify([this](int) { RaiseEvent(EVENT_PBX_OVERFLOW); });
}

CPort::~CPort() = default;

int CPort::ReadAudio(int, char*, char*, char*)
{
    return 0;
}

void CPort::RaiseEvent(int event)
{
    // Events are numbered from 1 and stored at index event-1; numbers outside 1..kEventCount are
    // ignored.
    if (event >= 1 && event <= kEventCount)
        flags_[event - 1].store(1);
}

void CPort::ClearEvent(int event)
{
    if (event >= 1 && event <= kEventCount)
        flags_[event - 1].store(0);
}

bool CPort::TakeEvent(int event)
{
    return event >= 1 && event <= kEventCount && flags_[event - 1].exchange(0) != 0;
}

bool CPort::IsEventPending(int event) const
{
    return event >= 1 && event <= kEventCount && flags_[event - 1].load() != 0;
}

void CPort::SetStatus(int status)
{
    status_.store(status);
    RaiseEvent(EVENT_STATUS);
    PluginLog().Printf("%d: CPort::SetStatus %d\n", GetPortNumber(), status);
}

void CPort::SetCallState(int state)
{
    // A repeated state is ignored. A move from an external call to an internal one is refused: for
    // example, an incoming external call stays put when outgoing internal is reported.
    int current = callState_.load();
    if (state == current) {
        PluginLog().Printf("%d: CPort::SetCallState ignored, CallState is already %d\n", GetPortNumber(),
                           state);
        return;
    }
    bool external = current == CALL_INCOMING_EXTERNAL || current == CALL_OUTGOING_EXTERNAL;
    if (external && (state == CALL_INCOMING_INTERNAL || state == CALL_OUTGOING_INTERNAL)) {
        PluginLog().Printf("%d: CPort::SetCallState %d ignored, CallState is already %d\n", GetPortNumber(),
                           state, current);
        return;
    }
    callState_.store(state);
    {
        std::lock_guard<std::mutex> hold(textLock_);
        // Each state gets a fresh string, so snapshots of earlier states keep the caller they had.
        callerOfState_ = std::make_shared<std::string>(texts_[TextSlot(EVENT_CALLER_ID)]);
    }
    PluginLog().Printf("%d: CPort::SetCallState(%d)\n", GetPortNumber(), state);
    // There are three paths: a flag without an event callback, a held snapshot inside a batch, or
    // an immediate delivery.
    if (!TakesImmediate(EVENT_CALL_STATE))
        RaiseEvent(EVENT_CALL_STATE);
    else if (!HeldDeliveries::Hold(*this, EVENT_CALL_STATE, state))
        Deliver(Change(EVENT_CALL_STATE, state));
}

int CPort::HostCallState() const
{
    const Immediate* view = ViewOfThisPort();
    return view ? view->state : GetCallState();
}

int CPort::TextSlot(int event)
{
    for (int i = 0; i < 14; ++i)
        if (kCallInfoEvents[i] == event)
            return i;
    return -1;
}

int CPort::CallInfoEvent(int item)
{
    return item >= 0 && item < 14 ? kCallInfoEvents[item] : -1;
}

int CPort::TextCapacity(int event)
{
    return event == EVENT_ADDRESS || event == EVENT_URI ? 63 : 32;
}

// For events 9 to 14 and the channel, setting the same text again raises nothing.
bool CPort::IsChangeDetecting(int event)
{
    return (event >= 9 && event <= 14) || event == EVENT_CHANNEL;
}

bool CPort::GoesToTextCallback(int event)
{
    return (event >= 9 && event <= 12) || event == 14 || (event >= 19 && event <= 21) || event >= 24;
}

// Unknown events are ignored and a null text counts as empty. A text over capacity is cut: a
// 40-character caller ID keeps 32 characters, an address or URI keeps 63.
void CPort::SetText(int event, const char* text)
{
    int slot = TextSlot(event);
    if (slot < 0)
        return;
    std::string value(text ? text : "");
    if (static_cast<int>(value.size()) > TextCapacity(event))
        value.resize(TextCapacity(event));
    {
        std::lock_guard<std::mutex> hold(textLock_);
        if (IsChangeDetecting(event) && texts_[slot] == value)
            return;
        texts_[slot] = value;
        // Writes through the shared string, so the current state's snapshot sees the new caller.
        if (event == EVENT_CALLER_ID)
            *callerOfState_ = value;
    }
    if (!GoesToTextCallback(event) || !TakesImmediate(event))
        RaiseEvent(event);
    else if (!HeldDeliveries::Hold(*this, event, 0))
        Deliver(Change(event, 0));
}

std::string CPort::GetText(int event) const
{
    int slot = TextSlot(event);
    if (slot < 0)
        return {};
    std::lock_guard<std::mutex> hold(textLock_);
    return texts_[slot];
}

// Only the caller ID of this port's snapshot in progress is answered from the view. The shared
// string is read under the lock because SetText may write it.
std::string CPort::HostText(int event) const
{
    const Immediate* view = event == EVENT_CALLER_ID ? ViewOfThisPort() : nullptr;
    if (!view)
        return GetText(event);
    if (!view->callerOfState)
        return view->caller;
    std::lock_guard<std::mutex> hold(textLock_);
    return *view->callerOfState;
}

void CPort::SetIndex(int index)
{
    // Only a changed index counts. Indexes 14 to 17 raise events 15 to 18.
    if (index_.exchange(index) == index)
        return;
    if (index >= 14 && index <= 17)
        RaiseEvent(index + 1);
}

void CPort::EmptyAudio()
{
    // A count of 0 asks how much audio is waiting, and that amount is then read away.
    ReadAudio(ReadAudio(0, nullptr, nullptr, nullptr), nullptr, nullptr, nullptr);
    ClearEvent(EVENT_AUDIO);
}

void CPort::SetAudioMonitor(int mode)
{
    // Counts a start only when moving from off to on.
    if (audioMonitor_.exchange(mode) == 0 && mode != 0)
        ++audioMonitorStarts_;
    // A repeated stop leaves the stopped call's audio to its announcement; a new start
    // must not take it into the next recording.
    if (mode == 0 && keptAudio_.load())
        return;
    // A new start discards audio kept from a stopped call; a first stop discards what is waiting.
    if (keptAudio_.exchange(false) || mode == 0)
        EmptyAudio();
}

void CPort::StopAudioMonitorAfterPoll()
{
    audioMonitor_.store(0);
    // With audio waiting, it is kept and announced, and AudioAnnounced discards it once the host
    // has been told.
    if (ReadAudio(0, nullptr, nullptr, nullptr) <= 0) {
        keptAudio_.store(false);
        EmptyAudio();
        return;
    }
    keptAudio_.store(true);
    RaiseEvent(EVENT_AUDIO);
}

void CPort::SetControlMonitor(int on)
{
    controlMonitor_.store(on);
    if (on)
        return;
    // Turning monitoring off discards both rings and their pending events.
    std::lock_guard<std::mutex> hold(controlLock_);
    phoneRing_.Read(nullptr, phoneRing_.GetCount());
    pbxRing_.Read(nullptr, pbxRing_.GetCount());
    ClearEvent(EVENT_CONTROL_PBX);
    ClearEvent(EVENT_CONTROL_PHONE);
}

void CPort::SetGain(int side, int gain)
{
    (side != 0 ? gain1_ : gain0_).store(gain);
}

int CPort::GetGain(int side) const
{
    return (side != 0 ? gain1_ : gain0_).load();
}

void CPort::WriteControl(CQVCircularBuffer& ring, int event, const void* data, int length)
{
    // Nothing is stored while monitoring is off or when the length is 0.
    if (!controlMonitor_.load() || length == 0)
        return;
    std::lock_guard<std::mutex> hold(controlLock_);
    ring.Write(data, length);
    RaiseEvent(event);
}

int CPort::ReadControl(CQVCircularBuffer& ring, int event, int count, void* buffer)
{
    std::lock_guard<std::mutex> hold(controlLock_);
    // A count of 0 returns the bytes waiting and a negative count returns 0. After a partial read
    // the event is raised again, so the host polls for the rest.
    if (count == 0)
        return ring.GetCount();
    if (count < 0)
        return 0;
    int taken = ring.Read(buffer, count);
    if (ring.GetCount() > 0)
        RaiseEvent(event);
    return taken;
}

void CPort::WriteControlPhone(const void* data, int length)
{
    WriteControl(phoneRing_, EVENT_CONTROL_PHONE, data, length);
}
void CPort::WriteControlPBX(const void* data, int length)
{
    WriteControl(pbxRing_, EVENT_CONTROL_PBX, data, length);
}
int CPort::ReadControlPhone(int count, void* buffer)
{
    return ReadControl(phoneRing_, EVENT_CONTROL_PHONE, count, buffer);
}
int CPort::ReadControlPBX(int count, void* buffer)
{
    return ReadControl(pbxRing_, EVENT_CONTROL_PBX, count, buffer);
}

int CPort::EventValue(int event)
{
    switch (event) {
    case EVENT_STATUS:
        return GetStatus();
    case EVENT_AUDIO:
        return ReadAudio(0, nullptr, nullptr, nullptr);
    case EVENT_CONTROL_PBX:
        return ReadControlPBX(0, nullptr);
    case EVENT_CONTROL_PHONE:
        return ReadControlPhone(0, nullptr);
    case EVENT_CALL_STATE:
        return GetCallState();
    case EVENT_LINK_STATUS:
    case EVENT_VLAN:
        return std::atoi(GetText(event).c_str());
    default:
        return 0;
    }
}

int CPort::PollEvent(MP_CALLBACK callback)
{
    if (!callback || GetPortNumber() <= 0)
        return 0;
    // Scanning starts after the last event reported, so each call reports at most one event and
    // every flag gets a turn. With the cursor at kEventCount-1 it wraps to 0.
    for (int step = 0; step < kEventCount; ++step) {
        pollCursor_ = (pollCursor_ >= 0 && pollCursor_ < kEventCount - 1) ? pollCursor_ + 1 : 0;
        // A plain read first: most flags are clear, and the exchange is a locked operation
        // (26 of them per port every pass). A flag raised after the read is seen next pass,
        // as one raised after the exchange always was.
        if (flags_[pollCursor_].load(std::memory_order_relaxed) == 0 || flags_[pollCursor_].exchange(0) == 0)
            continue;
        const int event = pollCursor_ + 1;
        callback(GetPortNumber(), event, EventValue(event));
        return event;
    }
    return 0;
}

bool CPort::PollAudioEvent(MP_CALLBACK callback)
{
    // Reports audio ahead of the round-robin order, clearing its flag.
    if (!callback || GetPortNumber() <= 0 || flags_[EVENT_AUDIO - 1].exchange(0) == 0)
        return false;
    callback(GetPortNumber(), EVENT_AUDIO, EventValue(EVENT_AUDIO));
    return true;
}

void CPort::AudioAnnounced()
{
    // Empties the kept audio only if monitoring is still off; a restarted monitor keeps it.
    if (keptAudio_.exchange(false) && GetAudioMonitor() == 0)
        EmptyAudio();
}
