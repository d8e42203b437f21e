// What a user waits for on the Playback page: a one-hour GSM recording opened, decoded and
// shown as a waveform, beside libgsm's own decode of the same frames in the same run.
#include <benchmark/benchmark.h>

#include <gsm.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>

#include "common/CodecGSM610.h"
#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "common/ZyRFile.h"
#include "platform/FakeSound.h"
#include "player/AudioWaveCtrl.h"
#include "player/PlaybackManager.h"

namespace {

// One hour at 8000 samples per second is 28 800 000 samples.
constexpr size_t kHourSamples = 8000u * 3600u;
constexpr int kWaveWidth = 1000, kWaveHeight = 120;

// The same hour of GSM frames as a legacy file, a chunked one and an encrypted chunked one.
enum Kind { kLegacy, kChunked, kEncrypted };

// The files are built once, in a temporary folder removed on destruction. paths is indexed by
// Kind.
struct HourFiles
{
    std::string folder;
    std::string paths[3];
    HourFiles()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zyr-bench-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
        // Logging is off so that the setup and the timed opens do not write logs.
        AppLog().SetEnabled(false);
        std::vector<int16_t> pcm(kHourSamples);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07) + 2000 * std::sin(i * 0.9));
        CodecGSM610 codec;
        // One byte per sample is ample room for the encoder's output; m comes back as the bytes
        // written.
        std::vector<uint8_t> frames(pcm.size());
        size_t n = pcm.size(), m = frames.size();
        codec.Encode(n, pcm.data(), m, frames.data());
        frames.resize(m);
        for (int kind : {kLegacy, kChunked, kEncrypted}) {
            paths[kind] = folder + "/gsm-hour-" + std::to_string(kind) + ".zyr";
            CQVRecordFileHdr h;
            h.hdr.format = 49;
            FILE* f = std::fopen(paths[kind].c_str(), "wb");
            // The header followed by the raw frames is the legacy file; kLegacy stops here.
            h.Write(f);
            std::fwrite(frames.data(), 1, frames.size(), f);
            std::fclose(f);
            if (kind == kLegacy)
                continue;
            // The default passphrase is set only around Open and Save, so the chunked file is
            // saved without one and the encrypted file with "bench". Clearing it afterwards keeps
            // the next kind and later benchmarks from inheriting it.
            ZyRFile::SetDefaultPassphrase(kind == kEncrypted ? "bench" : "");
            ZyRFile zf;
            // The legacy file just written is opened and saved again through ZyRFile.
            zf.Open(paths[kind]);
            zf.Save();
            ZyRFile::SetDefaultPassphrase("");
        }
    }
    ~HourFiles()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// The static means all three files are made on the first call. The default kind is the chunked
// file.
const std::string& Hour(int kind = kChunked)
{
    static const HourFiles files;
    return files.paths[kind];
}

// Draws nothing: the waveform's own work is what is measured.
struct NullCanvas final : player::AudioWaveCanvas
{
    // strokes counts LineTo calls, which gives DoNotOptimize a value that depends on the render.
    long strokes = 0;
    player::WavePen SelectPen(player::WavePen pen) override { return pen; }
    void MoveTo(int, int) override {}
    void LineTo(int, int) override { ++strokes; }
    void FillBackground(int, int) override {}
    void InvertRect(int, int, int, int) override {}
    void SaveState() override {}
    void RestoreState() override {}
};

