// The catalogue thread against a temporary tree: recordings that appear, go, change or wait
// for a passphrase; stopping in the middle of a long scan; the watch list.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "player/tests/CatalogueFixture.h"

using namespace cattest;
namespace fs = std::filesystem;

namespace {

// Adds two helpers to the shared fixture: one that hands back a catalogue whose thread has already
// finished its first load, and one that sets a file's times to a chosen second.
class CatalogueThreadTest : public CatalogueTest
{
protected:
    // A running catalogue over the folders, ready after its first load.
    std::shared_ptr<ZyRCache> Running(const std::vector<std::string>& folders)
    {
        // The order matters: Configure, then Start, then SignalLoad. Waiting for kReady means the
        // first load's entries are in place before the test looks them up. EXPECT is used rather
        // than ASSERT because a fatal gtest assertion can only be used in a function returning
        // void, and this helper returns the cache.
        auto cache = MakeCache();
        cache->Configure("", folders, {});
        EXPECT_TRUE(cache->Start());
        cache->SignalLoad();
        EXPECT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 20000));
        return cache;
    }
    static void Touch(const std::string& path, int64_t mtime)
    {
        // utimensat takes two timespecs, access time then modification time. Both get the same
        // whole second with zero nanoseconds, so GetModified can be compared with it exactly.
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        // Because this helper returns void, a failed ASSERT here only leaves Touch; the calling
        // test carries on.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

} // namespace

TEST_F(CatalogueThreadTest, NewRecording_AppearsWithinThreeSeconds_AndADeletedOneGoes)
{
    WriteRecording(Root("calls/old.zyr"));
    auto cache = Running({Root("calls")});
    ASSERT_TRUE(cache->FindEntry(Root("calls/old.zyr")));
    // The clock starts after Running returns, so only the time taken to notice the new file is
    // measured, not the first load.
    const auto start = std::chrono::steady_clock::now();
    WriteRecording(Root("calls/new.zyr"), "999");
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kNewEntry, Root("calls/new.zyr"), 3000));
    // WaitFor is already bounded at 3000 ms; this measures the time on its own, so a wait that
    // ends on the bound itself also fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(cache->FindEntry(Root("calls/new.zyr"))->GetCallerId(), "999");

    fs::remove(Root("calls/old.zyr"));
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kEntryRemoved, Root("calls/old.zyr"), 3000));
    EXPECT_FALSE(cache->FindEntry(Root("calls/old.zyr")));
    // A removal alone must mark the catalogue as changed; otherwise the next save could leave the
    // deleted entry in the saved file.
    EXPECT_TRUE(cache->IsChanged()); // removals are saved too
    cache->Shutdown();
}

TEST_F(CatalogueThreadTest, DeleteAndAddBeforeThePause_ReportsBoth)
{
    WriteRecording(Root("calls/a.zyr"));
    auto cache = Running({Root("calls")});
    // Nothing is awaited between the delete and the add, so both changes reach the thread together
    // and both must still be reported.
    fs::remove(Root("calls/a.zyr"));
    WriteRecording(Root("calls/b.zyr"));
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kNewEntry, Root("calls/b.zyr"), 3000));
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kEntryRemoved, Root("calls/a.zyr"), 3000));
    // A size of 1 confirms the whole result: a.zyr is gone and b.zyr is present.
    EXPECT_EQ(cache->Size(), 1u);
    cache->Shutdown();
}

TEST_F(CatalogueThreadTest, TouchedRecording_IsReadAgain)
{
    WriteRecording(Root("calls/r.zyr"), "111");
    auto cache = Running({Root("calls")});
    // Same size, other caller ID, new last-write time.
    WriteRecording(Root("calls/r.zyr"), "222");
    // The fixed time differs from the one recorded at the first load even when both writes fall
    // within the same second. The file's size is unchanged, since "111" and "222" are the same
    // length, so only the time shows the change.
    Touch(Root("calls/r.zyr"), 1800000000);
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kEntryReloaded, Root("calls/r.zyr"), 3000));
    auto e = cache->FindEntry(Root("calls/r.zyr"));
    EXPECT_EQ(e->GetCallerId(), "222");
    EXPECT_EQ(e->GetModified(), 1800000000);
    cache->Shutdown();
}

