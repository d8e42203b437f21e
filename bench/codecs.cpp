// Audio coding speed: one second (8000 samples) per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/CodecALaw.h"
#include "common/CodecGSM610.h"
#include "common/CodecIntelADPCM.h"
#include "common/CodecMuLaw.h"

namespace {

// The signal is two summed sines. Its peak is at most 9000 + 2000 = 11000, which stays inside
// int16.
std::vector<int16_t> Second()
{
    std::vector<int16_t> s(8000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07) + 2000 * std::sin(i * 0.9));
    return s;
}

template <class C> void Encode(benchmark::State& state)
{
    C codec;
    const auto pcm = Second();
    std::vector<uint8_t> out(pcm.size());
    for (auto _ : state) {
        // n and m are set again on every pass because Encode takes them as in-out counts; Decode's
        // setup reads m back after the call.
        size_t n = pcm.size(), m = out.size();
        codec.Encode(n, pcm.data(), m, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // The items counted are input samples, 8000 per pass.
    state.SetItemsProcessed(state.iterations() * 8000);
}

template <class C> void Decode(benchmark::State& state)
{
    C codec;
    const auto pcm = Second();
    std::vector<uint8_t> bytes(pcm.size());
    size_t n = pcm.size(), m = bytes.size();
    // The data is encoded once, outside the loop. m comes back as the encoded length, and the
    // resize trims the buffer to the bytes actually written.
    codec.Encode(n, pcm.data(), m, bytes.data());
    bytes.resize(m);
    std::vector<int16_t> out(8000);
    for (auto _ : state) {
        size_t a = bytes.size(), b = out.size();
        codec.Decode(a, bytes.data(), b, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Items are the 8000 decoded samples expected per pass.
    state.SetItemsProcessed(state.iterations() * 8000);
}

void ImaDecode(benchmark::State& state)
{
    CodecIntelADPCM codec;
    std::vector<uint8_t> bytes(256 * 16);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31);
    for (size_t b = 0; b < 16; ++b)
        bytes[b * 256 + 2] = 40;
    // Room is made for 504 samples per 256-byte block over 16 blocks, 8064 in all, matching the
    // count reported below.
    std::vector<int16_t> out(504 * 16);
    for (auto _ : state) {
        size_t a = bytes.size(), n = out.size();
        codec.Decode(a, bytes.data(), n, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 504 * 16);
}

} // namespace

BENCHMARK_TEMPLATE(Encode, CodecALaw);
BENCHMARK_TEMPLATE(Decode, CodecALaw);
BENCHMARK_TEMPLATE(Encode, CodecMuLaw);
BENCHMARK_TEMPLATE(Decode, CodecMuLaw);
BENCHMARK_TEMPLATE(Encode, CodecGSM610);
BENCHMARK_TEMPLATE(Decode, CodecGSM610);
BENCHMARK(ImaDecode);
