#pragma once
// The live monitor: plays the call's audio on this machine's sound card as it is drained
// from the plug-in. The drain only decodes and appends to a ring of about three seconds; a
// feeder thread of its own hands whole 1024-sample buffers to the card, at most eight at a
// time, so a card that stops taking audio costs the drain nothing: the ring then drops its
// oldest audio.
//
// The plug-in hands a capture's audio over in bursts of up to a second (a capture delivers
// what it has buffered once a second, a little late on a busy machine). So playing starts
// only once a cushion of 1.5 s waits, or the first audio has waited that long: about a
// second is still ahead when the next burst comes. The card takes all of it (see the live
// sink), so the thread feeding the card may be held up that long too. A monitor whose card
// ran dry (every buffer back, less than one waiting, and the card's time for what it got
// past) gathers its cushion again; audio that comes while the card still plays goes on at
// once, since waiting for a cushion then would make the gap it is meant to prevent.
//
// Threading: Add runs on the plug-in's thread; Open, Enable, Stop and Close on the
// user-interface thread; the card's notices on its own thread.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/QVCircularBuffer.h"
#include "platform/SoundOutput.h"

class CReplayOut
{
public:
    static constexpr int kBuffers = 8;
    static constexpr int kBufferBytes = 2048;
    static constexpr int kBufferSamples = kBufferBytes / 2;
    static constexpr int kRingBytes = 24 * kBufferBytes;    // 3 s: the cushion and a burst
    static constexpr int kCushionBytes = 12 * kBufferBytes; // 1.5 s
    static constexpr std::chrono::milliseconds kCushionWait{1500};
    static constexpr int kBoost = 20;

    // onError receives the card's error codes (the record manager shows them).
    CReplayOut(std::shared_ptr<platform::PcmSink> sink, std::function<void(int code)> onError);
    ~CReplayOut();
    CReplayOut(const CReplayOut&) = delete;
    CReplayOut& operator=(const CReplayOut&) = delete;

    void Open();
    void Enable() { enabled_ = true; }
    bool IsEnabled() const { return enabled_; }
    bool IsOpen() const { return output_.IsOpen(); }
    void Stop();
    void Close();
    // n bytes of A-law (format 6) or µ-law (format 7); other formats are not played.
    void Add(const uint8_t* data, int n, int format);

    int RingBytes() const;
    int BuffersInUse() const;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kBufferTime{kBufferSamples * 125}; // at 8000 a second

    void Feed();
    // Whether the feeder may hand buffers to the card; the caller holds m_.
    bool Primed();
    void Unprime()
    {
        primed_ = false;
        waiting_ = false;
    }
    void OnDone(std::uint64_t generation, std::uintptr_t index);
    // Whether the card has played everything it was given; the caller holds m_.
    bool CardRanDry() const;
    int FreeBuffer() const;
    void Error(int code)
    {
        if (code != platform::kSoundOk && onError_)
            onError_(code);
    }

    platform::SoundOutput output_;
    std::function<void(int)> onError_;
    std::atomic<bool> enabled_{false};
    std::vector<int16_t> decoded_; // the drain's scratch

    mutable std::mutex m_;
    std::condition_variable wake_;
    CQVCircularBuffer ring_{kRingBytes};
    std::array<bool, kBuffers> inUse_{};
    std::array<int16_t, kBufferSamples> buffer_{};
    std::uint64_t generation_ = 0;
    bool primed_ = false;  // the cushion was there: whole buffers go to the card
    bool waiting_ = false; // audio waits for the cushion, since waitingSince_
    Clock::time_point waitingSince_;
    // The earliest moment the card can have played all it took: it plays no faster than
    // real time, and no sample before it got it.
    Clock::time_point cardPlayedBy_;
    bool quit_ = false;
    std::thread feeder_;
};