TEST_F(CatalogueThreadTest, Passphrase_ReloadsTheEncryptedOnes_AndSaves)
{
    WriteEncrypted(Root("calls/secret.zyr"), "opensesame");
    auto cache = Running({Root("calls")});
    auto e = cache->FindEntry(Root("calls/secret.zyr"));
    ASSERT_TRUE(e);
    // Without a passphrase the entry is still listed, with its state marking the failed decryption
    // rather than being dropped.
    EXPECT_EQ(e->GetState(), ZyRCacheEntry::kDecryptionError);
    EXPECT_TRUE(e->IsEncrypted()); // and listed with its real times and size
    EXPECT_EQ(e->GetSize(), static_cast<int64_t>(fs::file_size(Root("calls/secret.zyr"))));
    struct stat st = {};
    ASSERT_EQ(stat(Root("calls/secret.zyr").c_str(), &st), 0);
    // The entry's time is the file's own last-write second, as stat reports it.
    EXPECT_EQ(e->GetModified(), st.st_mtime);
    EXPECT_TRUE(events_.Logged("Cannot decrypt file '" + Root("calls/secret.zyr") + "'"));
    // The passphrase is registered with ZyRFile, not with the catalogue; SignalPassphrases is what
    // makes the thread retry the encrypted entries.
    ZyRFile::AddPassphrase("opensesame");
    // The saved file is removed so that it reappearing (checked below) proves a save followed the
    // reload.
    fs::remove(Root("cache/ZyRCache.dat"));
    // Clearing here means WaitFor can only see a reload that came after the signal.
    events_.Clear();
    cache->SignalPassphrases();
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kEntryReloaded, Root("calls/secret.zyr"), 5000));
    // e was fetched before the reload and now shows kLoaded, so the reload updates the same entry
    // object.
    EXPECT_EQ(e->GetState(), ZyRCacheEntry::kLoaded);
    EXPECT_EQ(e->GetCallerId(), "5550000");
    // Polls for up to 100 × 50 ms = 5 s for the save to write the file.
    for (int i = 0; i < 100 && !fs::exists(Root("cache/ZyRCache.dat")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(Root("cache/ZyRCache.dat")));
    cache->Shutdown();
}

// Statuses posted before anyone listens wait for the first sink and reach it in order, the
// same ones a sink set from the start gets: a window built after a quick first scan still
// learns that the scan ended.
TEST_F(CatalogueThreadTest, StatusesBeforeTheFirstSink_ReachItInOrder)
{
    WriteRecording(Root("calls/a.zyr"));
    WriteRecording(Root("calls/b.zyr"), "999");
    // codes is taken by value, so erasing from it leaves the caller's list untouched.
    auto withoutProgress = [](std::vector<int> codes) {
        std::erase(codes, int(ZyRCache::kProgress)); // time-throttled, so not counted
        return codes;
    };
    // The fixture's catalogue reports into events_ from the start. Its sequence, once progress is
    // removed, is the reference the late sink must receive.
    auto early = Running({Root("calls")});
    early->Shutdown();
    const std::vector<int> expected = withoutProgress(events_.Codes());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.front(), int(ZyRCache::kLoadStarted));
    EXPECT_EQ(expected.back(), int(ZyRCache::kReady));

    events_.Clear();
    // This catalogue is built directly, so it has no status sink. Its own cache file keeps it from
    // reading what the first run saved.
    ZyRCache late;
    late.SetCacheFile(Root("cache/late.dat"));
    late.Configure("", {Root("calls")}, {});
    ASSERT_TRUE(late.Start());
    late.SignalLoad();
    // With no sink, no status can be waited for, so the log line is polled instead: up to 400 × 50
    // ms = 20 s.
    for (int i = 0; i < 400 && !events_.Logged("Cache is ready to use."); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stopping before the sink is set means nothing can be posted afterwards. Everything the sink
    // gets must be statuses that were held back.
    late.Stop(); // after the load's last status
    EXPECT_TRUE(events_.Codes().empty());
    // The check that follows has no wait. So setting the sink must hand over every held status
    // within this call, in the order they were posted.
    late.SetStatusSink([this](int code, const std::string& path, const ZyRCache::StatusBlock*) {
        events_.Status(code, path);
    });
    EXPECT_EQ(withoutProgress(events_.Codes()), expected);
}

