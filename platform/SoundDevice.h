#pragma once
// The sound card in place of the wave-out and wave-in devices: 16-bit signed little-endian
// interleaved samples. PcmSink and PcmSource are the small backend interfaces (ALSA, and the
// in-process fakes that tests use); SoundOutput and SoundInput put a thread of their own in
// front of one so that callers never wait on the card.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

struct SoundFormat
{
    unsigned rate = 8000;
    unsigned channels = 1;
};

// Results are the multimedia codes the programs already show in their messages.
enum SoundResult : int {
    kSoundOk = 0,
    kSoundError = 1,
    kSoundAllocated = 4,     // the device is in use
    kSoundInvalidHandle = 5, // not open
    kSoundNoDriver = 6,      // no such device
    kSoundNoMem = 7,
    kSoundBadFormat = 32,
};

// A playback backend. Every call except Interrupt comes from one thread at a time.
class PcmSink
{
public:
    virtual ~PcmSink() = default;
    virtual int Open(const SoundFormat& format) = 0;
    // Hands frames to the card; blocks until it took them all, or returns early after
    // Interrupt. Result: frames taken, or a negative SoundResult.
    virtual long Write(std::span<const std::int16_t> samples) = 0;
    // Any thread: makes a blocked Write return soon. One that comes while no Write blocks
    // makes the next Write return soon: the device thread may be on its way into it, past
    // its last look at what it was asked to do.
    virtual void Interrupt() {}
    // Discards what the card still holds.
    virtual void Drop() = 0;
    virtual void SetPaused(bool paused) = 0;
    // Lets the card play what it holds (unless dropped since the last write) and releases it.
    virtual void Close() = 0;
};

// A capture backend; the same threading as PcmSink.
class PcmSource
{
public:
    virtual ~PcmSource() = default;
    virtual int Open(const SoundFormat& format) = 0;
    virtual int Start() = 0;
    // Fills the span; blocks until it is full, or returns early after Interrupt. Result:
    // frames read, or a negative SoundResult.
    virtual long Read(std::span<std::int16_t> samples) = 0;
    // As PcmSink's: an Interrupt is never lost on a Read that has yet to begin.
    virtual void Interrupt() {}
    virtual void Stop() = 0;
    virtual void Close() = 0;
};

// The ALSA backends on the PCM named by ZYR_ALSA_PCM ("default" when unset).
// A sink for playing a file: a short buffer, so that pause and position follow at once.
std::shared_ptr<PcmSink> MakeAlsaSink();
// A sink for audio that arrives as it happens (the live monitor): a deep buffer and a start
// cushion, so that a busy machine does not starve the card.
std::shared_ptr<PcmSink> MakeAlsaLiveSink();
std::shared_ptr<PcmSource> MakeAlsaSource();
std::string AlsaDeviceName();

} // namespace platform
