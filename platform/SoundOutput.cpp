/*
 * Plays queued blocks in order on one device thread per opening. Write copies samples into a
 * Block, reusing spare storage, and queues it. Run takes one block at a time: PlayBlock writes it
 * to the sink in chunks of chunk_ frames, and Notify passes its tag to the done callback and
 * recycles its storage. Reset and Close move queued blocks to dropped_, whose notices Run sends
 * before playing anything more, and they bump epoch_ so that a block being played stops between
 * chunks. m_ guards the queues and flags, and sinkLock_ keeps calls into the sink one at a time.
 */
#include "platform/SoundOutput.h"

#include <algorithm>
#include <utility>

namespace platform {

SoundOutput::SoundOutput(std::shared_ptr<PcmSink> sink) : sink_(std::move(sink)) {}

SoundOutput::~SoundOutput()
{
    Close();
}

int SoundOutput::Open(const SoundFormat& format, DoneFn onDone)
{
    std::lock_guard<std::mutex> lk(m_);
    if (open_)
        return kSoundAllocated;
    if (format.channels == 0 || format.rate == 0)
        return kSoundBadFormat;
    {
        std::lock_guard<std::mutex> s(sinkLock_);
        if (int r = sink_->Open(format); r != kSoundOk)
            return r;
    }
    open_ = true;
    paused_ = sinkPaused_ = false;
    closing_ = false;
    channels_ = format.channels;
    onDone_ = std::move(onDone);
    // Counting restarts at zero: the last Close had every dropped block noticed before its thread
    // ended.
    pending_ = 0;
    ++generation_;
    thread_ = std::thread(&SoundOutput::Run, this, generation_);
    // The id lets Close refuse a call made from inside a notice.
    threadId_ = thread_.get_id();
    return kSoundOk;
}

int SoundOutput::Write(std::span<const std::int16_t> samples, std::uintptr_t tag)
{
    std::lock_guard<std::mutex> lk(m_);
    if (!open_ || closing_)
        return kSoundInvalidHandle;
    // With 2 channels, a span of 5 samples is refused, so a block holds only whole frames.
    if (samples.size() % channels_ != 0)
        return kSoundError;
    Block block;
    if (!spare_.empty()) {
        block.samples = std::move(spare_.back());
        spare_.pop_back();
    }
    block.samples.assign(samples.begin(), samples.end());
    block.tag = tag;
    queue_.push_back(std::move(block));
    ++pending_;
    wake_.notify_all();
    return kSoundOk;
}

int SoundOutput::Pause()
{
    return SetPaused(true);
}

int SoundOutput::Restart()
{
    return SetPaused(false);
}

int SoundOutput::SetPaused(bool paused)
{
    std::lock_guard<std::mutex> lk(m_);
    if (!open_ || closing_)
        return kSoundInvalidHandle;
    paused_ = paused;
    wake_.notify_all();
    return kSoundOk;
}

int SoundOutput::Reset()
{
    {
        std::lock_guard<std::mutex> lk(m_);
        if (!open_ || closing_)
            return kSoundInvalidHandle;
        // Dropped blocks are not noticed here; their notices run on the device thread, after the
        // block being played has stopped.
        std::move(queue_.begin(), queue_.end(), std::back_inserter(dropped_));
        queue_.clear();
        // Run passes the epoch current when each block begins, so only a block already under way
        // sees the change and stops.
        ++epoch_;
        wake_.notify_all();
    }
    // A write in progress returns at the next chunk (or at once on a stalled card that
    // can be interrupted); the card is emptied after it.
    sink_->Interrupt();
    // Taking sinkLock_ waits for a Write in progress to return, so Drop also empties the last
    // chunk handed to the card.
    std::lock_guard<std::mutex> s(sinkLock_);
    sink_->Drop();
    return kSoundOk;
}

int SoundOutput::Close()
{
    {
        std::lock_guard<std::mutex> lk(m_);
        if (!open_ || closing_)
            return kSoundInvalidHandle;
        // A notice calling Close would join its own thread.
        if (OnDeviceThread())
            return kSoundError;
        std::move(queue_.begin(), queue_.end(), std::back_inserter(dropped_));
        queue_.clear();
        closing_ = true;
        ++epoch_;
        wake_.notify_all();
    }
    // A Write blocked while it holds sinkLock_ is freed by Interrupt, which takes no lock.
    sink_->Interrupt();
    // The join runs without m_, which Run needs to send the remaining dropped notices and to see
    // closing_.
    thread_.join();
    {
        std::lock_guard<std::mutex> s(sinkLock_);
        // The sink closes only after the join, so no Write can still be running.
        sink_->Close();
    }
    std::lock_guard<std::mutex> lk(m_);
    open_ = closing_ = false;
    onDone_ = nullptr;
    threadId_ = {};
    return kSoundOk;
}

bool SoundOutput::IsOpen() const
{
    std::lock_guard<std::mutex> lk(m_);
    return open_ && !closing_;
}

std::uint64_t SoundOutput::Generation() const
{
    std::lock_guard<std::mutex> lk(m_);
    return generation_;
}

std::size_t SoundOutput::Pending() const
{
    std::lock_guard<std::mutex> lk(m_);
    return pending_;
}

void SoundOutput::Run(std::uint64_t generation)
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        wake_.wait(lk, [&] {
            return closing_ || !dropped_.empty() || paused_ != sinkPaused_ || (!paused_ && !queue_.empty());
        });
        // A pause change is handled first, so the card follows Pause at once. Dropped notices come
        // before the closing check, so Close returns only after every dropped block has come back.
        if (paused_ != sinkPaused_) {
            ApplyPause(lk);
        } else if (!dropped_.empty()) {
            Block block = std::move(dropped_.front());
            dropped_.pop_front();
            Notify(lk, generation, block);
        } else if (closing_) {
            return;
        } else {
            Block block = std::move(queue_.front());
            queue_.pop_front();
            // epoch_ is read under m_ as the block begins; a Reset bumps it, and the chunk loop
            // then ends.
            PlayBlock(lk, block, epoch_);
            // The notice follows in every case: the block was played fully, stopped by Reset or
            // Close, or cut short by a failing card.
            Notify(lk, generation, block);
        }
    }
}

