// Sorting the Playback page's list of 100 000 recordings by each of its nine columns (the
// user clicking a column header), from a list in catalogue order. The argument is the
// column; each iteration sorts a fresh copy ascending.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "common/ZyRFile.h"
#include "player/RecordingSort.h"

namespace {

// Built once, on the first call, as a function-local static. Every later call, from any column's
// run, returns the same 100 000 entries, so each column sorts identical data.
const recsort::EntryList& Catalogue()
{
    static const recsort::EntryList list = [] {
        recsort::EntryList out;
        // A fixed seed gives the same catalogue on every run, so timings stay comparable between
        // runs.
        std::mt19937 random(16);
        // Returns n random decimal digits; digits(2) gives a two-character string such as the
        // terminal suffix.
        auto digits = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i)
                s += char('0' + random() % 10);
            return s;
        };
        const char* users[] = {"alice", "Bob", "carol", "Dave", "erin", "frank", "Grace", "heidi"};
        for (int i = 0; i < 100000; ++i) {
            ZyRCacheEntry::Tree h;
            const std::string a = ZyRFile::kAttr;
            h.put(a + "terminal_id", users[random() % 8] + digits(2));
            // Caller ids are 4 to 11 digits long, since random() % 8 adds 0 to 7 digits to the 4.
            h.put(a + "caller_id", digits(4 + random() % 8));
            h.put(a + "time", 1600000000 + int64_t(random() % 100000000));
            h.put(a + "duration", int(random() % 7200));
            h.put(a + "important", random() % 10 == 0);
            // About one entry in three gets a comment, one in five a bookmark, one in ten is
            // important and one in twenty is encrypted.
            if (random() % 3 == 0)
                h.put("Comment", "note " + digits(6));
            if (random() % 5 == 0) {
                auto& mark = h.add_child("Bookmarks.Bookmark", ZyRCacheEntry::Tree());
                mark.put("<xmlattr>.name", "");
                mark.put("<xmlattr>.start", 100);
                mark.put("<xmlattr>.end", 900);
            }
            auto e = std::make_shared<ZyRCacheEntry>();
            e->SetSummary(h, {"HDR1", "WAVE"}, {});
            e->SetPath("/home/user/Documents/My Calls/2026/" + digits(2) + "/Call-" + digits(10) + ".zyr");
            e->SetEncrypted(random() % 20 == 0);
            out.push_back(std::move(e));
        }
        return out;
    }();
    return list;
}

void BM_SortColumn(benchmark::State& state)
{
    const int column = int(state.range(0));
    for (auto _ : state) {
        // Copying the catalogue is left out of the timing, so only the sort is measured.
        state.PauseTiming();
        recsort::EntryList list = Catalogue();
        state.ResumeTiming();
        sortRecordings(column, list, true);
        benchmark::DoNotOptimize(list.data());
    }
    // Items are the entries sorted: 100 000 per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(Catalogue().size()));
}

} // namespace

BENCHMARK(BM_SortColumn)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
