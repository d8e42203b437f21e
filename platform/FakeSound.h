#pragma once
// In-process sound cards for tests: a sink that keeps every sample it was given and can be
// stalled (it stops taking samples, as a hung card does), and a source fed from a buffer or
// a generated tone that waits for more once it ran dry.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/SoundDevice.h"

namespace platform {

class FakeSink final : public PcmSink
{
public:
    int Open(const SoundFormat& format) override;
    long Write(std::span<const std::int16_t> samples) override;
    void Interrupt() override;
    void Drop() override;
    void SetPaused(bool paused) override;
    void Close() override;

    // The next Open fails with this code (0: opens succeed).
    void FailOpen(int code);
    // While stalled, Write takes nothing and waits until unstalled or interrupted.
    void Stall(bool on);
    // True once a Write waits on the stall (bounded wait).
    bool WaitStalledWrite(int timeoutMs);
    bool WaitPlayed(std::size_t samples, int timeoutMs);

    std::vector<std::int16_t> Played() const;
    bool IsOpen() const;
    bool IsPaused() const;
    int Opens() const;
    int Drops() const;
    SoundFormat Format() const;

private:
    mutable std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::int16_t> played_;
    SoundFormat format_;
    int failOpen_ = 0;
    bool open_ = false;
    bool paused_ = false;
    bool stalled_ = false;
    bool waitingOnStall_ = false;
    bool interrupted_ = false; // until a call returns, which answers it
    int opens_ = 0;
    int drops_ = 0;
};

class FakeSource final : public PcmSource
{
public:
    int Open(const SoundFormat& format) override;
    int Start() override;
    long Read(std::span<std::int16_t> samples) override;
    void Interrupt() override;
    void Stop() override;
    void Close() override;

    void FailOpen(int code);
    void Feed(std::span<const std::int16_t> samples);
    // A sine of the given frequency and peak, in whole frames of the opened channel count.
    void FeedTone(double hz, double peak, std::size_t frames, unsigned rate = 8000);
    // True once every fed sample was read (bounded wait).
    bool WaitConsumed(int timeoutMs);
    bool IsStarted() const;

private:
    mutable std::mutex m_;
    std::condition_variable changed_;
    std::deque<std::int16_t> fed_;
    int failOpen_ = 0;
    bool open_ = false;
    bool started_ = false;
    bool partial_ = false;     // a Read holds some samples and waits for the rest
    bool interrupted_ = false; // until a call returns, which answers it
};

} // namespace platform