void SoundOutput::ApplyPause(std::unique_lock<std::mutex>& lk)
{
    bool paused = paused_;
    // The card is told without m_ held, so callers of Pause and Restart never wait on it.
    lk.unlock();
    {
        std::lock_guard<std::mutex> s(sinkLock_);
        sink_->SetPaused(paused);
    }
    lk.lock();
    // If paused_ changed during the call, the mismatch remains and the card is told again on the
    // next round.
    sinkPaused_ = paused;
}

void SoundOutput::PlayBlock(std::unique_lock<std::mutex>& lk, const Block& block, std::uint64_t epoch)
{
    const std::size_t frames = block.samples.size() / channels_;
    std::size_t done = 0;
    while (done < frames && !closing_ && epoch == epoch_) {
        if (paused_ != sinkPaused_) {
            ApplyPause(lk);
            continue;
        }
        if (paused_) {
            wake_.wait(lk, [&] { return !paused_ || closing_ || epoch != epoch_; });
            continue;
        }
        // A 600-frame block with chunk_ 256 goes out as 256, 256 and 88 frames, and the pause and
        // epoch checks run between writes.
        const std::size_t n = std::min(chunk_, frames - done);
        auto part = std::span<const std::int16_t>(block.samples).subspan(done * channels_, n * channels_);
        lk.unlock();
        long r;
        {
            std::lock_guard<std::mutex> s(sinkLock_);
            r = sink_->Write(part);
        }
        lk.lock();
        if (r < 0)
            return; // the card failed: the block comes back unplayed
        // An interrupted Write may take fewer frames; done advances only by what the card took.
        done += static_cast<std::size_t>(r);
    }
}

void SoundOutput::Notify(std::unique_lock<std::mutex>& lk, std::uint64_t generation, Block& block)
{
    // pending_ drops before the notice runs, so a notice that reads Pending no longer counts its
    // own block.
    --pending_;
    lk.unlock();
    if (onDone_)
        onDone_(generation, block.tag);
    lk.lock();
    block.samples.clear();
    // The emptied vector keeps its capacity for a later Write.
    spare_.push_back(std::move(block.samples));
}

} // namespace platform
