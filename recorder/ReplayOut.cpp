/*
 * The drain decodes into a ring guarded by m_, and a feeder thread started by Open moves whole
 * buffers from it to the card, marking one inUse_ slot for each buffer the card holds. The card's
 * notices, through OnDone, free slots and push cardPlayedBy_ forward; Primed and CardRanDry decide
 * when the feeder may send. Close stops the feeder before it closes the card.
 */
#include "recorder/ReplayOut.h"

#include <algorithm>

#include "common/CodecG711.h"
#include "recorder/AudioConversions.h"
#include "recorder/Settings.h"

CReplayOut::CReplayOut(std::shared_ptr<platform::PcmSink> sink, std::function<void(int code)> onError)
    : output_(std::move(sink)), onError_(std::move(onError))
{
}

CReplayOut::~CReplayOut()
{
    Close();
}

void CReplayOut::Open()
{
    if (output_.IsOpen())
        return;
    // 8000 samples a second on one channel at 2 bytes a sample, so each 2048-byte buffer lasts 128
    // ms.
    int r = output_.Open({8000, 1}, [this](std::uint64_t gen, std::uintptr_t index) { OnDone(gen, index); });
    if (r != platform::kSoundOk) {
        Error(r);
        return;
    }
    std::lock_guard<std::mutex> lk(m_);
    // OnDone drops notices that carry an older generation, from before this open.
    generation_ = output_.Generation();
    inUse_.fill(false);
    Unprime();
    quit_ = false;
    feeder_ = std::thread(&CReplayOut::Feed, this);
}

void CReplayOut::Stop()
{
    enabled_ = false;
    if (!output_.IsOpen())
        return;
    Error(output_.Reset());
    // Buffers the card refused never come back; the reset frees them.
    std::lock_guard<std::mutex> lk(m_);
    inUse_.fill(false);
    Unprime();
}

void CReplayOut::Close()
{
    if (output_.IsOpen()) {
        Stop();
        {
            std::lock_guard<std::mutex> lk(m_);
            quit_ = true;
            wake_.notify_all();
        }
        feeder_.join();
        Error(output_.Close());
    }
    std::lock_guard<std::mutex> lk(m_);
    // This runs even when the card was never opened, so audio added before an open is dropped as
    // well.
    ring_.Read(nullptr, ring_.GetCount());
    Unprime();
}

void CReplayOut::Add(const uint8_t* data, int n, int format)
{
    if (!enabled_ || !data || n <= 0 || (format != 6 && format != 7))
        return;
    // decoded_ is used only here, outside the lock, on the plug-in's thread.
    decoded_.resize(static_cast<size_t>(n));
    const bool boost = Singleton<CSettings>::Instance()->Flag(Setting::AudioBoost);
    for (int i = 0; i < n; ++i) {
        int16_t s = format == 6 ? ALawToLinear(data[i]) : MuLawToLinear(data[i]);
        decoded_[static_cast<size_t>(i)] = boost ? BoostSample(s, kBoost) : s;
    }
    std::lock_guard<std::mutex> lk(m_);
    if (!enabled_)
        return; // Close may have emptied the ring since the check above
    // A card that has played everything it got gathers its cushion again before more audio goes
    // out.
    if (primed_ && CardRanDry())
        Unprime();
    // n one-byte samples become n 16-bit samples: 160 bytes in, 320 bytes into the ring.
    ring_.Write(decoded_.data(), n * 2);
    if (!primed_ && !waiting_) {
        waiting_ = true;
        waitingSince_ = Clock::now();
    }
    // The feeder is woken only when a whole buffer can go.
    if (ring_.GetCount() >= kBufferBytes)
        wake_.notify_all();
}

int CReplayOut::FreeBuffer() const
{
    auto it = std::find(inUse_.begin(), inUse_.end(), false);
    return it == inUse_.end() ? -1 : static_cast<int>(it - inUse_.begin());
}

bool CReplayOut::Primed()
{
    if (primed_)
        return true;
    if (!waiting_) { // audio kept from before a stop waits from now on
        waiting_ = true;
        waitingSince_ = Clock::now();
    }
    // The cushion is 12 buffers (24576 bytes); without it, audio that has waited 1.5 s since
    // waitingSince_ plays anyway.
    primed_ = ring_.GetCount() >= kCushionBytes || Clock::now() >= waitingSince_ + kCushionWait;
    return primed_;
}

void CReplayOut::Feed()
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        if (quit_)
            return;
        const bool whole = enabled_ && ring_.GetCount() >= kBufferBytes;
        if (!whole || !Primed() || FreeBuffer() < 0) {
            // With a whole buffer ready but no cushion, the feeder wakes by itself when the
            // cushion wait runs out, since no further Add may come to wake it.
            if (whole && !primed_)
                wake_.wait_until(lk, waitingSince_ + kCushionWait);
            else
                wake_.wait(lk);
            continue;
        }
        const int index = FreeBuffer();
        inUse_[static_cast<size_t>(index)] = true;
        ring_.Read(buffer_.data(), kBufferBytes);
        // The card copies the buffer; its notice frees the slot. A refused buffer stays in
        // use until the monitor is stopped.
        output_.Write(buffer_, static_cast<std::uintptr_t>(index));
    }
}

void CReplayOut::OnDone(std::uint64_t generation, std::uintptr_t index)
{
    std::lock_guard<std::mutex> lk(m_);
    if (generation != generation_ || index >= inUse_.size())
        return;
    inUse_[index] = false;
    // Each returned buffer adds its 128 ms of playing time to the later of now and the previous
    // estimate.
    cardPlayedBy_ = std::max(cardPlayedBy_, Clock::now()) + kBufferTime;
    wake_.notify_all();
}

bool CReplayOut::CardRanDry() const
{
    return ring_.GetCount() < kBufferBytes && std::find(inUse_.begin(), inUse_.end(), true) == inUse_.end() &&
           Clock::now() >= cardPlayedBy_;
}

int CReplayOut::RingBytes() const
{
    std::lock_guard<std::mutex> lk(m_);
    return ring_.GetCount();
}

int CReplayOut::BuffersInUse() const
{
    std::lock_guard<std::mutex> lk(m_);
    return static_cast<int>(std::count(inUse_.begin(), inUse_.end(), true));
}