// Progress reports of the direction refresh carry the catalogue's own block, which outlives
// the report: a window reads it later, on its own thread.
TEST_F(CatalogueThreadTest, DirectionRefresh_ReportsProgressInTheCataloguesOwnBlock)
{
    WriteRecording(Root("calls/a.zyr"));
    WriteRecording(Root("calls/b.zyr"), "999");
    auto cache = MakeCache();
    std::mutex lock;
    std::vector<const ZyRCache::StatusBlock*> blocks;
    // The sink runs on the catalogue thread, so blocks is guarded by lock, shared with the
    // clearing below.
    cache->SetStatusSink([&](int code, const std::string& path, const ZyRCache::StatusBlock* block) {
        if (code == ZyRCache::kProgress) {
            std::lock_guard<std::mutex> g(lock);
            blocks.push_back(block);
        }
        events_.Status(code, path);
    });
    cache->Configure("", {Root("calls")}, {});
    ASSERT_TRUE(cache->Start());
    cache->SignalLoad();
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 20000));
    // Clearing after the first load means only the direction refresh's reports are counted.
    events_.Clear();
    {
        std::lock_guard<std::mutex> g(lock);
        blocks.clear();
    }
    cache->SignalDirection();
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 20000));
    cache->Shutdown();
    // The test expects exactly two progress reports, both pointing at the block Progress()
    // returns, that is, one the catalogue owns. The pointers are compared after Shutdown, while
    // cache still exists.
    EXPECT_EQ(blocks, (std::vector<const ZyRCache::StatusBlock*>{&cache->Progress(), &cache->Progress()}));
}

TEST_F(CatalogueThreadTest, StopDuringAScanOfThousands_ReturnsWithinASecond)
{
    WriteRecording(Root("many/0.zyr"));
    // One real recording is written. Its bytes are then copied to 2999 more files spread over d0
    // to d9 by i % 10, giving 3000 recordings.
    const std::string bytes = TempTree::ReadAll(Root("many/0.zyr"));
    for (int i = 1; i < 3000; ++i)
        TempTree::WriteAll(Root("many/d" + std::to_string(i % 10) + "/" + std::to_string(i) + ".zyr"), bytes);
    auto cache = MakeCache();
    cache->Configure("", {Root("many")}, {});
    ASSERT_TRUE(cache->Start());
    cache->SignalLoad();
    // Waiting for the first progress report makes Stop land in the middle of the load.
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kProgress, {}, 20000));
    const auto start = std::chrono::steady_clock::now();
    cache->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // No kReady and fewer than 3000 entries together show the load was cut short, not finished
    // quickly.
    EXPECT_FALSE(events_.Has(ZyRCache::kReady));
    EXPECT_LT(cache->Size(), 3000u);
}

TEST_F(CatalogueThreadTest, NewSubfolder_IsWatched_AndLinksAreNotFollowed)
{
    WriteRecording(Root("calls/a.zyr"));
    WriteRecording(Root("elsewhere/x.zyr"));
    // A link from calls back to itself forms a loop; the next line links to a folder outside the
    // watched root.
    fs::create_directory_symlink(Root("calls"), Root("calls/loop"));
    fs::create_directory_symlink(Root("elsewhere"), Root("calls/link"));
    auto cache = Running({Root("calls")});
    // A count of 1 means only a.zyr was taken: x.zyr in elsewhere was not reached through either
    // link.
    EXPECT_EQ(cache->Size(), 1u); // the loop ended; the link to elsewhere was not entered
    fs::create_directories(Root("calls/2026/12"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteRecording(Root("calls/2026/12/deep.zyr"));
    // On failure, the app log is printed to show what the watcher did.
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kNewEntry, Root("calls/2026/12/deep.zyr"), 4000))
        << TempTree::ReadAll(AppLog().GetPath());
    cache->Shutdown();
}

TEST_F(CatalogueThreadTest, ChangedWatchList_WatchesExactlyTheNewList)
{
    WriteRecording(Root("a/sub/r.zyr"));
    WriteRecording(Root("b/r.zyr"));
    auto cache = Running({Root("a")});
    events_.Clear();
    // The new list replaces a entirely; a/sub is now watched as a root of its own.
    cache->SetWatchFolders({Root("a/sub"), Root("b")});
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kRootsChanged, {}, 5000));
    // The roots come back exactly as given, in the same order.
    EXPECT_EQ(cache->GetWatchRoots(), (std::vector<std::string>{Root("a/sub"), Root("b")}));
    // b was never under a, so finding its recording shows the change of list also scans the new
    // roots.
    EXPECT_TRUE(cache->FindEntry(Root("b/r.zyr")));
    // Nothing under a/ but outside a/sub is watched any more.
    events_.Clear();
    WriteRecording(Root("a/other.zyr"));
    WriteRecording(Root("b/new.zyr"));
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kNewEntry, Root("b/new.zyr"), 3000));
    // a/other.zyr was written before b/new.zyr, and this is checked only after b's event has
    // arrived.
    EXPECT_FALSE(events_.Has(ZyRCache::kNewEntry, Root("a/other.zyr")));
    cache->Shutdown();
}

