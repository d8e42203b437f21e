/*
 * Plays an in-memory recording of 16-bit samples through a sound device. Play opens the device and
 * hands it up to kBlockCount blocks of kBlockSamples samples. OnBlockDone, called on the device's
 * thread, refills each returned block with the next samples until none are left. lock_ guards the
 * state, the samples, the write position queued_, the in-flight count and the generation of the
 * current opening. Notices to the owner go through Tell under ownerLock_ and are sent only after
 * lock_ is released. Close and OnClosed clear the generation under lock_, then reset and close the
 * device without it, so later completions of that opening are dropped.
 */
#include "player/PlaybackManager.h"

#include <algorithm>
#include <span>

#include "common/QVLogger.h"
#include "platform/SoundOutput.h"

namespace {

// The one format every opening asks for: 8000 Hz, one channel, as the header describes.
const platform::SoundFormat kFormat{8000, 1};

// Turns a failed opening's code into the text that is logged and shown to the owner; two known
// codes get their own reason, and any other code is printed as a number.
std::string OpenErrorText(int code)
{
    switch (code) {
    case platform::kSoundAllocated:
        return "ERROR! Unable to open audio playback device\n\nPlayback device already in use";
    case platform::kSoundNoDriver:
        return "ERROR! Unable to open audio playback device\n\nNo playback device available";
    default:
        return "ERROR! There was an error opening your audio device.\n\nError Code = " + std::to_string(code);
    }
}

// Each call makes a new empty shared vector, so samples_ is never null and size() and data() need
// no check.
auto NoSamples()
{
    return std::make_shared<const std::vector<int16_t>>();
}

} // namespace

CPlaybackManager::CPlaybackManager() : CPlaybackManager(platform::MakeAlsaSink()) {}

// samples_ starts empty, so GetSampleCount is 0 until SetSamples.
CPlaybackManager::CPlaybackManager(std::shared_ptr<platform::PcmSink> sink)
    : device_(std::make_unique<platform::SoundOutput>(std::move(sink))), samples_(NoSamples())
{
}

CPlaybackManager::~CPlaybackManager()
{
    SetOwner(nullptr); // the page may be gone: nothing is told any more
    // With the owner already cleared, Close's notice has no receiver, so Close calls OnClosed
    // itself and the state ends up stopped.
    Close();
}

void CPlaybackManager::SetOwner(PlaybackOwner* owner)
{
    std::lock_guard<std::recursive_mutex> g(ownerLock_);
    owner_ = owner;
}

template <class... Params, class... Args>
bool CPlaybackManager::Tell(void (PlaybackOwner::*notice)(Params...), const Args&... args)
{
    // Held for the whole call, so SetOwner, which takes the same lock, cannot return while a
    // notice is still running in the old owner; it is recursive, so a handler that calls back into
    // a method that tells again on the same thread does not block itself.
    std::lock_guard<std::recursive_mutex> g(ownerLock_);
    if (!owner_)
        return false;
    (owner_->*notice)(args...);
    return true;
}

int CPlaybackManager::GetState() const
{
    std::lock_guard<std::mutex> g(lock_);
    return state_;
}

void CPlaybackManager::SetState(int state)
{
    std::lock_guard<std::mutex> g(lock_);
    state_ = state;
}

size_t CPlaybackManager::GetSampleCount() const
{
    std::lock_guard<std::mutex> g(lock_);
    return samples_->size();
}

size_t CPlaybackManager::PositionLocked() const
{
    // queued_ counts samples handed to the device; taking off the blocks still held gives where
    // the oldest of them starts. Example: queued_ 5120 with 3 in flight gives 5120 - 768 = 4352. A
    // negative count counts as none, and the result never goes below 0.
    const size_t held = kBlockSamples * static_cast<size_t>(std::max(inFlight_, 0));
    return queued_ - std::min(queued_, held);
}

