// The ALSA backends. Blocking mode: a write or read returns within one chunk's time, which
// is how the device threads above notice Reset and Close.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/SoundDevice.h"

namespace platform {

std::string AlsaDeviceName()
{
    const char* name = std::getenv("ZYR_ALSA_PCM");
    return name && *name ? name : "default";
}

namespace {

// What the card buffers and when playback starts, by use.
struct Buffering
{
    unsigned bufferUs;
    unsigned periodUs;
    unsigned startUs; // playback: queued before the card starts, and restarts after an underrun
};

// Playing a file: a short buffer, so that pause (on cards that cannot pause) and the
// position shown follow the user at once; the card starts when the buffer is full.
constexpr Buffering kFileBuffering{100000, 25000, 100000};
// Audio that arrives as it happens (the microphone): two seconds in the card, so that a
// busy machine that holds up the thread reading it does not overrun it. Beside stress-ng that
// thread waited up to 1.7 s for the processor, and half a second lost what it missed. A read
// still returns with each period, so the recording follows the room as closely as before.
constexpr Buffering kLiveBuffering{2000000, 20000, 400000};
// The live monitor: the card takes all the audio the monitor holds ahead (its cushion and a
// burst, up to two seconds). A card plays what it holds by itself, while audio still waiting
// in the program plays only once a thread of the program gets the processor: on a loaded
// machine that thread can wait over a second. How far behind the call the listener hears is
// the monitor's cushion, not this buffer. Playback starts once 0.4 s is queued, and after an
// underrun restarts as soon as that much is there again. Reset still acts at once (drop).
constexpr Buffering kMonitorBuffering{2000000, 20000, 400000};

int ToResult(int err)
{
    switch (-err) {
    case EBUSY:
        return kSoundAllocated;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return kSoundNoDriver;
    case ENOMEM:
        return kSoundNoMem;
    case EINVAL:
        return kSoundBadFormat;
    default:
        return kSoundError;
    }
}

struct PcmCloser
{
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

int SetHardware(snd_pcm_t* pcm, const SoundFormat& format, const Buffering& buffering)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = format.rate, bufferUs = buffering.bufferUs, periodUs = buffering.periodUs;
    int dir = 0;
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, format.channels) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir) < 0 || rate != format.rate)
        return kSoundBadFormat;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, &dir);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, &dir);
    if (int e = snd_pcm_hw_params(pcm, hw); e < 0)
        return e == -EINVAL ? kSoundBadFormat : ToResult(e);
    return kSoundOk;
}

int SetSoftware(snd_pcm_t* pcm, snd_pcm_stream_t stream, unsigned rate, const Buffering& buffering)
{
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (int e = snd_pcm_get_params(pcm, &buffer, &period); e < 0)
        return ToResult(e);
    const snd_pcm_uframes_t cushion = std::min<snd_pcm_uframes_t>(
        buffer, static_cast<snd_pcm_uframes_t>(rate) * buffering.startUs / 1000000);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
        snd_pcm_sw_params_set_start_threshold(pcm, sw, stream == SND_PCM_STREAM_PLAYBACK ? cushion : 1) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw, period) < 0)
        return kSoundError;
    if (int e = snd_pcm_sw_params(pcm, sw); e < 0)
        return ToResult(e);
    return kSoundOk;
}

int OpenPcm(PcmHandle& handle, snd_pcm_stream_t stream, const SoundFormat& format, const Buffering& buffering)
{
    snd_pcm_t* pcm = nullptr;
    if (int e = snd_pcm_open(&pcm, AlsaDeviceName().c_str(), stream, 0); e < 0)
        return ToResult(e);
    PcmHandle owned(pcm);
    if (int r = SetHardware(pcm, format, buffering); r != kSoundOk)
        return r;
    if (int r = SetSoftware(pcm, stream, format.rate, buffering); r != kSoundOk)
        return r;
    handle = std::move(owned);
    return kSoundOk;
}

class AlsaSink final : public PcmSink
{
public:
    explicit AlsaSink(const Buffering& buffering) : buffering_(buffering) {}

    int Open(const SoundFormat& format) override
    {
        channels_ = format.channels;
        dropped_ = true;
        return OpenPcm(pcm_, SND_PCM_STREAM_PLAYBACK, format, buffering_);
    }