TEST_F(CatalogueThreadTest, EightyRoots_AreAllWatched)
{
    std::vector<std::string> folders;
    // Each folder pN/calls has its own parent pN, so none are siblings and no merging applies.
    for (int i = 0; i < 80; ++i)
        folders.push_back(Root("p" + std::to_string(i) + "/calls"));
    for (const auto& f : folders)
        fs::create_directories(f);
    auto cache = Running(folders);
    EXPECT_EQ(cache->GetWatchRoots().size(), 80u);
    // The last root in the list is the one tested, so the watch has to reach the end of the list.
    WriteRecording(Root("p79/calls/last.zyr"));
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kNewEntry, Root("p79/calls/last.zyr"), 3000));
    EXPECT_TRUE(cache->IsRunning());
    cache->Shutdown();
}

TEST_F(CatalogueThreadTest, Merging_FollowsWholePathComponents_AndNeverReachesTheRoot)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> list;
        std::vector<std::string> merged;
    } cases[] = {
        {"siblings merge, a longer name stays",
         {"/t/Calls/a", "/t/Calls/b", "/t/CallsArchive"},
         {"/t/Calls", "/t/CallsArchive"}},
        {"the parent itself later in the list", {"/t/x/a", "/t/x/a/b"}, {"/t/x"}},
        {"children of the root stay", {"/a", "/b", "/c"}, {"/a", "/b", "/c"}},
        {"lone folders stay", {"/t/p/a", "/t/q/a"}, {"/t/p/a", "/t/q/a"}},
    };
    // Worked case: /t/Calls/a and /t/Calls/b share the parent /t/Calls and become it.
    // /t/CallsArchive begins with the same text but is a different path component, so it stays as
    // it is.
    for (const auto& c : cases)
        EXPECT_EQ(ZyRCache::MergeSiblings(c.list), c.merged) << c.name;
}

TEST_F(CatalogueThreadTest, LongWatchList_MergesSiblingsOnly)
{
    std::vector<std::string> folders;
    for (int i = 0; i < 15; ++i)
        folders.push_back(Root("lone" + std::to_string(i) + "/x"));
    // Fifteen lone folders plus P/A, P/B and PX/C make 18. P/A and P/B merge into P, giving 17.
    folders.push_back(Root("P/A"));
    folders.push_back(Root("P/B"));
    folders.push_back(Root("PX/C")); // begins with P's text but is no child of P
    for (const auto& f : folders)
        fs::create_directories(f);
    auto cache = MakeCache();
    cache->SetWatchFolders(folders);
    const auto roots = cache->GetWatchRoots();
    EXPECT_EQ(roots.size(), 17u);
    EXPECT_NE(std::find(roots.begin(), roots.end(), Root("P")), roots.end());
    EXPECT_NE(std::find(roots.begin(), roots.end(), Root("PX/C")), roots.end());
    // Keeping the first 16 leaves the 15 lone folders and P/A. With no sibling left, P/A stays
    // unmerged, giving 16 roots.
    folders.resize(16);
    cache->SetWatchFolders(folders);
    EXPECT_EQ(cache->GetWatchRoots().size(), 16u);
}

TEST_F(CatalogueThreadTest, Queries_OfUnchangedFiles_OpenNothing)
{
    WriteRecording(Root("calls/a.zyr"), "123");
    WriteRecording(Root("calls/b.zyr"), "456");
    auto cache = MakeCache();
    ZyRFilter filter;
    // The false flag leaves subfolders out of this query.
    filter.SetFolder(Root("calls"), false);
    ZyRCache::EntryList found;
    cache->ScanFolder(filter, found);
    ASSERT_EQ(found.size(), 2u);
    events_.Clear();
    found.clear();
    // "56" occurs in b's "456" but not in a's "123", so exactly one entry matches.
    filter.callerId = "56";
    cache->ScanFolder(filter, found);
    ASSERT_EQ(found.size(), 1u);
    // Only the scan's start and end are reported: no entry event, because neither file changed.
    EXPECT_EQ(events_.Codes(), (std::vector<int>{ZyRCache::kScanStarted, ZyRCache::kScanDone}));
    EXPECT_FALSE(events_.Logged("Reloading"));
    // A forced reload of an unchanged file reports only a change of state.
    cache->GetEntry(Root("calls/a.zyr"), true);
    EXPECT_FALSE(events_.Has(ZyRCache::kEntryReloaded));
    fs::remove(Root("calls/a.zyr"));
    // The file is rewritten with content that is not a recording, so the forced reload below has a
    // real change to find.
    TempTree::WriteAll(Root("calls/a.zyr"), "not a recording at all, but the same size?");
    cache->GetEntry(Root("calls/a.zyr"), true);
    EXPECT_TRUE(events_.Has(ZyRCache::kEntryReloaded, Root("calls/a.zyr")));
    EXPECT_EQ(cache->FindEntry(Root("calls/a.zyr"))->GetState(), ZyRCacheEntry::kLoadError);
    // The failed read keeps the caller ID read earlier instead of clearing it.
    EXPECT_EQ(cache->FindEntry(Root("calls/a.zyr"))->GetCallerId(), "123"); // the summary stays
}