size_t CPlaybackManager::GetPosition() const
{
    std::lock_guard<std::mutex> g(lock_);
    return PositionLocked();
}

void CPlaybackManager::SetPosition(size_t position)
{
    std::lock_guard<std::mutex> g(lock_);
    // Only moves where the next block comes from; blocks already with the device are not affected.
    queued_ = std::min(position, samples_->size());
}

int CPlaybackManager::InFlight() const
{
    std::lock_guard<std::mutex> g(lock_);
    return inFlight_;
}

bool CPlaybackManager::IsOpen() const
{
    std::lock_guard<std::mutex> g(lock_);
    return generation_ != 0;
}

void CPlaybackManager::SetSamples(const std::vector<int16_t>& samples)
{
    SetSamples(std::make_shared<const std::vector<int16_t>>(samples));
}

void CPlaybackManager::SetSamples(std::shared_ptr<const std::vector<int16_t>> samples)
{
    // Stops the device and sets queued_ to 0 before the vector is replaced, so no block of the old
    // recording is still in flight.
    Reset();
    std::lock_guard<std::mutex> g(lock_);
    samples_ = samples ? std::move(samples) : NoSamples();
}

void CPlaybackManager::Reset()
{
    Stop();
    std::lock_guard<std::mutex> g(lock_);
    samples_ = NoSamples();
    queued_ = 0;
}

void CPlaybackManager::ClearSamples()
{
    std::lock_guard<std::mutex> g(lock_);
    samples_ = NoSamples();
}

// --- The device --------------------------------------------------------------------------

int CPlaybackManager::OpenLocked()
{
    // A second opening while one is live is refused with the same code Open returns.
    if (generation_ != 0)
        return platform::kSoundAllocated;
    const int rc = device_->Open(
        kFormat, [this](std::uint64_t generation, std::uintptr_t tag) { OnBlockDone(generation, tag); });
    if (rc != platform::kSoundOk)
        return rc;
    // Stored so that OnBlockDone can tell this opening's blocks from a previous opening's.
    generation_ = device_->Generation();
    return 0;
}

void CPlaybackManager::ShowOpenError(int code)
{
    const std::string text = OpenErrorText(code);
    AppLog().Printf("Player: %s\n", text.c_str());
    Tell(&PlaybackOwner::ShowError, text);
}

int CPlaybackManager::Open()
{
    int rc;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (generation_ != 0)
            return platform::kSoundAllocated;
        rc = OpenLocked();
    }
    // The message and the notice go out after lock_ is released, as Tell requires.
    if (rc != 0)
        ShowOpenError(rc);
    else
        Tell(&PlaybackOwner::OnDeviceOpen);
    return rc;
}

void CPlaybackManager::Close()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (generation_ == 0)
            return;
        generation_ = 0; // notices of this opening are ignored from now on
        queued_ = 0;
    }
    // Without the lock: closing waits for the device's thread, which may be waiting for
    // the lock to deliver a notice.
    device_->Reset();
    device_->Close();
    // With no owner, no one would call OnClosed, so it runs here and resets the state.
    if (!Tell(&PlaybackOwner::OnDeviceClose))
        OnClosed();
}

void CPlaybackManager::OnClosed()
{
    // After the last block the page ends playback with this while the device is still
    // open: it is released here, so the next Play can open it again.
    bool open;
    {
        std::lock_guard<std::mutex> g(lock_);
        open = generation_ != 0;
        generation_ = 0;
    }
    // Only a caller that found the device still open closes it, so a call after Close does not
    // close it again.
    if (open) {
        device_->Reset();
        device_->Close();
    }
    std::lock_guard<std::mutex> g(lock_);
    state_ = kStopped;
    inFlight_ = 0;
    queued_ = 0;
}

