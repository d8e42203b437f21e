#pragma once
// Plays the decoded samples of one recording (16-bit, one channel, 8000 Hz) through the
// sound card, as the wave-out device did: the whole recording stays in memory and goes to
// the device in blocks of 256 samples, at most 16 at a time, each block refilled with the
// next samples when the device hands it back.
//
// Only blocks really handed to the device count as in flight, so a recording shorter than
// 16 blocks still plays to its end. Every opening of the device has a generation; a late
// "done" of an earlier opening is ignored, so nothing is written for a device that was
// closed meanwhile.
//
// Threading: Play, Pause, Stop, SetSamples, Reset and the position run on the page's thread.
// A block comes back on the device's thread; the manager refills it there under its lock and
// then tells the owner. The device is always closed without that lock held, since closing
// waits for the device's thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SoundDevice.h"
#include "player/PlaybackSeams.h"

namespace platform {
class SoundOutput;
}

// What the manager tells the page. OnDeviceBlockDone comes on the device's thread;
// OnDeviceOpen, OnDeviceClose and ShowError on the thread that called Play, Pause or Stop.
// An owner with a user-interface thread posts the notices there and never waits for it
// (Stop waits for the device's thread).
class PlaybackOwner
{
public:
    virtual ~PlaybackOwner() = default;
    virtual void OnDeviceOpen() = 0;
    virtual void OnDeviceBlockDone() = 0;
    virtual void OnDeviceClose() = 0;
    // A message box with the error icon.
    virtual void ShowError(const std::string& text) = 0;
};

class CPlaybackManager : public PagePlayer
{
public:
    static constexpr std::size_t kBlockSamples = 256;
    static constexpr std::size_t kBlockCount = 16;

    // Plays through the ALSA device of the configuration.
    CPlaybackManager();
    explicit CPlaybackManager(std::shared_ptr<platform::PcmSink> sink);
    ~CPlaybackManager() override;
    CPlaybackManager(const CPlaybackManager&) = delete;
    CPlaybackManager& operator=(const CPlaybackManager&) = delete;

    // Null: errors go to the log only and a close resets at once. Returns once no notice
    // is being delivered to the previous owner, so a page can leave safely.
    void SetOwner(PlaybackOwner* owner);

    // PagePlayer
    int GetState() const override;
    size_t GetSampleCount() const override;
    size_t GetPosition() const override;
    void SetPosition(size_t position) override;
    void SetSamples(const std::vector<int16_t>& samples) override;
    void Play() override;
    bool Pause() override;
    void Stop() override;
    void OnClosed() override;

    // The same as SetSamples, sharing samples that nobody changes any more.
    void SetSamples(std::shared_ptr<const std::vector<int16_t>> samples);
    void SetState(int state);
    // Stops, empties the samples, next block from the start.
    void Reset();
    void ClearSamples();
    // Opens the device; 0 on success, kSoundAllocated (silently) when it is open already.
    int Open();
    // Releases the device; its close notice follows.
    void Close();
    bool IsOpen() const;
    // Blocks counted as held by the device.
    int InFlight() const;
    // A block the device handed back: the generation of its opening and its tag.
    void OnBlockDone(std::uint64_t generation, std::uintptr_t tag);

private:
    size_t PositionLocked() const;
    int WriteBlockLocked(std::uintptr_t tag);
    int OpenLocked();
    void ShowOpenError(int code);
    // Delivers a notice to the owner, if there is one; false when there is none.
    template <class... Params, class... Args>
    bool Tell(void (PlaybackOwner::*notice)(Params...), const Args&... args);

    mutable std::mutex lock_;
    // Held while a notice is delivered; never taken with lock_ held.
    std::recursive_mutex ownerLock_;
    PlaybackOwner* owner_ = nullptr;
    int state_ = kStopped;
    std::unique_ptr<platform::SoundOutput> device_;
    std::uint64_t generation_ = 0; // of the open device; 0 while none is open
    size_t queued_ = 0;
    int inFlight_ = 0;
    std::shared_ptr<const std::vector<int16_t>> samples_;
};
