// The catalogue in big and imperfect folders: folders that cannot be listed, encrypted and
// cut recordings, saving during long scans and at exit, and queries while a scan runs.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <set>

#include "player/tests/CatalogueFixture.h"
#include "tests/support/NoFileModeBypass.h"

using namespace cattest;
namespace fs = std::filesystem;

namespace {

class CatalogueKeepsTest : public CatalogueTest
{
protected:
    // Runs body without file-mode bypass. False, with the case marked skipped, when this
    // system cannot take it away: the case must return then, as a skip only leaves the
    // function it is written in.
    [[nodiscard]] bool WithoutBypass(const std::function<int()>& body)
    {
        const int code = nobypass::RunWithoutFileModeBypass(tree_.Root() / "probe", body);
        if (code == nobypass::kCannotDrop) {
            [] { GTEST_SKIP() << "cannot run without CAP_DAC_OVERRIDE here"; }();
            return false;
        }
        EXPECT_EQ(code, 0) << "the child reported a failed check (see its output above)";
        return true;
    }
    static int Check(bool ok, const char* what)
    {
        if (!ok)
            std::fprintf(stderr, "failed: %s\n", what);
        return ok ? 0 : 1;
    }
    void Lock(const std::string& folder, mode_t mode) { ASSERT_EQ(::chmod(Root(folder).c_str(), mode), 0); }
    ZyRFilter Everything(const std::string& folder = "calls") const
    {
        ZyRFilter f;
        f.SetFolder(Root(folder), true);
        return f;
    }
};

struct Collector : DirScanner::Reader
{
    using Reader::Reader;
    bool File(const std::string& folder, const FileListing& file) override
    {
        files.insert(JoinPath(folder, file.name));
        return true;
    }
    std::set<std::string> files;
};

} // namespace

// A folder the user may not list (mode 000), or may list but not look into (mode 0444), is
// skipped with a line naming it and why; its siblings, the folders after it and its parent's
// own files are still walked.
TEST_F(CatalogueKeepsTest, UnlistableFolder_IsSkippedWithItsReason_AndTheWalkGoesOn)
{
    for (const mode_t mode : {mode_t{0}, mode_t{0444}}) {
        SCOPED_TRACE(mode);
        for (const char* rel : {"calls/a/inner.zyr", "calls/b/b.zyr", "calls/top.zyr", "calls/c/d/deep.zyr"})
            WriteRecording(Root(rel));
        Lock("calls/a", mode);
        events_.Clear();
        const bool ran = WithoutBypass([&] {
            Collector reader(Root("calls"), ZyRCache::kMask, -1);
            DirScanner scanner;
            int failed = Check(scanner.Scan(reader), "the walk succeeds");
            failed +=
                Check(reader.files == std::set<std::string>{Root("calls/b/b.zyr"), Root("calls/top.zyr"),
                                                            Root("calls/c/d/deep.zyr")},
                      "every listable recording is handed over");
            failed +=
                Check(reader.unlisted == std::vector<std::string>{Root("calls/a")}, "the folder is told");
            failed +=
                Check(events_.Logged("Cannot list folder '" + Root("calls/a") + "' (Permission denied)"),
                      "the log names the folder and why");
            return failed;
        });
        Lock("calls/a", 0755);
        if (!ran)
            return;
    }
}

// At start-up and at the deleted-files check, the entries under a folder that cannot be
// listed stay in the catalogue; the rest of the tree is scanned as usual.
TEST_F(CatalogueKeepsTest, EntriesUnderAnUnlistableFolder_AreKept_ByTheStartUpScanAndTheCheck)
{
    WriteRecording(Root("calls/a/inner.zyr"));
    WriteRecording(Root("calls/top.zyr"));
    {
        auto cache = MakeCache();
        ZyRCache::EntryList found;
        cache->ScanFolder(Everything(), found);
        ASSERT_EQ(found.size(), 2u);
        ASSERT_TRUE(cache->SaveCache());
    }
    WriteRecording(Root("calls/b/new.zyr"));
    Lock("calls/a", 0);
    const bool ran = WithoutBypass([&] {
        auto cache = MakeCache();
        cache->Configure("", {Root("calls")}, {});
        cache->SetTimerPeriod(std::chrono::milliseconds(200));
        cache->Start();
        cache->SignalLoad();
        int failed = Check(events_.WaitFor(ZyRCache::kReady, {}, 20000), "the start-up scan ends");
        failed += Check(events_.WaitLogged("Done checking for deleted files."), "the check runs");
        cache->Shutdown();
        for (const char* rel : {"calls/a/inner.zyr", "calls/top.zyr", "calls/b/new.zyr"})
            failed += Check(cache->FindEntry(Root(rel)) != nullptr, rel);
        failed += Check(!events_.Logged("Removed"), "nothing is removed");
        failed += Check(events_.Logged("Done checking for deleted files. 0 files removed, 3 files in cache."),
                        "the check keeps them");
        failed +=
            Check(events_.Logged("Cannot list folder '" + Root("calls/a") + "'"), "the folder is named");
        return failed;
    });
    Lock("calls/a", 0755);
    if (!ran)
        return;
    auto reread = MakeCache();
    reread->LoadCache();
    EXPECT_EQ(reread->Size(), 3u) << "the saved catalogue keeps the entry it could not see";
}

