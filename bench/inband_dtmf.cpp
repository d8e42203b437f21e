// In-band DTMF on phones' audio as the capture path runs it: every phone with a call feeds
// each 20 ms block of (control, A-law) pairs through ProcessChannelData, which detects over
// windows of 245 samples advancing by 32. 160 phones is a full port manager.
//   BM_Phones/160/0: scalar detector, /1: SSE2 detector, per 20 ms of audio of all phones.
//   BM_OneStream vs BM_MultimonNG: ten seconds of one stream of keys and pauses, ours and
//   multimon-ng (sox resampling to its 22050 Hz, process start included) on the same audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture/G711.h"
#include "capture/PhoneType.h"
#include "capture/PluginLog.h"
#include "capture/Port.h"

namespace {

// Ten seconds of keys (100 ms tone, 100 ms pause) as A-law.
const std::vector<uint8_t>& KeyAudio()
{
    static const std::vector<uint8_t> audio = [] {
        const double rows[] = {697, 770, 852, 941}, columns[] = {1209, 1336, 1477};
        std::vector<int16_t> pcm;
        for (int n = 0; pcm.size() < 80000; ++n) {
            for (int i = 0; i < 800; ++i) {
                const double t = i / 8000.0;
                pcm.push_back(static_cast<int16_t>(
                    6000 * (std::sin(2 * M_PI * rows[n % 4] * t) + std::sin(2 * M_PI * columns[n % 3] * t))));
            }
            pcm.insert(pcm.end(), 800, 0);
        }
        pcm.resize(80000);
        return LinearToALaw(pcm);
    }();
    return audio;
}

std::vector<uint8_t> Pairs(const uint8_t* audio, size_t n)
{
    std::vector<uint8_t> pairs;
    // A changing control byte keeps the phone's activity detector from hanging up.
    for (size_t i = 0; i < n; ++i)
        pairs.insert(pairs.end(), {static_cast<uint8_t>(0x40 + i % 2), audio[i]});
    return pairs;
}

struct Phone
{
    CPort port;
    CPhoneType phone;
    explicit Phone(bool vector)
    {
        phone.SetPort(&port);
        phone.OnHookChange(5);
        phone.dtmf.mode = 1;
        phone.SetVectorDetector(vector);
    }
};

void BM_Phones(benchmark::State& state)
{
    PluginLog().SetEnabled(false);
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < count; ++i)
        phones.push_back(std::make_unique<Phone>(state.range(1) != 0));
    const auto& audio = KeyAudio();
    size_t at = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> block = Pairs(audio.data() + at, 160);
        for (auto& p : phones)
            p->phone.ProcessChannelData(block.data(), block.data(), 160);
        at = (at + 160) % (audio.size() - 160);
    }
    state.counters["phones"] = count;
    state.counters["realtime_x"] =
        benchmark::Counter(0.02 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Phones)->Args({160, 0})->Args({160, 1})->Unit(benchmark::kMicrosecond);

void BM_OneStream(benchmark::State& state)
{
    PluginLog().SetEnabled(false);
    const auto& audio = KeyAudio();
    const std::vector<uint8_t> pairs = Pairs(audio.data(), audio.size());
    for (auto _ : state) {
        Phone p(true);
        for (size_t at = 0; at < audio.size(); at += 160)
            p.phone.ProcessChannelData(pairs.data() + 2 * at, pairs.data() + 2 * at, 160);
        benchmark::DoNotOptimize(p.phone.DialledDigits());
    }
}
BENCHMARK(BM_OneStream)->Unit(benchmark::kMillisecond);

void BM_MultimonNG(benchmark::State& state)
{
    if (std::system("command -v multimon-ng >/dev/null 2>&1") != 0 ||
        std::system("sox --version >/dev/null 2>&1") != 0) {
        state.SkipWithError("multimon-ng or sox is not installed");
        return;
    }
    const std::string path = std::string(ZYR_BINARY_DIR) + "/bench_inband_dtmf.al";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(KeyAudio().data()), KeyAudio().size());
    const std::string cmd =
        "sox -t al -r 8000 -c 1 '" + path +
        "' -t raw -e signed -b 16 -r 22050 - | multimon-ng -q -t raw -a DTMF - 2>/dev/null";
    for (auto _ : state) {
        std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), pclose);
        char line[128];
        int keys = 0;
        while (pipe && std::fgets(line, sizeof line, pipe.get()))
            ++keys;
        benchmark::DoNotOptimize(keys);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_MultimonNG)->Unit(benchmark::kMillisecond);

} // namespace
