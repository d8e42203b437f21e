// A recording that another program holds locked when the catalogue reads it (a recorder
// writing it, another player playing it) is no broken file: once the lock is gone the
// catalogue reads it, by itself and at its next start, and dated queries list it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include "player/tests/CatalogueFixture.h"
#include "tests/support/BytesRead.h"
#include "tests/support/ChildReaper.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/ReadOnlyMount.h"

using namespace cattest;

namespace {

class CatalogueInUseTest : public CatalogueTest
{
protected:
    std::shared_ptr<ZyRCache> Running()
    {
        auto cache = MakeCache();
        cache->SetInUseRetry(std::chrono::milliseconds(100));
        cache->Configure("", {Root("calls")}, {});
        EXPECT_TRUE(cache->Start());
        cache->SignalLoad();
        EXPECT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 20000));
        return cache;
    }
    // The recordings of the last day, as the player's dated queries ask for them.
    bool ListedToday(ZyRCache& cache)
    {
        ZyRFilter lastDay;
        lastDay.SetTimeRange(time_ - 86400, time_ + 86400);
        ZyRCache::EntryList found;
        cache.Search(lastDay, found);
        return found.size() == 1 && found[0]->GetPath() == path_;
    }

    const int64_t time_ = static_cast<int64_t>(std::time(nullptr)) - 3600;
    const std::string path_ = Root("calls/held.zyr");
};

} // namespace

TEST_F(CatalogueInUseTest, ARecordingLockedWhenItWasMet_IsReadOnceTheLockIsGone)
{
    WriteRecording(path_, "5551234", time_);
    LockingProcess other(path_);
    ASSERT_TRUE(other.Locked());
    auto cache = Running();
    auto entry = cache->FindEntry(path_);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->GetState(), ZyRCacheEntry::kLoaded);
    EXPECT_NE(entry->GetState(), ZyRCacheEntry::kLoadError) << "a locked recording is no broken one";
    EXPECT_FALSE(ListedToday(*cache));

    other.Release();
    ASSERT_TRUE(events_.WaitFor(ZyRCache::kEntryReloaded, path_, 5000)) << "not read after the lock went";
    EXPECT_EQ(entry->GetState(), ZyRCacheEntry::kLoaded);
    EXPECT_EQ(entry->GetTime(), time_);
    EXPECT_EQ(entry->GetCallerId(), "5551234");
    EXPECT_TRUE(ListedToday(*cache));
    cache->Shutdown();
}

TEST_F(CatalogueInUseTest, ARecordingLockedUntilThePlayerEnded_IsReadAtItsNextStart)
{
    WriteRecording(path_, "5551234", time_);
    {
        LockingProcess other(path_);
        ASSERT_TRUE(other.Locked());
        auto cache = Running();
        ASSERT_TRUE(cache->FindEntry(path_));
        cache->Shutdown(); // the catalogue file keeps the entry as it stands
        ASSERT_FALSE(cache->IsChanged());
    }
    events_.Clear();
    auto cache = Running();
    auto entry = cache->FindEntry(path_);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetState(), ZyRCacheEntry::kLoaded);
    EXPECT_EQ(entry->GetTime(), time_);
    EXPECT_TRUE(ListedToday(*cache));
    cache->Shutdown();
}

// A catalogue file of an earlier run holds the recording as a file error (as earlier runs kept
// a recording that was locked while they read it): the next start reads it again.
TEST_F(CatalogueInUseTest, ARecordingTheCatalogueFileHoldsAsAFileError_IsReadAgainAtTheNextStart)
{
    WriteRecording(path_, "5551234", time_);
    const std::string whole = TempTree::ReadAll(path_);
    const int64_t modified = 1700000000;
    auto keepTimes = [&] {
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    };
    // The same size and times, but no recording: kept as a file error.
    TempTree::WriteAll(path_, std::string(whole.size(), 'x'));
    keepTimes();
    {
        auto cache = Running();
        ASSERT_EQ(cache->FindEntry(path_)->GetState(), ZyRCacheEntry::kLoadError);
        cache->Shutdown();
    }
    // As the earlier programs left it: without the mark of a catalogue that knows the two apart.
    ASSERT_EQ(removexattr(Root("cache/ZyRCache.dat").c_str(), ZyRCache::kErrorsCheckedAttribute), 0);
    TempTree::WriteAll(path_, whole);
    keepTimes();
    events_.Clear();
    auto cache = Running();
    auto entry = cache->FindEntry(path_);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetState(), ZyRCacheEntry::kLoaded);
    EXPECT_TRUE(ListedToday(*cache));
    cache->Shutdown();
}

