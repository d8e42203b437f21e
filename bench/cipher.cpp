// Passphrase cipher speed: key strings, and AES over buffers as the recordings use it.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/QVAESCipher.h"
#include "common/ZyRFileV6.h"

namespace {

// DoNotOptimize keeps the derived key alive, so the compiler cannot drop the MakeKey call whose
// cost is measured.
void MakeKey(benchmark::State& state)
{
    CQVAESCipher c;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.MakeKey("a passphrase of ordinary length"));
}

void Encrypt(benchmark::State& state)
{
    CQVAESCipher c;
    // The key is derived once, before the timed loop, so only Encrypt's own work is counted.
    const std::string key = c.MakeKey("k");
    // The buffer size comes from the registration: 4096 bytes or 1 MiB. The input is a constant
    // byte pattern, and the output has the same length.
    std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x5A), out(in.size());
    for (auto _ : state)
        c.Encrypt(key, 2, in.data(), in.size(), out.data());
    // This reports throughput. For example, 1 MiB times the iteration count gives bytes per
    // second.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Decrypt(benchmark::State& state)
{
    CQVAESCipher c;
    const std::string key = c.MakeKey("k");
    std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x5A), out(in.size());
    for (auto _ : state)
        c.Decrypt(key, 2, in.data(), in.size(), out.data());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The container's rule: 4096-byte pieces, each with the cipher set up afresh.
void ChunkEncrypt(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZyRFileV6::EncryptChunkData("k", 2, data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(MakeKey);
BENCHMARK(Encrypt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(Decrypt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(ChunkEncrypt)->Arg(1 << 20);