void LibgsmDecodeHour(benchmark::State& state)
{
    std::vector<uint8_t> frames;
    {
        ZyRFile zf;
        zf.Open(Hour());
        // The frames are read once, from the chunked file, outside the timed loop.
        zf.GetRawAudio(frames);
    }
    // GSM 06.10 packs 160 samples into 33 bytes. One hour is 180 000 frames, or 5 940 000 bytes.
    const size_t count = frames.size() / 33;
    std::vector<int16_t> out(count * 160);
    for (auto _ : state) {
        // A fresh decoder state on each pass makes every pass start from the same state.
        gsm g = gsm_create();
        for (size_t i = 0; i < count; ++i)
            gsm_decode(g, frames.data() + i * 33, out.data() + i * 160);
        gsm_destroy(g);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["samples"] = static_cast<double>(out.size());
}

void OpenHourWithWaveform(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const std::string& path = Hour(kind);
    size_t samples = 0;
    for (auto _ : state) {
        ZyRFile zf;
        // The passphrase must match the one the encrypted file was saved with; the other two kinds
        // take an empty one.
        zf.SetPassphrase(kind == kEncrypted ? "bench" : "");
        if (!zf.Open(path))
            state.SkipWithError("open failed");
        // The samples are held in a shared vector because SetSamples takes ownership of the
        // pointer.
        auto audio = std::make_shared<std::vector<int16_t>>();
        zf.GetAudio(*audio);
        samples = audio->size();
        player::AudioWaveCtrl wave;
        // The control is given the same 1000 by 120 area that Render draws into.
        wave.OnSize(kWaveWidth, kWaveHeight);
        wave.SetSamples(std::move(audio));
        NullCanvas canvas;
        wave.Render(canvas, kWaveWidth, kWaveHeight);
        benchmark::DoNotOptimize(canvas.strokes);
    }
    state.counters["samples"] = static_cast<double>(samples);
}

// Passes everything to a card and notes when the first samples reach it.
class FirstWriteSink final : public platform::PcmSink
{
public:
    explicit FirstWriteSink(std::shared_ptr<platform::PcmSink> card) : card_(std::move(card)) {}
    int Open(const platform::SoundFormat& format) override { return card_->Open(format); }
    // The flag and timestamp are set under the lock on the first write only. The card's Write runs
    // after the lock is released, so a slow device does not hold m_.
    long Write(std::span<const std::int16_t> samples) override
    {
        {
            std::lock_guard<std::mutex> g(m_);
            if (!written_) {
                written_ = true;
                at_ = std::chrono::steady_clock::now();
                cv_.notify_all();
            }
        }
        return card_->Write(samples);
    }
    void Interrupt() override { card_->Interrupt(); }
    void Drop() override { card_->Drop(); }
    void SetPaused(bool paused) override { card_->SetPaused(paused); }
    void Close() override { card_->Close(); }

    // Arm must be called before each Play, so that WaitFirst waits for that play's write rather
    // than an earlier one.
    void Arm()
    {
        std::lock_guard<std::mutex> g(m_);
        written_ = false;
    }
    // The time of the first write since Arm (bounded wait).
    bool WaitFirst(std::chrono::steady_clock::time_point& at)
    {
        std::unique_lock<std::mutex> lk(m_);
        // The predicate covers a write that came before the wait began and any spurious wakeup.
        // The result is false if nothing arrives within 5 s.
        if (!cv_.wait_for(lk, std::chrono::seconds(5), [&] { return written_; }))
            return false;
        at = at_;
        return true;
    }

private:
    std::shared_ptr<platform::PcmSink> card_;
    std::mutex m_;
    std::condition_variable cv_;
    bool written_ = false;
    std::chrono::steady_clock::time_point at_;
};

// From Play (which opens the device) with an hour of samples loaded to the first samples
// handed to the card: the in-process card, or ALSA's "null" device.
void FirstAudioAfterOpen(benchmark::State& state)
{
    std::shared_ptr<platform::PcmSink> card;
    if (state.range(0) == 0) {
        card = std::make_shared<platform::FakeSink>();
    } else {
        // This setting is made before the ALSA sink is created, naming the null device as the
        // header comment describes.
        setenv("ZYR_ALSA_PCM", "null", 1);
        card = platform::MakeAlsaSink();
    }
    auto sink = std::make_shared<FirstWriteSink>(card);
    CPlaybackManager player(sink);
    // One hour of a single sine is loaded before the loop, so Play finds its samples ready.
    auto hour = std::make_shared<std::vector<int16_t>>(kHourSamples);
    for (size_t i = 0; i < hour->size(); ++i)
        (*hour)[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07));
    player.SetSamples(std::move(hour));
    for (auto _ : state) {
        sink->Arm();
        const auto start = std::chrono::steady_clock::now();
        player.Play();
        std::chrono::steady_clock::time_point first;
        if (!sink->WaitFirst(first)) {
            state.SkipWithError("no audio reached the card");
            break;
        }
        // Only the span from the Play call to the first write is reported, as set by UseManualTime
        // in the registration.
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        // The player is closed and expected to be back in kStopped, ready for the next iteration's
        // Play.
        player.OnClosed();
        if (player.GetState() != CPlaybackManager::kStopped)
            state.SkipWithError("the player did not stop");
    }
}

} // namespace

// UseRealTime reports wall time for these runs.
BENCHMARK(LibgsmDecodeHour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstAudioAfterOpen)
    ->ArgName("fake0_alsa_null1")
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The argument selects the file kind: 0 legacy, 1 chunked, 2 encrypted, as ArgName shows.
BENCHMARK(OpenHourWithWaveform)
    ->ArgName("legacy0_chunked1_encrypted2")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
