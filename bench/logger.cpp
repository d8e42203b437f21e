// Cost of a log entry: disabled (one flag test), enabled (one format, one write and one
// check of the open file), and in a group of 16 (the group's entries go out in one write).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/QVLogger.h"

namespace {
// A logger writing to a folder of its own, removed afterwards.
struct BenchLog
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "zyr-bench-log";
    CQVLogger log;
    BenchLog()
    {
        std::filesystem::create_directories(dir);
        log.SetFolder(dir.string());
        log.SetName("bench");
    }
    ~BenchLog() { std::filesystem::remove_all(dir); }
};
} // namespace

static void BM_LogDisabled(benchmark::State& state)
{
    CQVLogger log;
    log.SetEnabled(false);
    for (auto _ : state)
        log.Printf("entry %d %s\n", 42, "text");
}
BENCHMARK(BM_LogDisabled);

static void BM_LogEnabled(benchmark::State& state)
{
    BenchLog bench;
    for (auto _ : state)
        bench.log.Printf("entry %d %s\n", 42, "text");
}
BENCHMARK(BM_LogEnabled);

// Per entry, in groups of 16 entries (a table such as the plug-in's call map).
static void BM_LogEnabledInGroupsOf16(benchmark::State& state)
{
    BenchLog bench;
    for (auto _ : state) {
        CQVLogger::Group group(bench.log);
        for (int i = 0; i < 16; ++i)
            bench.log.Printf("entry %d %s\n", i, "text");
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_LogEnabledInGroupsOf16);