// An encrypted recording whose header no passphrase has opened is dated by its file, so the
// dated queries ("Today", the last 30 days) list it, also from the saved catalogue.
TEST_F(CatalogueKeepsTest, EncryptedRecording_IsDatedByItsFile_UntilItsHeaderIsRead)
{
    const std::string secret = Root("calls/secret.zyr");
    WriteEncrypted(secret, "pw");
    ZyRFilterConfig today, month;
    today.folders = month.folders = {Root("calls")};
    today.includeSubfolders = month.includeSubfolders = true;
    today.timeCode = 2;
    month.timeCode = 11;
    month.startTime = std::time(nullptr) - 2592000;
    auto listed = [&](ZyRCache& cache, const ZyRFilterConfig& config, bool walk) {
        ZyRFilter filter;
        filter.SetConfig(config);
        ZyRCache::EntryList found;
        walk ? cache.ScanFolder(filter, found) : cache.Search(filter, found);
        return found.size() == 1 && found[0]->GetPath() == secret;
    };
    auto cache = MakeCache();
    EXPECT_TRUE(listed(*cache, today, true));
    ASSERT_NE(cache->FindEntry(secret), nullptr);
    EXPECT_EQ(cache->FindEntry(secret)->GetState(), ZyRCacheEntry::kDecryptionError);
    EXPECT_EQ(cache->FindEntry(secret)->GetTime(), cache->FindEntry(secret)->GetModified());
    EXPECT_TRUE(listed(*cache, month, false));
    ASSERT_TRUE(cache->SaveCache());
    auto reread = MakeCache();
    reread->LoadCache();
    EXPECT_TRUE(listed(*reread, today, false)) << "from the saved catalogue";
    EXPECT_TRUE(listed(*reread, month, false));
}

// A legacy recording cut inside its header is opened once and reported in one line that
// says what is wrong with it.
TEST_F(CatalogueKeepsTest, CutLegacyRecording_IsReportedInOneLineSayingWhy)
{
    const std::string cut = Root("calls/cut.zyr");
    WriteRecording(cut);
    fs::resize_file(cut, 700);
    auto cache = MakeCache();
    ZyRCache::EntryList found;
    cache->ScanFolder(Everything(), found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->GetState(), ZyRCacheEntry::kLoadError);
    const auto lines = events_.LinesWith(cut);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("cut short"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("v6"), std::string::npos) << lines[0];
}

// The first scan of a big tree saves the catalogue on the timer and once at its end, not
// after every 2000 new entries.
TEST_F(CatalogueKeepsTest, FirstScan_SavesOnceAtItsEnd)
{
    constexpr int kRecordings = 2100;
    for (int i = 0; i < kRecordings; ++i) {
        const fs::path folder = Root("calls/f" + std::to_string(i % 21));
        const fs::path path = folder / ("r" + std::to_string(i) + ".zyr");
        if (i < 21)
            WriteRecording(path);
        else
            fs::create_hard_link(folder / ("r" + std::to_string(i % 21) + ".zyr"), path);
    }
    auto cache = MakeCache();
    cache->Configure("", {Root("calls")}, {});
    cache->Start();
    cache->SignalLoad();
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 60000));
    ASSERT_TRUE(events_.WaitLogged("Done saving cache."));
    EXPECT_EQ(events_.CountLogged("Saving cache..."), 1);
    EXPECT_TRUE(events_.Logged("Done saving cache. 2100 entries saved."));
    cache->Shutdown();
    EXPECT_EQ(events_.CountLogged("Saving cache..."), 1) << "the exit has nothing left to save";
}