// Broken recordings are read once: a start reads none of them again (no warning for them,
// the catalogue file not rewritten) unless it changed, however many there are; a locked one
// is still read once its lock is gone. An earlier program's catalogue file has its file
// errors read again once, and then no more.
TEST_F(CatalogueInUseTest, BrokenRecordingsAreNotReadAgainAtEveryStart_OnlyWhenTheyChange)
{
    const int kBroken = 40;
    auto broken = [&](int i) { return Root("calls/broken-" + std::to_string(i) + ".zyr"); };
    for (int i = 0; i < kBroken; ++i)
        TempTree::WriteAll(broken(i), std::string(2000 + i, 'x'));
    WriteRecording(path_, "5551234", time_);
    const std::string cacheFile = Root("cache/ZyRCache.dat");
    // Each read of a broken recording warns once, naming it.
    auto readsOfBroken = [&] {
        int n = 0;
        for (const std::string& line : events_.LinesWith("### WARNING ###"))
            n += line.find(Root("calls/broken-")) != std::string::npos ? 1 : 0;
        return n;
    };
    auto inode = [&] {
        struct stat st = {};
        return stat(cacheFile.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    {
        auto cache = Running();
        for (int i = 0; i < kBroken; ++i)
            ASSERT_EQ(cache->FindEntry(broken(i))->GetState(), ZyRCacheEntry::kLoadError);
        cache->Shutdown();
    }
    EXPECT_EQ(readsOfBroken(), kBroken) << "each broken one is said once when it is met";

    struct Start
    {
        const char* name;
        std::function<void()> before;
        int reads;      // broken recordings read (and warned about) again
        bool rewritten; // the catalogue file replaced
    };
    const Start starts[] = {
        {"unchanged", [] {}, 0, false},
        {"again unchanged", [] {}, 0, false},
        {"one changed", [&] { TempTree::WriteAll(broken(3), std::string(5000, 'y')); }, 1, true},
        {"the catalogue file of an earlier program",
         [&] { ASSERT_EQ(removexattr(cacheFile.c_str(), ZyRCache::kErrorsCheckedAttribute), 0); }, kBroken,
         true},
        {"after that upgrade", [] {}, 0, false},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        start.before();
        const auto before = inode();
        events_.Clear();
        auto cache = Running();
        ASSERT_TRUE(cache->FindEntry(path_));
        EXPECT_EQ(cache->FindEntry(path_)->GetState(), ZyRCacheEntry::kLoaded);
        cache->Shutdown();
        EXPECT_EQ(readsOfBroken(), start.reads);
        EXPECT_EQ(inode() != before, start.rewritten);
    }

    // A recording held locked at one start is still read at the next, once the lock is gone.
    events_.Clear();
    {
        LockingProcess other(path_);
        ASSERT_TRUE(other.Locked());
        const timespec touched[2] = {{0, UTIME_OMIT}, {1700000000, 0}}; // met as changed while it is held
        ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), touched, 0), 0);
        auto cache = Running();
        ASSERT_TRUE(cache->FindEntry(path_));
        EXPECT_NE(cache->FindEntry(path_)->GetState(), ZyRCacheEntry::kLoaded);
        cache->Shutdown();
    }
    EXPECT_EQ(readsOfBroken(), 0);
    events_.Clear();
    auto cache = Running();
    ASSERT_TRUE(cache->FindEntry(path_));
    EXPECT_EQ(cache->FindEntry(path_)->GetState(), ZyRCacheEntry::kLoaded);
    EXPECT_EQ(readsOfBroken(), 0);
    cache->Shutdown();
}

