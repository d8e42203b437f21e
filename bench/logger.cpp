// Cost of a log entry: disabled (one flag test) and enabled (open, append, close).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/QVLogger.h"

static void BM_LogDisabled(benchmark::State& state)
{
    CQVLogger log;
    log.SetEnabled(false);
    for (auto _ : state) log.Printf("entry %d %s\n", 42, "text");
}
BENCHMARK(BM_LogDisabled);

static void BM_LogEnabled(benchmark::State& state)
{
    auto dir = std::filesystem::temp_directory_path() / "zyr-bench-log";
    std::filesystem::create_directories(dir);
    CQVLogger log;
    log.SetFolder(dir.string());
    log.SetName("bench");
    for (auto _ : state) log.Printf("entry %d %s\n", 42, "text");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogEnabled);