// The program exiting while the catalogue thread saves is no error, and the catalogue is
// written once, whole.
TEST_F(CatalogueKeepsTest, ExitDuringASave_IsNoError_AndSavesOnce)
{
    for (int i = 0; i < 40; ++i)
        WriteRecording(Root("calls/r" + std::to_string(i) + ".zyr"));
    auto cache = MakeCache();
    ZyRCache* raw = cache.get();
    // Heard before the thread starts: the walk below asks for a save already (one is due
    // before the thread's start), which the thread may begin before the request here.
    AppLog().SetCallback([this, raw](const std::string& line) {
        events_.Log(line);
        if (line.find("Saving cache...") != std::string::npos)
            raw->SignalStop(); // the exit arrives while the save runs
    });
    ZyRCache::EntryList found;
    cache->ScanFolder(Everything(), found);
    ASSERT_TRUE(cache->Start());
    cache->SignalSave();
    ASSERT_TRUE(events_.WaitLogged("Thread exit."))
        << ::testing::PrintToString(events_.LinesWith("ZyRCache"));
    cache->Shutdown();
    EXPECT_EQ(events_.CountLogged("Saving cache..."), 1);
    EXPECT_EQ(events_.CountLogged("*** ERROR ***"), 0)
        << ::testing::PrintToString(events_.LinesWith("ERROR"));
    auto reread = MakeCache();
    reread->LoadCache();
    EXPECT_EQ(reread->Size(), 40u);
}

// A save asked for while another is being written (the player's save after a change that
// the running save's list missed) follows it; it is not dropped until the next period.
TEST_F(CatalogueKeepsTest, SaveAskedWhileASaveIsWritten_FollowsIt)
{
    const std::string first = Root("calls/first.zyr");
    const std::string late = Root("calls/late.zyr");
    WriteRecording(first);
    WriteRecording(late);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto cache = MakeCache();
    ZyRCache* raw = cache.get();
    AppLog().SetCallback([this, raw, late, asked](const std::string& line) {
        events_.Log(line);
        // The first save has its list and has written it: a recording met now is a change
        // that save misses.
        if (line.find("Done saving cache. 1 entries saved.") != std::string::npos && !asked->exchange(true)) {
            raw->GetEntry(late, false);
            raw->SignalSave();
        }
    });
    ASSERT_TRUE(cache->GetEntry(first, false));
    ASSERT_TRUE(cache->Start());
    cache->SignalSave();
    ASSERT_TRUE(events_.WaitLogged("Done saving cache. 2 entries saved."))
        << ::testing::PrintToString(events_.LinesWith("ZyRCache"));
    auto reread = MakeCache();
    reread->LoadCache();
    EXPECT_EQ(reread->Size(), 2u) << "the file holds the late recording before the exit";
    cache->Shutdown();
}

// Right after a scan that saw every file the timer saves without walking the tree again;
// the next period checks as usual.
TEST_F(CatalogueKeepsTest, TimerRightAfterAWholeScan_SkipsTheDeletedFilesCheckOnce)
{
    WriteRecording(Root("calls/one.zyr"));
    auto cache = MakeCache();
    cache->Configure("", {Root("calls")}, {});
    cache->SetTimerPeriod(std::chrono::milliseconds(300));
    cache->Start();
    cache->SignalLoad();
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 20000));
    ASSERT_TRUE(events_.WaitLogged("Skipping the check for deleted files"));
    EXPECT_EQ(events_.CountLogged("Checking for deleted files..."), 0);
    EXPECT_TRUE(events_.WaitLogged("Done checking for deleted files."));
    cache->Shutdown();
}

// A query from another thread is answered while the catalogue thread is in the middle of
// its scan (here: while it reports a bad recording).
TEST_F(CatalogueKeepsTest, QueryDuringAScan_IsAnsweredAtOnce)
{
    WriteRecording(Root("calls/good.zyr"));
    const std::string bad = Root("calls/x/bad.zyr");
    WriteRecording(bad);
    fs::resize_file(bad, 10);
    std::mutex lock;
    std::condition_variable cv;
    bool inScan = false, answered = false, answeredInTime = false;
    auto cache = MakeCache();
    cache->Configure("", {Root("calls")}, {});
    AppLog().SetCallback([&](const std::string& line) {
        events_.Log(line);
        if (line.find("Error loading ZyR file '" + bad) == std::string::npos)
            return;
        std::unique_lock<std::mutex> g(lock);
        inScan = true;
        cv.notify_all();
        answeredInTime = cv.wait_for(g, std::chrono::seconds(5), [&] { return answered; });
    });
    cache->Start();
    cache->SignalLoad();
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return inScan; }));
    }
    ZyRCache::EntryList found;
    cache->Search(Everything(), found);
    (void)cache->FindEntry(Root("calls/good.zyr"));
    {
        std::lock_guard<std::mutex> g(lock);
        answered = true;
        cv.notify_all();
    }
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 20000));
    AppLog().SetCallback([this](const std::string& line) { events_.Log(line); });
    cache->Shutdown();
    EXPECT_TRUE(answeredInTime) << "the query waited for the scan";
}