// The catalogue in a folder whose file system keeps no user extended attributes (ramfs here;
// as some network and FUSE file systems): broken recordings are read once there too, as
// elsewhere, where every start used to read them all again. The mark is kept beside the
// catalogue file and holds only for that file: a catalogue file written again by an earlier
// program has its file errors read again once.
TEST_F(CatalogueInUseTest, BrokenRecordingsAreReadOnce_WhereTheCatalogueFolderKeepsNoAttributes)
{
    const int kBroken = 6;
    auto broken = [&](int i) { return Root("calls/broken-" + std::to_string(i) + ".zyr"); };
    for (int i = 0; i < kBroken; ++i)
        TempTree::WriteAll(broken(i), std::string(2000 + i, 'x'));
    WriteRecording(path_, "5551234", time_);
    std::filesystem::create_directories(Root("cache"));
    const std::string cacheFile = Root("cache/ZyRCache.dat");
    auto onRamfs = [&] {
        return romount::OwnMountNamespace() &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("ramfs", Root("cache").c_str(), "ramfs", 0, nullptr) == 0;
    };
    const int code = childbody::Run(onRamfs, romount::kCannotMount, [&] {
        int failed = 0;
        auto check = [&failed](bool ok, const std::string& what) {
            if (!ok) {
                std::fprintf(stderr, "failed: %s\n", what.c_str());
                ++failed;
            }
        };
        auto readsOfBroken = [&] {
            int n = 0;
            for (const std::string& line : events_.LinesWith("### WARNING ###"))
                n += line.find(Root("calls/broken-")) != std::string::npos ? 1 : 0;
            return n;
        };
        auto inode = [&] {
            struct stat st = {};
            return stat(cacheFile.c_str(), &st) == 0 ? st.st_ino : 0;
        };
        struct Start
        {
            const char* name;
            std::function<void()> before;
            int reads;      // broken recordings read (and warned about) again
            bool rewritten; // the catalogue file replaced
        };
        const Start starts[] = {
            {"the first", [] {}, kBroken, true},
            {"unchanged", [] {}, 0, false},
            {"again unchanged", [] {}, 0, false},
            {"one changed", [&] { TempTree::WriteAll(broken(3), std::string(5000, 'y')); }, 1, true},
            {"the catalogue file written again by an earlier program",
             [&] {
                 const std::string whole = TempTree::ReadAll(cacheFile);
                 std::filesystem::remove(cacheFile);
                 TempTree::WriteAll(cacheFile, whole);
             },
             kBroken, true},
            {"after that upgrade", [] {}, 0, false},
        };
        for (const Start& start : starts) {
            start.before();
            const auto before = inode();
            events_.Clear();
            auto cache = MakeCache();
            cache->SetInUseRetry(std::chrono::milliseconds(100));
            cache->Configure("", {Root("calls")}, {});
            check(cache->Start(), std::string(start.name) + ": the catalogue starts");
            cache->SignalLoad();
            check(events_.WaitFor(ZyRCache::kReady, {}, 20000), std::string(start.name) + ": ready");
            const auto entry = cache->FindEntry(path_);
            check(entry && entry->GetState() == ZyRCacheEntry::kLoaded,
                  std::string(start.name) + ": the good recording is read");
            cache->Shutdown();
            check(readsOfBroken() == start.reads,
                  std::string(start.name) + ": " + std::to_string(readsOfBroken()) +
                      " broken recordings read, not " + std::to_string(start.reads));
            check((inode() != before) == start.rewritten,
                  std::string(start.name) + ": catalogue file rewritten");
        }
        check(setxattr(cacheFile.c_str(), ZyRCache::kErrorsCheckedAttribute, "1", 1, 0) != 0,
              "the folder keeps no attributes (the case is not what it says)");
        return failed;
    });
    if (code == romount::kCannotMount)
        GTEST_SKIP() << "no ramfs can be mounted here (neither root nor a user namespace; as root, a chroot)";
    EXPECT_EQ(code, 0) << "see the failed checks above";
}