TEST_F(CatalogueThreadTest, Saving_WritesAnEmptyCatalogue_AndAFailureKeepsTheChange)
{
    WriteRecording(Root("calls/a.zyr"));
    auto cache = MakeCache();
    ZyRCache::EntryList found;
    ZyRFilter filter;
    filter.SetFolder(Root("calls"), true);
    cache->ScanFolder(filter, found);
    ASSERT_TRUE(cache->SaveCache());
    // Everything removed: the empty catalogue is written, not left stale.
    fs::remove(Root("calls/a.zyr"));
    // SetWatchFolders is used here in place of Configure to give the thread its root.
    cache->SetWatchFolders({Root("calls")});
    ASSERT_TRUE(cache->Start());
    cache->SignalLoad();
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 10000));
    cache->Shutdown();
    // With every entry gone, the file is rewritten as exactly these 8 bytes, not left holding
    // a.zyr.
    EXPECT_EQ(TempTree::ReadAll(Root("cache/ZyRCache.dat")), std::string("ZYRC\x03\0\0\0", 8));
    // A save that cannot write keeps the changed flag for the next try.
    auto other = MakeCache();
    // blocker is a regular file, so no file can be created beneath it and the save must fail.
    TempTree::WriteAll(Root("blocker"), "a file where a folder should be");
    other->SetCacheFile(Root("blocker/ZyRCache.dat"));
    WriteRecording(Root("calls/b.zyr"));
    other->ScanFolder(filter, found);
    EXPECT_FALSE(other->SaveCache());
    EXPECT_TRUE(other->IsChanged());
    EXPECT_TRUE(events_.Logged("while saving cache."));
}

// A name in Latin-1 (no valid UTF-8) is kept with its bytes in the saved catalogue: the next
// start finds its entry still on disk and neither removes it nor reads the file again.
TEST_F(CatalogueThreadTest, NameThatIsNoUtf8_KeepsItsEntryAcrossStarts)
{
    // The escaped bytes are not valid UTF-8. The entry can only be matched on the next start if
    // its path is kept byte for byte.
    const std::string latin1 = Root("calls/M\xFCller \xE9t\xE9.zyr");
    WriteRecording(latin1);
    WriteRecording(Root("calls/plain.zyr"));
    {
        // This scope's catalogue, ended by Shutdown, is what the second start reads back.
        auto cache = Running({Root("calls")});
        ASSERT_TRUE(cache->FindEntry(latin1));
        cache->Shutdown();
    }
    events_.Clear();
    auto cache = MakeCache();
    cache->Configure("", {Root("calls")}, {});
    cache->SetTimerPeriod(std::chrono::milliseconds(200)); // the check for deleted files soon
    ASSERT_TRUE(cache->Start());
    cache->SignalLoad();
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 20000));
    ASSERT_TRUE(events_.WaitLogged("Done checking for deleted files."));
    cache->Shutdown();
    const auto entry = cache->FindEntry(latin1);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetPath(), latin1);
    // This is the caller ID of a recording written without an explicit one, taken from the saved
    // catalogue.
    EXPECT_EQ(entry->GetCallerId(), "5551234");
    EXPECT_FALSE(events_.Logged("Removed")) << "the second start removed an entry";
    EXPECT_FALSE(events_.Has(ZyRCache::kEntryRemoved));
    EXPECT_FALSE(events_.Has(ZyRCache::kNewEntry, latin1));
    // With no reload and no removal, the saved entry was matched to the file on disk by its exact
    // bytes.
    EXPECT_FALSE(events_.Has(ZyRCache::kEntryReloaded, latin1)) << "the file was read again";
}