int CPlaybackManager::WriteBlockLocked(std::uintptr_t tag)
{
    // The caller holds lock_ and has checked queued_ < size. The last block may be short: with
    // 1000 samples and queued_ 768, n = min(256, 232) = 232.
    const size_t n = std::min(kBlockSamples, samples_->size() - queued_);
    const int rc = device_->Write(std::span<const int16_t>(samples_->data() + queued_, n), tag);
    if (rc != platform::kSoundOk)
        return rc;
    // The counters move only when the device took the block, so a refused block is never counted
    // as in flight.
    queued_ += n;
    ++inFlight_;
    return 0;
}

// --- Transport ---------------------------------------------------------------------------

void CPlaybackManager::Play()
{
    int openError = 0;
    bool alreadyOpen = false, opened = false, writeFailed = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Resuming keeps the blocks the device already holds; nothing is written.
        if (state_ == kPaused) {
            if (device_->Restart() != platform::kSoundOk)
                AppLog().Printf("Player: *** ERROR *** Call to waveOutRestart() failed.\n");
            else
                state_ = kPlaying;
            return;
        }
        // Playing or after a write error: Play does nothing.
        if (state_ != kStopped)
            return;
        alreadyOpen = generation_ != 0; // returns 4 without a message
        openError = OpenLocked();
        opened = openError == 0;
        if (opened && state_ == kStopped) {
            state_ = kPlaying;
            // Playing from a stored position starts up to 16 blocks before it, as it always
            // has: the blocks once counted at the opening moved the start back.
            queued_ -= std::min(queued_, kBlockCount * kBlockSamples);
            // Tags run from 0 to 15, and fewer blocks are written if the recording ends first.
            // Example: 1000 samples give four blocks of 256, 256, 256 and 232.
            for (std::uintptr_t b = 0; b < kBlockCount && queued_ < samples_->size(); ++b) {
                if (const int rc = WriteBlockLocked(b); rc != 0) {
                    AppLog().Printf("Player: *** ERROR **** waveOutWrite returns (%d).\n", rc);
                    writeFailed = true;
                    break;
                }
            }
        }
    }
    // When the device was open already, no message is shown.
    if (openError != 0 && !alreadyOpen)
        ShowOpenError(openError);
    if (opened)
        Tell(&PlaybackOwner::OnDeviceOpen);
    // The owner is told the device opened before a failed write closes it again; Close runs
    // outside lock_ because closing waits for the device's thread.
    if (writeFailed)
        Close();
}

bool CPlaybackManager::Pause()
{
    std::lock_guard<std::mutex> g(lock_);
    // Pausing when not playing counts as success.
    if (state_ != kPlaying)
        return true;
    // If the device refuses, the state stays kPlaying.
    if (device_->Pause() != platform::kSoundOk)
        return false;
    state_ = kPaused;
    return true;
}

void CPlaybackManager::Stop()
{
    // Close leaves the state to OnClosed. The count is cleared here because Close has already
    // dropped the generation, and later completions will not count it down.
    Close();
    std::lock_guard<std::mutex> g(lock_);
    inFlight_ = 0;
}

void CPlaybackManager::OnBlockDone(std::uint64_t generation, std::uintptr_t tag)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (generation == 0 || generation != generation_ || tag >= kBlockCount)
            return; // an earlier opening's block, or none of ours
        --inFlight_;
        // Refill only while playing or paused; after a write error, a block is only counted down.
        if (state_ == kPlaying || state_ == kPaused) {
            if (queued_ < samples_->size()) {
                if (const int rc = WriteBlockLocked(tag); rc != 0) {
                    AppLog().Printf("Player: *** ERROR **** waveOutWrite returns (%d) (callback).\n", rc);
                    // kWriteError makes Play and Pause do nothing until OnClosed sets kStopped.
                    state_ = kWriteError;
                    device_->Reset();
                }
            } else if (inFlight_ <= 0) {
                device_->Reset();
            }
        }
    }
    // Sent for every block of this opening, refilled or not, so the page can show the new
    // position.
    Tell(&PlaybackOwner::OnDeviceBlockDone);
}