// The mark beside the catalogue file lies in the recordings folder, which others may write: a
// pipe put in its place does not hold the catalogue up, nor is a huge file read whole. Either is
// no mark: the broken recording is read again, as without one.
TEST_F(CatalogueInUseTest, APipeOrAHugeFileInTheMarksPlace_IsNoMarkAndHoldsNothingUp)
{
    WriteRecording(path_, "5551234", time_);
    const std::string broken = Root("calls/broken.zyr");
    TempTree::WriteAll(broken, std::string(2000, 'x'));
    Running()->Shutdown();
    const std::string cacheFile = Root("cache/ZyRCache.dat");
    const std::string mark = ZyRCache::ErrorsCheckedFile(cacheFile);
    const std::pair<const char*, std::function<void()>> planted[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(mark.c_str(), 0666), 0); }},
        {"a huge file (of holes, that cost no disk)",
         [&] {
             TempTree::WriteAll(mark, "");
             ASSERT_EQ(truncate(mark.c_str(), 256LL << 20), 0);
         }},
    };
    for (const auto& [what, plant] : planted) {
        SCOPED_TRACE(what);
        // Written by a program that keeps no attribute (or where none is kept): the mark counts.
        (void)removexattr(cacheFile.c_str(), ZyRCache::kErrorsCheckedAttribute);
        std::filesystem::remove(mark);
        plant();
        events_.Clear();
        const long long before = BytesRead();
        ASSERT_GE(before, 0) << "/proc/self/io tells no reads";
        auto cache = MakeCache();
        cache->SetInUseRetry(std::chrono::milliseconds(100));
        cache->Configure("", {Root("calls")}, {});
        ASSERT_TRUE(cache->Start());
        cache->SignalLoad();
        const bool ready = events_.WaitFor(ZyRCache::kReady, {}, 20000);
        if (!ready) // a reader waiting on the pipe goes on once a writer has come and gone
            close(open(mark.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        EXPECT_TRUE(ready) << "the catalogue is held up by it";
        EXPECT_TRUE(events_.WaitFor(ZyRCache::kReady, {}, 20000));
        EXPECT_LT(BytesRead() - before, 16LL << 20) << "read no further than a mark goes";
        int reads = 0;
        for (const std::string& line : events_.LinesWith("### WARNING ###"))
            reads += line.find(broken) != std::string::npos ? 1 : 0;
        EXPECT_EQ(reads, 1) << "no mark: the broken recording is read again";
        cache->Shutdown();
    }
}

// Where the mark is kept beside the catalogue file (a folder that keeps no attributes, ramfs
// here), a link put in its place by whoever may write the folder is replaced by the mark: the
// file it points at is left as it was.
TEST_F(CatalogueInUseTest, ALinkInTheMarksPlaceIsReplaced_TheFileItNamesIsLeftAsItWas)
{
    WriteRecording(path_, "5551234", time_);
    std::filesystem::create_directories(Root("cache"));
    const std::string other = Root("elsewhere/file");
    TempTree::WriteAll(other, "another file");
    auto onRamfs = [&] {
        return romount::OwnMountNamespace() &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("ramfs", Root("cache").c_str(), "ramfs", 0, nullptr) == 0;
    };
    const int code = childbody::Run(onRamfs, romount::kCannotMount, [&] {
        const std::string cacheFile = Root("cache/ZyRCache.dat");
        const std::string mark = ZyRCache::ErrorsCheckedFile(cacheFile);
        if (symlink(other.c_str(), mark.c_str()) != 0)
            return 10;
        auto cache = MakeCache();
        cache->Configure("", {Root("calls")}, {});
        if (!cache->Start())
            return 11;
        cache->SignalLoad();
        if (!events_.WaitFor(ZyRCache::kReady, {}, 20000))
            return 12;
        cache->Shutdown(); // saves the catalogue file, and the mark beside it
        struct stat st = {};
        if (lstat(mark.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return 13;
        if (TempTree::ReadAll(other) != "another file")
            return 14;
        return setxattr(cacheFile.c_str(), ZyRCache::kErrorsCheckedAttribute, "1", 1, 0) != 0 ? 0 : 15;
    });
    if (code == romount::kCannotMount)
        GTEST_SKIP() << "no ramfs can be mounted here (neither root nor a user namespace)";
    EXPECT_EQ(code, 0)
        << "10: no link made; 11, 12: the catalogue does not start; 13: no mark in its place; "
           "14: the linked file written; 15: the folder keeps attributes (not the case it says)";
}
