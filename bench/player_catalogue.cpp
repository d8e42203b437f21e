// The player's catalogue with 100 000 recordings: loading ZyRCache.dat, a full scan of the
// watched tree (entries known and files unchanged, as at every start; and a first scan that
// reads every recording), and one query filter over the whole catalogue. Peers in the same
// run: the python reader of the catalogue file and find(1) listing the same tree.
// The recordings are hard links to one file per folder, 100 folders, made once in a
// temporary tree.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/LegacyRecording.h"
#include "common/QVLogger.h"
#include "player/ZyRCache.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecordings = 100000;
constexpr int kFolders = 100;

struct Tree
{
    fs::path root;
    std::string cacheFile;
    // This cache has scanned the whole tree; the unchanged-scan and filter benchmarks reuse it.
    std::shared_ptr<ZyRCache> warm; // knows every recording

    // The steps run in order: fill the tree, name the catalogue file, scan everything, then
    // SaveCache. ZyRCache.dat therefore exists before any benchmark loads it or hands it to
    // python.
    Tree()
    {
        // Logging is off so that log writes do not add to the measured times.
        AppLog().SetEnabled(false);
        std::string tmpl = (fs::temp_directory_path() / "zyr-bench-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in tmpl in place, which is why a non-const buffer is passed.
        // The directory it creates becomes root.
        root = mkdtemp(tmpl.data());
        FillRecordingsFolder(root / "calls", kRecordings, kFolders, WriteRecording);
        cacheFile = (root / "ZyRCache.dat").string();
        warm = Make();
        ZyRCache::EntryList all;
        warm->ScanFolder(Everything(), all);
        warm->SaveCache();
    }
    ~Tree()
    {
        // The warm cache is released before its tree and catalogue file are removed.
        warm.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void WriteRecording(const fs::path& path) { WriteLegacyRecording(path, 1765700000); }
    std::shared_ptr<ZyRCache> Make() const
    {
        auto cache = std::make_shared<ZyRCache>();
        cache->SetCacheFile(cacheFile);
        return cache;
    }
    ZyRFilter Everything() const
    {
        ZyRFilter f;
        f.SetFolder((root / "calls").string(), true);
        return f;
    }
};

// The tree is a function-local static: it is built on first use, shared by every benchmark here
// and destroyed at exit.
Tree& Shared()
{
    static Tree tree;
    return tree;
}

void BM_LoadCatalogueFile(benchmark::State& state)
{
    Tree& t = Shared();
    for (auto _ : state) {
        // A new cache is made on each pass, so LoadCache starts empty. The size check then
        // confirms that all 100 000 entries came from the file.
        auto cache = t.Make();
        cache->LoadCache();
        if (cache->Size() != kRecordings)
            state.SkipWithError("not every entry loaded");
    }
    state.counters["entries"] = kRecordings;
    // The catalogue file's size is reported in megabytes of 1e6 bytes.
    state.counters["file_MB"] = static_cast<double>(fs::file_size(t.cacheFile)) / 1e6;
}
BENCHMARK(BM_LoadCatalogueFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PeerPythonReadsCatalogueFile(benchmark::State& state)
{
    Tree& t = Shared();
    const std::string cmd =
        "python3 " ZYR_SOURCE_DIR "/player/tests/tools/zyrcache.py read '" + t.cacheFile + "' >/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("python3 failed");
}
BENCHMARK(BM_PeerPythonReadsCatalogueFile)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FullScanUnchanged(benchmark::State& state)
{
    Tree& t = Shared();
    for (auto _ : state) {
        ZyRCache::EntryList found;
        // The warm cache already knows every entry, so this measures the scan with nothing new to
        // read.
        t.warm->ScanFolder(t.Everything(), found);
        if (found.size() != kRecordings)
            state.SkipWithError("not every recording found");
    }
}
BENCHMARK(BM_FullScanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PeerFindListsTree(benchmark::State& state)
{
    Tree& t = Shared();
    const std::string cmd =
        "find '" + (t.root / "calls").string() + "' -name '*.zyr' -printf '%s %T@\\n' >/dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("find failed");
}
BENCHMARK(BM_PeerFindListsTree)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstScanReadsEveryRecording(benchmark::State& state)
{
    Tree& t = Shared();
    for (auto _ : state) {
        // The new cache has not loaded the catalogue file, so its scan has to read every
        // recording.
        auto cache = t.Make();
        ZyRCache::EntryList found;
        cache->ScanFolder(t.Everything(), found);
        if (found.size() != kRecordings)
            state.SkipWithError("not every recording found");
    }
}
BENCHMARK(BM_FirstScanReadsEveryRecording)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FilterWholeCatalogue(benchmark::State& state)
{
    Tree& t = Shared();
    // These criteria are meant to keep every recording, and the size check below fails the run if
    // any entry is dropped.
    ZyRFilterConfig config;
    config.folders = {(t.root / "calls").string()};
    config.includeSubfolders = true;
    config.callerId = "456789";
    config.timeCode = 11;
    config.startTime = 1765600000;
    config.durationMin = 60;
    config.durationMax = 120;
    ZyRFilter filter;
    filter.SetConfig(config);
    for (auto _ : state) {
        ZyRCache::EntryList found;
        t.warm->Search(filter, found);
        if (found.size() != kRecordings)
            state.SkipWithError("the filter dropped entries");
    }
}
BENCHMARK(BM_FilterWholeCatalogue)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