    long Write(std::span<const std::int16_t> samples) override
    {
        if (!pcm_)
            return -kSoundInvalidHandle;
        const snd_pcm_uframes_t frames = samples.size() / channels_;
        snd_pcm_uframes_t done = 0;
        while (done < frames) {
            snd_pcm_sframes_t r =
                snd_pcm_writei(pcm_.get(), samples.data() + done * channels_, frames - done);
            if (r < 0) {
                // An underrun between blocks is normal: the card ran dry while nothing came.
                if (snd_pcm_recover(pcm_.get(), static_cast<int>(r), 1) < 0)
                    return done ? static_cast<long>(done) : -kSoundError;
                continue;
            }
            done += static_cast<snd_pcm_uframes_t>(r);
        }
        dropped_ = false;
        return static_cast<long>(done);
    }

    void Drop() override
    {
        if (!pcm_)
            return;
        snd_pcm_drop(pcm_.get());
        snd_pcm_prepare(pcm_.get());
        dropped_ = true;
    }

    void SetPaused(bool paused) override
    {
        // Cards that cannot pause keep playing what they hold (at most its buffer).
        if (pcm_ && snd_pcm_state(pcm_.get()) != SND_PCM_STATE_PREPARED)
            snd_pcm_pause(pcm_.get(), paused ? 1 : 0);
    }

    void Close() override
    {
        if (pcm_ && !dropped_)
            snd_pcm_drain(pcm_.get());
        pcm_.reset();
    }

private:
    Buffering buffering_;
    PcmHandle pcm_;
    unsigned channels_ = 1;
    bool dropped_ = true;
};

class AlsaSource final : public PcmSource
{
public:
    int Open(const SoundFormat& format) override
    {
        channels_ = format.channels;
        if (int r = OpenPcm(pcm_, SND_PCM_STREAM_CAPTURE, format, kLiveBuffering); r != kSoundOk)
            return r;
        snd_pcm_uframes_t buffer = 0;
        snd_pcm_get_params(pcm_.get(), &buffer, &period_);
        if (period_ == 0)
            period_ = 160;
        return kSoundOk;
    }

    int Start() override
    {
        if (!pcm_)
            return kSoundInvalidHandle;
        if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_PREPARED) {
            if (int e = snd_pcm_prepare(pcm_.get()); e < 0)
                return ToResult(e);
        }
        int e = snd_pcm_start(pcm_.get());
        return e < 0 ? ToResult(e) : kSoundOk;
    }

    long Read(std::span<std::int16_t> samples) override
    {
        if (!pcm_)
            return -kSoundInvalidHandle;
        const snd_pcm_uframes_t frames = samples.size() / channels_;
        snd_pcm_uframes_t done = 0;
        while (done < frames) {
            // A period at a time: some plugins (the file plugin reading its input) refuse
            // reads larger than their buffer.
            snd_pcm_sframes_t r = snd_pcm_readi(pcm_.get(), samples.data() + done * channels_,
                                                std::min(frames - done, period_));
            if (r < 0) {
                // An overrun loses audio the callback was too slow for; capture goes on.
                if (snd_pcm_recover(pcm_.get(), static_cast<int>(r), 1) < 0)
                    return -kSoundError;
                continue;
            }
            done += static_cast<snd_pcm_uframes_t>(r);
        }
        return static_cast<long>(done);
    }

    void Stop() override
    {
        if (pcm_)
            snd_pcm_drop(pcm_.get());
    }

    void Close() override { pcm_.reset(); }

private:
    PcmHandle pcm_;
    unsigned channels_ = 1;
    snd_pcm_uframes_t period_ = 160;
};

} // namespace

std::shared_ptr<PcmSink> MakeAlsaSink()
{
    return std::make_shared<AlsaSink>(kFileBuffering);
}
std::shared_ptr<PcmSink> MakeAlsaLiveSink()
{
    return std::make_shared<AlsaSink>(kMonitorBuffering);
}
std::shared_ptr<PcmSource> MakeAlsaSource()
{
    return std::make_shared<AlsaSource>();
}

} // namespace platform
