#pragma once
// CDualChannelPort: the port type the capture devices own. Besides CPort it buffers the
// call's audio as two parallel A-law streams (8000 Hz, one byte per sample): the first is
// the local side (the phone's own voice), the second the remote side. The audio pump
// writes both sides in equal lengths, with each side's gain already applied; the host
// pulls them with MP_GetAudioData, separately and, on request, mixed.
//
// A call whose start reached the plug-in late brings its audio, and perhaps its end, before
// the host could answer the start by turning the audio monitor on. While the capture thread
// says so (KeepFor), audio written with the monitor off is kept apart, call by call, and
// comes first to the host's reads once the monitor is on: the next call's kept audio waits
// for the monitor to be turned on again, so that calls stay apart. Until the host turns the
// monitor off, it is on for the call whose kept audio it took: another call's audio is kept
// apart meanwhile (a host that leaves the monitor on past that call's end for as long as it
// has to answer a call's start gets the next call's audio then, once it has all of the
// first's). Audio that comes faster than it plays (late audio, at once) and finds the buffer
// full before the host had the audio's own time to drain it waits after the buffer's, within
// the same bound, rather than pushing the buffer's oldest audio out.
//
// Threading: WriteAudio and KeepFor on a capture thread, ReadAudio on a host thread; the
// kept audio's lock and the double buffer's lock serialise them. The mixer's state belongs
// to the one reader of a port.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "capture/DoubleBuffer.h"
#include "capture/Port.h"

class CDualChannelPort : public CPort
{
public:
    static constexpr int kBufferBytes = 65536;
    // A call's end hands over all its streams still hold in one go: up to the jitter window
    // (2 s) plus the largest jitter extension (10 s) and a block. The port grows for it, on
    // top of what the host has not read yet, and shrinks back once the host has caught up.
    static constexpr int kBurstBytes = 16000 + 80000 + 1024;
    static constexpr int kMaxBufferBytes = kBufferBytes + kBurstBytes;
    // Audio kept for a host that has not turned the monitor on yet: up to this many bytes
    // a side of one call (120 s), and of all ports together (64 MiB a side, 2.3 hours).
    // Reaching either is logged, and the call's further audio is not kept.
    static constexpr int kKeptCallBytes = 8000 * 120;
    static constexpr int64_t kKeptTotalBytes = int64_t(64) << 20;
    // The bound of one call as it applies: kKeptCallBytes, or fewer whole seconds where the
    // environment's ZYR_KEPT_CALL_SECONDS asks for them (tests reach the bound in a short call).
    static int KeptCallBytes();
    // The clock of the port's waits (the steady clock when null); tests replace it.
    using Clock = std::chrono::steady_clock::time_point (*)();
    static void SetClock(Clock clock);
    // The host's time to turn the monitor on for a call whose audio is kept: kept audio that
    // it has not started to take this long after the last of it was kept goes.
    static constexpr std::chrono::seconds kKeptWait{10};

    CDualChannelPort();
    ~CDualChannelPort() override;

    // Stores both sides while the audio monitor is on and raises event 2; while it is off,
    // keeps them for the call named by KeepFor, if any.
    void WriteAudio(const void* first, const void* second, int length);
    // The call (any unique address; null for none) whose audio the following writes keep
    // while the monitor is off. A call's kept audio ends at its EndKept, or when another
    // call's audio is kept: the next call's audio is kept apart from it.
    void KeepFor(const void* call);
    void EndKept(const void* call);
    // The call's kept audio that the host has not started to take goes (it did not answer
    // the call's start in time).
    void DropKept(const void* call);
    // Whether `call`'s audio is kept though the monitor is on: it is on for another call whose
    // kept audio the host took since it turned the monitor on, or has not all taken yet, or
    // `call`'s own kept audio waits its turn.
    bool KeepsOtherCalls(const void* call) const;
    // Bytes a side kept, of this port and of all ports.
    int KeptBytes() const;
    static int64_t KeptTotalBytes() { return keptTotal_.load(); }
    // Makes room for a burst of length bytes per side (within kMaxBufferBytes), so that a
    // call's last audio is not dropped before the host can read it.
    void ReserveForBurst(int length);
    // count 0: bytes waiting per side. Otherwise up to count bytes per side into first and
    // second (a missing buffer drops that side) and their mix into mixed when given;
    // returns the bytes per side. A negative count reads nothing.
    int ReadAudio(int count, char* first, char* second, char* mixed) override;

    int BufferCapacity() const { return buffer_.GetCapacity(); }

    // The mixer of two decoded samples: the louder of two of the same sign, else the sum,
    // saturated to 16 bits.
    static int16_t Mix(int s1, int s2);

private:
    // One call's audio kept while the monitor was off. Released once the host has the
    // monitor on: it is then read before the buffer.
    struct Kept
    {
        const void* call = nullptr;
        bool ended = false;
        bool released = false;
        bool full = false;
        std::vector<uint8_t> first, second;
        size_t read = 0;
        std::chrono::steady_clock::time_point last;
    };

    void MixInto(const char* first, const char* second, char* mixed, int n);
    int ReadPairs(int count, char* first, char* second, char* mixed);
    void Keep(const void* first, const void* second, int length);
    // Under keptLock_: releases the first call's kept audio when the monitor is on (on a
    // write always, on a read once the buffer is empty: what waits there came before it),
    // once for each time the monitor is turned on, and drops kept audio whose host did not
    // take it in time.
    void ReviewKept(bool writing);
    int ReleasedBytes() const;
    bool KeepsOthers(const void* call) const;
    // The call whose kept audio the host took since it last turned the monitor on, if any.
    bool HasOwner() const;
    bool OwnerLapsed() const;
    void SetOwnerEnded(bool ended);
    void MarkEnded(Kept& k);
    // Under keptLock_: keeps a write after the buffer (true) while audio waits there, or when
    // the buffer is full before the host had the time to drain it; false: the buffer takes it.
    bool KeepLater(const void* first, const void* second, int length);
    int LaterBytes() const;
    int TakeLater(char* first, char* second, int count);
    void DropLater();
    void WarnFull(bool& full, size_t bytes, const char* what);
    int TakeReleased(char* first, char* second, int count);
    void DropFront(const char* why);

    // Made for the burst room at once (growing and shrinking back move bytes in place), on
    // storage that the ports of an earlier open wrote already.
    CDoubleBuffer buffer_{kBufferBytes, kMaxBufferBytes, RingStoragePool::Shared()};
    int16_t prevIn_ = 0; // DC-blocking filter state, carried from read to read
    int16_t prevOut_ = 0;

    mutable std::mutex keptLock_;
    std::deque<Kept> kept_;
    const void* keepFor_ = nullptr; // capture thread only
    // The monitor's start (AudioMonitorStarts) in which a call's kept audio was released, that
    // call (the owner), and whether it has ended: one call's kept audio for each start.
    uint64_t releasedStart_ = 0;
    const void* owner_ = nullptr;
    bool ownerEnded_ = false;
    std::chrono::steady_clock::time_point ownerEndedAt_{};
    // Live audio beyond the buffer's room (KeepLater), read after the buffer's.
    std::vector<uint8_t> laterFirst_, laterSecond_;
    size_t laterRead_ = 0;
    bool laterFull_ = false;
    // When nothing last waited for the host: it has had since then to read what waits now.
    std::chrono::steady_clock::time_point drainedAt_{};
    static inline std::atomic<int64_t> keptTotal_{0};
};
