/*
 * Test doubles for the sound interfaces, each guarded by one mutex and one condition variable that
 * state changes notify. The sink records written samples, can refuse one Open, and can stall
 * Writes until Stall(false) or Interrupt. Tests synchronise with it through WaitStalledWrite and
 * WaitPlayed. The source hands out fed samples from a queue, blocking Read until the span is full
 * or Interrupt arrives, and WaitConsumed tells tests when everything fed was taken.
 */
#include "platform/FakeSound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace platform {

namespace {
std::chrono::milliseconds Ms(int ms)
{
    return std::chrono::milliseconds(ms);
}
} // namespace

int FakeSink::Open(const SoundFormat& format)
{
    std::lock_guard<std::mutex> lk(m_);
    // exchange makes the failure one-shot: the code is returned once and reset to 0, so the
    // following Open succeeds.
    if (int r = std::exchange(failOpen_, 0))
        return r;
    format_ = format;
    open_ = true;
    ++opens_;
    return kSoundOk;
}

long FakeSink::Write(std::span<const std::int16_t> samples)
{
    std::unique_lock<std::mutex> lk(m_);
    if (stalled_ && !interrupted_) {
        // Set and notified before blocking, so WaitStalledWrite can see that a Write is parked on
        // the stall.
        waitingOnStall_ = true;
        changed_.notify_all();
        changed_.wait(lk, [&] { return !stalled_ || interrupted_; });
        waitingOnStall_ = false;
    }
    // Whatever this Write does answers the interrupt: the caller looks at its own state next.
    interrupted_ = false;
    // Still stalled here means Interrupt woke the Write: nothing is recorded and zero frames are
    // reported.
    if (stalled_)
        return 0;
    played_.insert(played_.end(), samples.begin(), samples.end());
    changed_.notify_all();
    // Returns frames, not samples: 320 samples at 2 channels give 160. The max keeps a zero
    // channel count from dividing by zero.
    return static_cast<long>(samples.size() / std::max(1u, format_.channels));
}

void FakeSink::Interrupt()
{
    std::lock_guard<std::mutex> lk(m_);
    interrupted_ = true;
    changed_.notify_all();
}

void FakeSink::Drop()
{
    std::lock_guard<std::mutex> lk(m_);
    ++drops_;
}

void FakeSink::SetPaused(bool paused)
{
    std::lock_guard<std::mutex> lk(m_);
    paused_ = paused;
}

void FakeSink::Close()
{
    std::lock_guard<std::mutex> lk(m_);
    open_ = false;
}

void FakeSink::FailOpen(int code)
{
    std::lock_guard<std::mutex> lk(m_);
    failOpen_ = code;
}

void FakeSink::Stall(bool on)
{
    std::lock_guard<std::mutex> lk(m_);
    stalled_ = on;
    changed_.notify_all();
}

bool FakeSink::WaitStalledWrite(int timeoutMs)
{
    std::unique_lock<std::mutex> lk(m_);
    return changed_.wait_for(lk, Ms(timeoutMs), [&] { return waitingOnStall_; });
}

bool FakeSink::WaitPlayed(std::size_t samples, int timeoutMs)
{
    std::unique_lock<std::mutex> lk(m_);
    return changed_.wait_for(lk, Ms(timeoutMs), [&] { return played_.size() >= samples; });
}

std::vector<std::int16_t> FakeSink::Played() const
{
    std::lock_guard<std::mutex> lk(m_);
    return played_;
}

bool FakeSink::IsOpen() const
{
    std::lock_guard<std::mutex> lk(m_);
    return open_;
}

bool FakeSink::IsPaused() const
{
    std::lock_guard<std::mutex> lk(m_);
    return paused_;
}

int FakeSink::Opens() const
{
    std::lock_guard<std::mutex> lk(m_);
    return opens_;
}

int FakeSink::Drops() const
{
    std::lock_guard<std::mutex> lk(m_);
    return drops_;
}

SoundFormat FakeSink::Format() const
{
    std::lock_guard<std::mutex> lk(m_);
    return format_;
}

int FakeSource::Open(const SoundFormat&)
{
    std::lock_guard<std::mutex> lk(m_);
    if (int r = std::exchange(failOpen_, 0))
        return r;
    open_ = true;
    return kSoundOk;
}

int FakeSource::Start()
{
    std::lock_guard<std::mutex> lk(m_);
    started_ = true;
    return kSoundOk;
}

long FakeSource::Read(std::span<std::int16_t> samples)
{
    std::unique_lock<std::mutex> lk(m_);
    std::size_t done = 0;
    while (done < samples.size()) {
        // Blocks until samples arrive or Interrupt. A short feed is kept and the loop waits for
        // the rest, so Read returns fewer than requested only when interrupted.
        changed_.wait(lk, [&] { return !fed_.empty() || interrupted_; });
        if (interrupted_)
            break;
        for (; done < samples.size() && !fed_.empty(); ++done) {
            samples[done] = fed_.front();
            fed_.pop_front();
        }
        // While some but not all of the span is filled, partial_ stops WaitConsumed from reporting
        // done even though the queue is empty.
        partial_ = done > 0 && done < samples.size();
    }
    partial_ = false;
    interrupted_ = false;
    changed_.notify_all();
    return static_cast<long>(done);
}

void FakeSource::Interrupt()
{
    std::lock_guard<std::mutex> lk(m_);
    interrupted_ = true;
    changed_.notify_all();
}

void FakeSource::Stop()
{
    std::lock_guard<std::mutex> lk(m_);
    started_ = false;
}

void FakeSource::Close()
{
    std::lock_guard<std::mutex> lk(m_);
    open_ = false;
}

void FakeSource::FailOpen(int code)
{
    std::lock_guard<std::mutex> lk(m_);
    failOpen_ = code;
}

void FakeSource::Feed(std::span<const std::int16_t> samples)
{
    std::lock_guard<std::mutex> lk(m_);
    fed_.insert(fed_.end(), samples.begin(), samples.end());
    changed_.notify_all();
}

void FakeSource::FeedTone(double hz, double peak, std::size_t frames, unsigned rate)
{
    std::vector<std::int16_t> tone(frames);
    for (std::size_t i = 0; i < frames; ++i)
        tone[i] =
            static_cast<std::int16_t>(std::lround(peak * std::sin(2 * std::numbers::pi * hz * i / rate)));
    Feed(tone);
}

bool FakeSource::WaitConsumed(int timeoutMs)
{
    std::unique_lock<std::mutex> lk(m_);
    return changed_.wait_for(lk, Ms(timeoutMs), [&] { return fed_.empty() && !partial_; });
}

bool FakeSource::IsStarted() const
{
    std::lock_guard<std::mutex> lk(m_);
    return started_;
}

} // namespace platform
