#pragma once
// CPortManager: the plug-in's one table of 160 port slots and the poll thread that turns
// the ports' pending events into calls of the host's event callback.
//
// Capture devices register each of their ports with themselves as its device (and
// unregister them before the ports die); the exported API finds a port by its number here.
// Threading: the manager lock (re-entrant) guards the slots and the cursor and is held while
// a poll pass goes through the ports' pending events, host callbacks included, so an API
// call from inside the callback re-enters it and one from another host thread waits until
// the pass ends. The immediate deliveries (call states and texts for the text callback) are
// made by the same thread with no lock held. The host is called on the poll thread only,
// and may close the plug-in from any callback: the close lets go of the pass's hold while it
// runs (OutsideThePass), since the capture threads it waits for take their ports off the table
// under the lock. The callbacks are atomics: set from host threads, read from the poll and
// capture threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "capture/MultiZyR.h"
#include "platform/Event.h"

class CPort;
class CDevice;

class CPortManager
{
public:
    static constexpr int kSlots = MULTIZYR_MAX_PORTS;
    static constexpr int kMaxEventsPerPass = 21;
    // The poll thread's pass over the ports: every 100 ms while the host has a callback.
    static constexpr int kPollIntervalMs = 100;
    static constexpr int kIdlePollIntervalMs = 1000;

    // The library's one manager, built on first use, released when the library unloads.
    static CPortManager& Instance();
    static void ReleaseInstance();

    CPortManager();
    virtual ~CPortManager();
    CPortManager(const CPortManager&) = delete;
    CPortManager& operator=(const CPortManager&) = delete;

    void SetCallback(MP_CALLBACK callback) { callback_.store(callback); }
    MP_CALLBACK GetCallback() const { return callback_.load(); }
    bool HasCallback() const { return GetCallback() != nullptr; }
    // The host's text callback (MPC_SetCallback2): while set, call states and the texts of
    // events 9..12, 14, 19..21 and 24..26 go to the host at once, from the poll thread.
    void SetTextCallback(MPC_TEXT_CALLBACK callback) { textCallback_.store(callback); }
    MPC_TEXT_CALLBACK GetTextCallback() const { return textCallback_.load(); }

    // 1 when stored in the lowest free slot, 0 when all 160 slots are taken.
    int RegisterPort(CPort* port, CDevice* device, int channel);
    // 1 when the slot holding the port was freed, 0 when it is not registered.
    int UnregisterPort(CPort* port);
    // Lowest slot whose port has the number; 160 when none, and at once for number 0.
    int FindPort(int portNumber);
    // The port number in slot 0..159; 0 for an empty or invalid slot (MP_GetIfSerialNo).
    int GetPortNumberAt(int slot);

