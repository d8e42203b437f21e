// Cost of a log entry: disabled (one flag test), enabled (one format, one write and one
// check of the open file), and in a group of 16 (the group's entries go out in one write).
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

// Per entry, in groups of 16 entries (a table such as the plug-in's call map).
static void BM_LogEnabledInGroupsOf16(benchmark::State& state)
{
    auto dir = std::filesystem::temp_directory_path() / "zyr-bench-log-group";
    std::filesystem::create_directories(dir);
    CQVLogger log;
    log.SetFolder(dir.string());
    log.SetName("bench");
    for (auto _ : state) {
        CQVLogger::Group group(log);
        for (int i = 0; i < 16; ++i) log.Printf("entry %d %s\n", i, "text");
    }
    state.SetItemsProcessed(state.iterations() * 16);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LogEnabledInGroupsOf16);
