/* An ALSA device that runs on the wall clock like a sound card, for measuring the programs'
 * sound where the machine has no card: ALSA's null and file plugins take and give audio as
 * fast as it comes, so they can never run dry.
 *
 * Playback: the card plays 8 kHz mono 16-bit at real time. The file "file" receives what a
 * listener hears: the audio written, and zero samples for every stretch in which the card
 * had run dry (an underrun) until the program wrote again. "file.gaps" gets one line per
 * such stretch: "<seconds into the listening> <seconds of silence> <CLOCK_MONOTONIC seconds
 * when it ran dry> <seconds heard by then>", so that a test can tell what the program had
 * been given by then.
 * Capture: the card delivers "infile" (raw samples) at real time from its first start on;
 * samples the program did not read in time are lost as on a card that overran; past the end
 * of infile it delivers silence. With ZYR_CLOCK_EPOCH set (CLOCK_MONOTONIC seconds), infile
 * is the sound in the room from that moment on, whether or not the card is open: the card
 * gives the sample of the moment it reads.
 * "opendelay" (milliseconds) makes opening the device take that long, as some cards and
 * sound servers do.
 *
 * Configuration:
 *   pcm_type.zyrclock { lib "/path/libasound_module_pcm_zyrclock.so" }
 *   pcm.monitor { type zyrclock; file "/tmp/heard.raw" }
 *   pcm.mic { type zyrclock; infile "/tmp/tone.raw" }
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct
{
    snd_pcm_ioplug_t io;
    FILE* out;
    FILE* gaps;
    FILE* in;
    double firstStart; /* seconds; < 0 before the first start */
    double runStart;
    double ranDry;              /* playback: when the last run ran out of audio */
    snd_pcm_uframes_t dryHeard; /* playback: frames heard by then */
    snd_pcm_uframes_t done;     /* frames written or read in this run */
    snd_pcm_uframes_t runBase;  /* capture: the stream position at this run's start */
    snd_pcm_uframes_t heard;    /* playback: frames in the listening file */
    double epoch;               /* capture: when infile's first sample sounds; 0 from the start */
} Clock;

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static snd_pcm_uframes_t Frames(const Clock* c, double seconds)
{
    return (snd_pcm_uframes_t)(seconds * c->io.rate);
}

static void WriteSilence(Clock* c, snd_pcm_uframes_t frames)
{
    static const short zero[1024];
    while (frames > 0) {
        const size_t n = frames < 1024 ? frames : 1024;
        fwrite(zero, 2, n, c->out);
        frames -= n;
    }
}

static int Start(snd_pcm_ioplug_t* io)
{
    Clock* c = io->private_data;
    const double now = Now();
    if (c->firstStart < 0)
        c->firstStart = now;
    else if (io->stream == SND_PCM_STREAM_PLAYBACK && c->out && now > c->ranDry) {
        const snd_pcm_uframes_t gap = Frames(c, now - c->ranDry);
        if (c->gaps)
            fprintf(c->gaps, "%.3f %.3f %.3f %.3f\n", (double)c->heard / io->rate, (double)gap / io->rate,
                    c->ranDry, (double)c->dryHeard / io->rate);
        WriteSilence(c, gap);
        c->heard += gap;
    }
    c->runStart = now;
    c->runBase = Frames(c, now - c->firstStart);
    if (c->epoch > 0 && io->stream == SND_PCM_STREAM_CAPTURE)
        c->runBase = now > c->epoch ? Frames(c, now - c->epoch) : 0;
    struct itimerspec tick = {{0, 10000000}, {0, 10000000}};
    timerfd_settime(io->poll_fd, 0, &tick, NULL);
    return 0;
}

static int Stop(snd_pcm_ioplug_t* io)
{
    struct itimerspec off = {{0, 0}, {0, 0}};
    timerfd_settime(io->poll_fd, 0, &off, NULL);
    return 0;
}

static snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io)
{
    Clock* c = io->private_data;
    if (io->state != SND_PCM_STATE_RUNNING)
        return 0;
    snd_pcm_uframes_t elapsed = Frames(c, Now() - c->runStart);
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        if (elapsed >= c->done) {
            c->ranDry = c->runStart + (double)c->done / io->rate;
            c->dryHeard = c->heard;
            return -EPIPE;
        }
    } else if (elapsed > c->done + io->buffer_size) {
        return -EPIPE;
    }
    return (snd_pcm_sframes_t)(elapsed % io->buffer_size);
}

static snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                  snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    Clock* c = io->private_data;
    short* samples = (short*)((char*)areas->addr + (areas->first + areas->step * offset) / 8);
    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        if (c->out)
            fwrite(samples, 2, size, c->out);
        c->heard += size;
    } else {
        memset(samples, 0, size * 2);
        if (c->in && fseek(c->in, (long)(c->runBase + c->done) * 2, SEEK_SET) == 0)
            fread(samples, 2, size, c->in);
    }
    c->done += size;
    return (snd_pcm_sframes_t)size;
}

static int Prepare(snd_pcm_ioplug_t* io)
{
    Clock* c = io->private_data;
    c->done = 0;
    return 0;
}

static int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    (void)nfds;
    uint64_t ticks;
    if (pfd[0].revents & POLLIN)
        (void)!read(io->poll_fd, &ticks, sizeof ticks);
    *revents = io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    return 0;
}

static int Close(snd_pcm_ioplug_t* io)
{
    Clock* c = io->private_data;
    if (c->out)
        fclose(c->out);
    if (c->gaps)
        fclose(c->gaps);
    if (c->in)
        fclose(c->in);
    close(io->poll_fd);
    free(c);
    return 0;
}

static const snd_pcm_ioplug_callback_t kCallbacks = {
    .start = Start,
    .stop = Stop,
    .pointer = Pointer,
    .transfer = Transfer,
    .close = Close,
    .prepare = Prepare,
    .poll_revents = PollRevents,
};

SND_PCM_PLUGIN_DEFINE_FUNC(zyrclock)
{
    const char* file = NULL;
    const char* infile = NULL;
    long openDelayMs = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (strcmp(id, "file") == 0)
            snd_config_get_string(n, &file);
        else if (strcmp(id, "infile") == 0)
            snd_config_get_string(n, &infile);
        else if (strcmp(id, "opendelay") == 0)
            snd_config_get_integer(n, &openDelayMs);
    }
    (void)root;
    Clock* c = calloc(1, sizeof *c);
    if (!c)
        return -ENOMEM;
    c->firstStart = -1;
    const char* epoch = getenv("ZYR_CLOCK_EPOCH");
    c->epoch = epoch ? atof(epoch) : 0;
    if (openDelayMs > 0) {
        struct timespec wait = {openDelayMs / 1000, (openDelayMs % 1000) * 1000000};
        nanosleep(&wait, NULL);
    }
    if (stream == SND_PCM_STREAM_PLAYBACK && file) {
        c->out = fopen(file, "wb");
        char gaps[4096];
        snprintf(gaps, sizeof gaps, "%s.gaps", file);
        c->gaps = fopen(gaps, "w");
        if (c->gaps)
            setvbuf(c->gaps, NULL, _IOLBF, 0);
    }
    if (stream == SND_PCM_STREAM_CAPTURE && infile)
        c->in = fopen(infile, "rb");
    c->io.version = SND_PCM_IOPLUG_VERSION;
    c->io.name = "zyr clock";
    c->io.callback = &kCallbacks;
    c->io.private_data = c;
    c->io.poll_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    c->io.poll_events = POLLIN;
    int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
    if (err < 0) {
        free(c);
        return err;
    }
    static const unsigned int accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
    snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, accesses);
    snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 8000, 8000);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 320, 64000);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 160, 32000);
    snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    *pcmp = c->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(zyrclock);
