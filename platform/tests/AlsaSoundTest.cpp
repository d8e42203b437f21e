// The ALSA backends against ALSA's own "null" device and "file" plugin, so no sound card is
// needed: the file plugin writes exactly what was played.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SoundInput.h"
#include "platform/SoundOutput.h"
#include "tests/support/EnvScope.h"
#include "tests/support/TempTree.h"

using namespace platform;

namespace {

// Builds a tone whose values also differ in their low bits, because i % 7 is subtracted after
// rounding. For i = 5, 20000 * sin(1.5) rounds to 19950, so the sample is 19945. Values stay
// between -20006 and 20000, inside int16.
std::vector<std::int16_t> Tone(std::size_t n)
{
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(std::lround(20000 * std::sin(i * 0.3)) - (i % 7));
    return v;
}

// Reads the file as 16-bit little-endian samples, the same order in which the capture test writes
// its input: bytes 0x34 then 0x12 give 0x1234. An odd last byte is dropped.
std::vector<std::int16_t> ReadSamples(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

// Plays the blocks and waits until each came back.
void PlayAll(SoundOutput& out, const std::vector<std::int16_t>& samples, std::size_t blockSize)
{
    std::mutex m;
    std::condition_variable cv;
    std::size_t done = 0;
    // The completion callback counts each finished block whatever its tag. A failed ASSERT here
    // leaves only this helper, so the calling test still runs its later checks.
    ASSERT_EQ(out.Open({8000, 1},
                       [&](std::uint64_t, std::uintptr_t) {
                           std::lock_guard<std::mutex> lk(m);
                           ++done;
                           cv.notify_all();
                       }),
              kSoundOk);
    std::size_t blocks = 0;
    // Each block is tagged with its index, and the last one is shortened to what is left.
    for (std::size_t at = 0; at < samples.size(); at += blockSize, ++blocks)
        ASSERT_EQ(out.Write(std::span(samples).subspan(at, std::min(blockSize, samples.size() - at)), blocks),
                  kSoundOk);
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return done == blocks; }));
    // The lock is given up before Close so that a completion still arriving can take m.
    lk.unlock();
    EXPECT_EQ(out.Close(), kSoundOk);
}

} // namespace

TEST(AlsaSound, FilePluginReceivesExactlyWhatWasPlayed)
{
    TempTree tree;
    const auto file = tree.Root() / "played.raw";
    // ALSA's file plugin with the raw format writes bare samples with no header, so the file can
    // be compared sample for sample.
    EnvScope pcm("ZYR_ALSA_PCM", "file:'" + file.string() + "',raw");
    const auto samples = Tone(3000); // 11 blocks of 256 and a short one
    SoundOutput out(MakeAlsaSink());
    PlayAll(out, samples, 256);
    EXPECT_EQ(ReadSamples(file), samples);
}

TEST(AlsaSound, NullDevicePlaysAndCaptures)
{
    EnvScope pcm("ZYR_ALSA_PCM", "null");
    SoundOutput out(MakeAlsaSink());
    // Output runs first, then capture: the null device takes any samples and hands back buffers of
    // its own.
    PlayAll(out, Tone(2048), 512);

    SoundInput in(MakeAlsaSource());
    std::mutex m;
    std::condition_variable cv;
    int buffers = 0;
    ASSERT_EQ(in.Open({8000, 1}, 160,
                      [&](std::uint64_t, std::span<const std::int16_t> s) {
                          std::lock_guard<std::mutex> lk(m);
                          // Counts only full periods of 160 samples; three of them show that
                          // capture runs.
                          buffers += s.size() == 160;
                          cv.notify_all();
                      }),
              kSoundOk);
    ASSERT_EQ(in.Start(), kSoundOk);
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return buffers >= 3; }));
    lk.unlock();
    EXPECT_EQ(in.Close(), kSoundOk);
}

TEST(AlsaSound, FilePluginCaptureReadsTheInputFileExactly)
{
    // ALSA reads its configuration from ALSA_CONFIG_PATH; this one adds a capture device that
    // reads a raw file.
    TempTree tree;
    const auto input = tree.Root() / "input.raw";
    const auto samples = Tone(960 * 3);
    {
        std::ofstream out(input, std::ios::binary);
        for (std::int16_t s : samples)
            out.put(static_cast<char>(s & 0xff)).put(static_cast<char>((s >> 8) & 0xff));
    }
    const auto conf = tree.Root() / "asound.conf";
    // Including the system alsa.conf first keeps ALSA's standard definitions. The new device plays
    // into out.raw through the null slave and captures from input.raw.
    std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\n"
                        << "pcm.zyrtest { type file slave.pcm null file \""
                        << (tree.Root() / "out.raw").string() << "\" infile \"" << input.string()
                        << "\" format raw }\n";
    EnvScope config("ALSA_CONFIG_PATH", conf.string());
    EnvScope pcm("ZYR_ALSA_PCM", "zyrtest");

    SoundInput in(MakeAlsaSource());
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::int16_t> got;
    ASSERT_EQ(in.Open({8000, 1}, 960,
                      [&](std::uint64_t, std::span<const std::int16_t> s) {
                          std::lock_guard<std::mutex> lk(m);
                          got.insert(got.end(), s.begin(), s.end());
                          cv.notify_all();
                      }),
              kSoundOk);
    ASSERT_EQ(in.Start(), kSoundOk);
    std::unique_lock<std::mutex> lk(m);
    // Waits for at least the input's 2880 samples, three periods of 960; more may arrive.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return got.size() >= samples.size(); }));
    lk.unlock();
    EXPECT_EQ(in.Close(), kSoundOk);
    // Samples that arrive past the input are cut off before the comparison.
    got.resize(samples.size());
    EXPECT_EQ(got, samples);
}

TEST(AlsaSound, MissingDeviceIsReportedAsNoDriver)
{
    EnvScope pcm("ZYR_ALSA_PCM", "zyr_no_such_device");
    SoundOutput out(MakeAlsaSink());
    // An unknown device name fails both directions with kSoundNoDriver, even with a default format
    // and no callback.
    EXPECT_EQ(out.Open({}, nullptr), kSoundNoDriver);
    SoundInput in(MakeAlsaSource());
    EXPECT_EQ(in.Open({}, 960, nullptr), kSoundNoDriver);
}
