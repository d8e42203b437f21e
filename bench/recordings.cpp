// Opening and decoding a one-hour recording in each format, legacy and version 6, plain
// and encrypted. The files are made once, in a temporary folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "common/CodecALaw.h"
#include "common/CodecGSM610.h"
#include "common/QVLogger.h"
#include "common/QVRecordFileHdr.h"
#include "common/ZyRFile.h"

namespace {

// One hour at 8000 samples per second: 28 800 000 samples.
constexpr size_t kHourSamples = 8000u * 3600u;

std::vector<uint8_t> HourOf(int format)
{
    // Format 17 is not encoded here. The hour is blocks of 256 bytes, one block per 504 samples:
    // 57 142 blocks or 14 628 352 bytes, with byte 2 of each block set to 40.
    if (format == 17) {
        std::vector<uint8_t> bytes(kHourSamples / 504 * 256);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 31);
        for (size_t b = 0; b < bytes.size(); b += 256)
            bytes[b + 2] = 40;
        return bytes;
    }
    // Other formats encode a sine tone stepping 0.07 radians per sample, with GSM 6.10 for format
    // 49 and A-law for any other format.
    std::vector<int16_t> pcm(kHourSamples);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07));
    std::unique_ptr<Codec> codec;
    if (format == 49)
        codec = std::make_unique<CodecGSM610>();
    else
        codec = std::make_unique<CodecALaw>();
    std::vector<uint8_t> out(pcm.size());
    size_t n = pcm.size(), m = out.size();
    // m starts as the buffer size, and out is cut to m afterwards.
    codec->Encode(n, pcm.data(), m, out.data());
    out.resize(m);
    return out;
}

// Makes a uniquely named temporary folder with mkdtemp. On destruction it removes the folder and
// its contents, ignoring errors through the error_code.
struct BenchFolder
{
    std::string path;
    BenchFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zyr-bench-XXXXXX").string();
        path = std::string(mkdtemp(tmpl.data())) + "/";
    }
    ~BenchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string Folder()
{
    static const BenchFolder folder;
    return folder.path;
}

// "<format>-<4|6>[-enc]"
std::string File(int format, int version, bool encrypted)
{
    // Remembers the files written in this process, so each combination of format, version and
    // encryption is written once however many times the benchmarks run.
    static std::map<std::string, bool> made;
    const std::string name = Folder() + std::to_string(format) + "-" + std::to_string(version) +
                             (encrypted ? "-enc" : "") + ".zyr";
    if (made[name])
        return name;
    AppLog().SetEnabled(false);
    CQVRecordFileHdr h;
    h.hdr.format = format;
    FILE* f = std::fopen(name.c_str(), "wb");
    h.Write(f);
    const auto audio = HourOf(format);
    std::fwrite(audio.data(), 1, audio.size(), f);
    std::fclose(f);
    // A version 6 file starts as the legacy file and is converted by opening and saving it with
    // ZyRFile. The default passphrase is reset afterwards so later files and opens do not inherit
    // it.
    if (version == 6) {
        ZyRFile::SetDefaultPassphrase(encrypted ? "bench" : "");
        ZyRFile zf;
        zf.Open(name);
        zf.Save();
        ZyRFile::SetDefaultPassphrase("");
    }
    made[name] = true;
    return name;
}

void OpenAndDecodeHour(benchmark::State& state)
{
    const int format = static_cast<int>(state.range(0)), version = static_cast<int>(state.range(1));
    const bool encrypted = state.range(2) != 0;
    const std::string path = File(format, version, encrypted);
    size_t samples = 0;
    for (auto _ : state) {
        ZyRFile zf;
        zf.SetPassphrase(encrypted ? "bench" : "");
        if (!zf.Open(path))
            state.SkipWithError("open failed");
        std::vector<int16_t> out;
        zf.GetAudio(out);
        samples = out.size();
    }
    // The counter is the sample count of the last iteration's decode.
    state.counters["samples"] = static_cast<double>(samples);
}

void ConvertHourToVersion6(benchmark::State& state)
{
    // The copy is refreshed outside the timing on each iteration, so every timed Open and Save
    // starts from the legacy GSM 6.10 file rather than one already saved.
    const std::string path = File(49, 4, false), copy = Folder() + "convert.zyr";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        ZyRFile zf;
        zf.Open(copy);
        zf.Save();
    }
}

} // namespace

BENCHMARK(OpenAndDecodeHour)
    ->ArgNames({"format", "version", "encrypted"})
    ->Args({6, 4, 0})
    ->Args({6, 6, 0})
    ->Args({6, 6, 1})
    ->Args({49, 4, 0})
    ->Args({49, 6, 0})
    ->Args({49, 6, 1})
    ->Args({17, 4, 0})
    ->Args({17, 6, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertHourToVersion6)->Unit(benchmark::kMillisecond);
