/*
 * Captures audio on one worker thread per opening. Open creates that thread idle, Start starts the
 * source and wakes it, and Run then loops: it reads one full buffer and hands it to the callback.
 * All state is guarded by m_; busy_ marks the thread as reading or in the callback, and epoch_,
 * bumped by each halt, marks a Read begun before the halt as stale. Reset and Close go through
 * HaltCapture, which interrupts the source and waits for busy_ to clear; Close then sets closing_
 * and joins the thread before stopping and closing the source.
 */
#include "platform/SoundInput.h"

#include <utility>

namespace platform {

SoundInput::SoundInput(std::shared_ptr<PcmSource> source) : source_(std::move(source)) {}

SoundInput::~SoundInput()
{
    Close();
}

int SoundInput::Open(const SoundFormat& format, std::size_t framesPerBuffer, DataFn onData)
{
    std::lock_guard<std::mutex> lk(m_);
    if (open_)
        return kSoundAllocated;
    if (format.channels == 0 || format.rate == 0 || framesPerBuffer == 0)
        return kSoundBadFormat;
    if (int r = source_->Open(format); r != kSoundOk)
        return r;
    // The buffer holds interleaved samples: 160 frames of 2 channels take 320 samples. frames_
    // keeps the frame count, which Run compares with what Read returns.
    buffer_.assign(framesPerBuffer * format.channels, 0);
    frames_ = framesPerBuffer;
    onData_ = std::move(onData);
    open_ = true;
    started_ = closing_ = busy_ = false;
    // The thread receives this generation as its argument, so each callback carries the opening it
    // belongs to.
    ++generation_;
    thread_ = std::thread(&SoundInput::Run, this, generation_);
    return kSoundOk;
}

int SoundInput::Start()
{
    std::lock_guard<std::mutex> lk(m_);
    if (!open_ || closing_)
        return kSoundInvalidHandle;
    if (started_)
        return kSoundOk;
    // The thread is idle while not started, so the card is ours here.
    if (int r = source_->Start(); r != kSoundOk)
        return r;
    started_ = true;
    wake_.notify_all();
    return kSoundOk;
}

int SoundInput::Reset()
{
    std::unique_lock<std::mutex> lk(m_);
    bool wasStarted = false;
    if (int r = HaltCapture(lk, wasStarted); r != kSoundOk)
        return r;
    // Stop comes only after the thread went idle, so it never runs alongside a Read.
    if (wasStarted)
        source_->Stop();
    return kSoundOk;
}

int SoundInput::Close()
{
    std::unique_lock<std::mutex> lk(m_);
    bool wasStarted = false;
    if (int r = HaltCapture(lk, wasStarted); r != kSoundOk)
        return r;
    // closing_ is set only after the halt, so Run leaves its wait and returns instead of reading
    // again.
    closing_ = true;
    wake_.notify_all();
    // m_ must be free during the join: Run needs it to see closing_ and return.
    lk.unlock();
    thread_.join();
    lk.lock();
    if (wasStarted)
        source_->Stop();
    source_->Close();
    open_ = closing_ = false;
    onData_ = nullptr;
    return kSoundOk;
}

int SoundInput::HaltCapture(std::unique_lock<std::mutex>& lk, bool& wasStarted)
{
    if (!open_ || closing_)
        return kSoundInvalidHandle;
    if (std::this_thread::get_id() == thread_.get_id())
        return kSoundError; // the callback would wait for itself
    wasStarted = started_;
    StopThreadWork(lk);
    return kSoundOk;
}

void SoundInput::StopThreadWork(std::unique_lock<std::mutex>& lk)
{
    started_ = false;
    // The epoch bump makes a Read already under way count as stale, even if Start sets started_
    // again before that Read returns.
    ++epoch_;
    lk.unlock();
    // Interrupt is made without m_ held. One that reaches the source before its Read begins still
    // cuts that Read short, so the wait below cannot hang on a full-length read.
    source_->Interrupt();
    lk.lock();
    // Run notifies after every round, so on return the thread is waiting for started_ or closing_.
    wake_.wait(lk, [&] { return !busy_; });
}

bool SoundInput::IsOpen() const
{
    std::lock_guard<std::mutex> lk(m_);
    return open_ && !closing_;
}

bool SoundInput::IsStarted() const
{
    std::lock_guard<std::mutex> lk(m_);
    return started_;
}

std::uint64_t SoundInput::Generation() const
{
    std::lock_guard<std::mutex> lk(m_);
    return generation_;
}

void SoundInput::Run(std::uint64_t generation)
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        wake_.wait(lk, [&] { return closing_ || started_; });
        if (closing_)
            return;
        busy_ = true;
        // The epoch is taken under the lock before the read, for the staleness test afterwards.
        const std::uint64_t epoch = epoch_;
        lk.unlock();
        const long r = source_->Read(buffer_);
        lk.lock();
        // A read counts only if capture is still on and no halt came in between. A short read is
        // dropped: 100 of 160 frames after an Interrupt is never delivered.
        const bool current = started_ && epoch == epoch_;
        if (current && r > 0 && static_cast<std::size_t>(r) == frames_) {
            // The callback runs without m_, but busy_ stays true, so Reset and Close wait for it
            // to return.
            lk.unlock();
            if (onData_)
                onData_(generation, buffer_);
            lk.lock();
        } else if (current && r < 0) {
            started_ = false; // a card that fails stops capturing instead of spinning
        }
        // Clearing busy_ and notifying is what releases a HaltCapture waiting in StopThreadWork.
        busy_ = false;
        wake_.notify_all();
    }
}

} // namespace platform