    // Runs fn(port, device) under the manager lock for the port with that number and
    // returns its result, or returns fallback when no registered port has the number.
    template <class R, class Fn> R WithPort(int portNumber, R fallback, Fn&& fn)
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        int slot = FindPort(portNumber);
        if (slot >= kSlots)
            return fallback;
        return fn(*slots_[slot].port, slots_[slot].device);
    }
    // Runs fn(device) for the device of every occupied slot, in slot order (a device with
    // n ports is visited n times), under the manager lock.
    template <class Fn> void ForEachSlotDevice(Fn&& fn)
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        for (auto& slot : slots_)
            if (slot.port && slot.device)
                fn(slot.device);
    }

    // Starts the poll thread unless one runs; Stop signals it and joins it (from the poll
    // thread itself, inside a callback, it only signals, and the thread is joined by the
    // next Start or Stop).
    void Start();
    void Stop();
    bool IsRunning() const { return thread_.joinable() && !stop_.IsSet(); }
    // The poll thread runs the process's exit (the host exits from its callback) and waits
    // there for another thread's open or close: from now on a stop only signals it, and no
    // delivery is asked of it.
    void PollThreadEndsTheProcess() { pollThreadEndsTheProcess_.store(true); }
    bool IsPollThread() const { return thread_.get_id() == std::this_thread::get_id(); }

    // One poll pass: the immediate deliveries queued by then, then with the given callback
    // from the slot after the cursor, at most one event per port, ending with the 21st
    // event. Returns the deliveries and events made.
    int PollPass(MP_CALLBACK callback);
    // A port has queued an immediate delivery: the poll thread makes it at once.
    void ImmediateQueued() { immediate_.Set(); }
    // Has the poll thread make passes at once until one delivers nothing (at most
    // kMaxPromptPasses) and waits up to timeout for them. The host is called on the poll
    // thread only, never on the caller's. false when they were not made in time, and at once
    // when no thread runs or the caller is the poll thread itself (inside a callback).
    bool DeliverPendingNow(std::chrono::milliseconds timeout);
    static constexpr int kMaxPromptPasses = 64;
    // The call state the host was told last of a port through the event callback (set just
    // before the host is called); -1 when it has been told none.
    void NoteToldCallState(int portNumber, int state);
    int ToldCallState(int portNumber) const;
    int Cursor() const { return cursor_.load(); }
    // Runs fn; called inside a host callback of a pass (on the poll thread), with the pass's
    // hold of the manager lock let go until fn returns. The pass then goes on with the slots
    // as fn left them and touches no port that went meanwhile.
    void OutsideThePass(const std::function<void()>& fn);
    // Wakes of the poll thread since construction (for tests and the log).
    int64_t Wakes() const { return wakes_.load(); }

    // The plug-in's close has begun (Start ends it): a wait for the host to be told is bounded
    // again, since the close may run inside the host's callback, on the poll thread, while it
    // waits for the waiting thread to end.
    void Closing() { closing_.store(true); }
    // How long a wait for the host to be told lasts when nothing may tell it: the plug-in
    // closing, no poll thread running.
    static constexpr std::chrono::milliseconds kBoundedTellWait{1000};
    // Waits, off the poll thread, until pending() is false and no delivery taken from the ports
    // is still being made, so that a port then unregistered has told the host what it held.
    // While the poll thread runs, the host has a callback and the plug-in is not closing, for
    // as long as that takes (a poll thread starved for seconds still tells the host); else, or
    // when bounded, kBoundedTellWait at most from the call. At once without a callback (a
    // polling host reads the ports), and on the poll thread itself. false when not told.
    bool WaitUntilTold(const std::function<bool()>& pending, bool bounded = false);

private:
    struct Slot
    {
        CPort* port = nullptr;
        CDevice* device = nullptr;
        int channel = 0;
        uint64_t registration = 0; // which registration put the port there
    };
    // Calls the host with the pass's hold of the lock as the one OutsideThePass lets go.
    template <class Call> auto CallHost(std::unique_lock<std::recursive_mutex>& hold, Call&& call);

    void ThreadProc();
    void PeriodicLog(int64_t& lastLogMs, int& day);
    void ServePromptPasses();
    int DeliverImmediate();
    bool AnnounceAudioOf(const CPort* port);
    int PollEvents(MP_CALLBACK callback);

    std::thread thread_;
    std::atomic<bool> pollThreadEndsTheProcess_{false};
    platform::Event stop_{true, false};
    // DeliverPendingNow's requests: each asks for one round of passes, answered by number.
    platform::Event prompt_{false, false};
    std::mutex promptLock_;
    std::condition_variable promptServed_;
    uint64_t promptsAsked_ = 0;
    uint64_t promptsServed_ = 0;
    platform::Event immediate_{false, false};
    std::recursive_mutex lock_;
    Slot slots_[kSlots];
    std::atomic<uint64_t> unregistrations_{0}; // ports unregistered since construction
    uint64_t registrations_ = 0;               // under the lock
    std::atomic<int> cursor_{0};
    std::atomic<MP_CALLBACK> callback_{nullptr};
    std::atomic<MPC_TEXT_CALLBACK> textCallback_{nullptr};
    std::atomic<int64_t> wakes_{0};
    std::atomic<bool> closing_{false};
    // Rounds of immediate deliveries taken from the ports and not yet all made.
    std::atomic<int> immediateInFlight_{0};
    mutable std::mutex toldLock_;
    std::map<int, int> told_; // by port number
};
