// Auto-delete by age and by size against a folder of important and ordinary recordings.
#include "recorder/AutoDelete.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "common/QVLogger.h"
#include "recorder/Settings.h"
#include "recorder/tests/TransferSupport.h"
#include "tests/support/LockingProcess.h"
#include "tests/support/OtherUser.h"
#include "tests/support/WaitUntil.h"

using namespace transfertest;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNow = 1750000000;

class AutoDeleteTest : public ::testing::Test
{
protected:
    std::string Folder() const { return (tree_ / "calls").string() + "/"; }
    // A recording of the given header time whose file length makes it count `kib` KiB.
    fs::path Make(const std::string& name, int64_t time, int important = 0, uint64_t kib = 3)
    {
        const fs::path p = tree_ / "calls" / name;
        TempTree::WriteAll(p, Recording(49, 0, 0, "", static_cast<int32_t>(time), important));
        fs::resize_file(p, (kib - 1) * 1024); // sparse: the size is what counts
        return p;
    }
    std::vector<std::string> Left() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tree_ / "calls"))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static void SetMtime(const fs::path& p, int64_t t)
    {
        struct timespec times[2] = {{t, 0}, {t, 0}};
        utimensat(AT_FDCWD, p.c_str(), times, 0);
    }

    TempTree tree_;
    CAutoDelete del_;
};

} // namespace

TEST_F(AutoDeleteTest, ByAgeOneDay)
{
    Make("exactly-a-day.zyr", kNow - 86400);
    Make("a-second-older.zyr", kNow - 86401);
    Make("important.zyr", kNow - 86400 * 300, 1);
    Make("UPPER.ZYR", kNow - 90000);
    Make("fresh.zyr", kNow - 10);
    SetMtime(Make("no-time-new.zyr", 0), kNow - 100); // header without a time: its mtime
    SetMtime(Make("no-time-old.zyr", 0), kNow - 86400 * 2);
    Make("orphan.zyr.tmp", kNow - 86400 * 300); // not a recording name
    TempTree::WriteAll(tree_ / "calls/damaged.zyr", "not a recording at all");
    TempTree::WriteAll(tree_ / "elsewhere/target.zyr", Recording(49, 330, 0, "", kNow - 86400 * 300));
    fs::create_symlink(tree_ / "elsewhere/target.zyr", tree_ / "calls/link.zyr");
    del_.DeleteByAge(Folder(), 1, kNow);
    EXPECT_EQ(Left(),
              (std::vector<std::string>{"damaged.zyr", "exactly-a-day.zyr", "fresh.zyr", "important.zyr",
                                        "link.zyr", "no-time-new.zyr", "orphan.zyr.tmp"}));
    EXPECT_TRUE(fs::exists(tree_ / "elsewhere/target.zyr"));
}

TEST_F(AutoDeleteTest, BySizeDeletesOldestFirstUntilUnderTheLimit)
{
    Make("oldest.zyr", kNow - 300, 0, 60000);
    Make("middle.zyr", kNow - 200, 0, 30000);
    Make("newest.zyr", kNow - 100, 0, 20000);
    Make("important-oldest.zyr", kNow - 900, 1, 60000);
    del_.DeleteBySize(Folder(), 100); // 110000 KiB against 102400: only the oldest goes
    EXPECT_EQ(Left(), (std::vector<std::string>{"important-oldest.zyr", "middle.zyr", "newest.zyr"}));
    del_.DeleteBySize(Folder(), 100);
    EXPECT_EQ(Left().size(), 3u);
}

TEST_F(AutoDeleteTest, SizeCountsEveryStartedKibibyteAndKeepsListingOrderForEqualTimes)
{
    const fs::path exact = Make("exact.zyr", kNow - 50);
    fs::resize_file(exact, 2048);
    for (const char* n : {"same-a.zyr", "same-b.zyr", "same-c.zyr", "same-d.zyr"})
        Make(n, kNow - 500);
    Make("old.zyr", kNow - 900);
    std::vector<std::string> listing;
    for (const auto& e : fs::directory_iterator(tree_ / "calls"))
        if (e.path().filename().string().rfind("same-", 0) == 0)
            listing.push_back(e.path().string());
    const auto list = CAutoDelete::Candidates(Folder());
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(fs::path(list[0].path).filename(), "old.zyr");
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(list[1 + i].path, listing[i]);
    EXPECT_EQ(list[5].sizeKiB, 3u); // exactly 2048 bytes count 3 KiB
    EXPECT_EQ(list[5].time, kNow - 50);
}

TEST_F(AutoDeleteTest, LimitsOutsideTheRangesDeleteNothing)
{
    AppLog().SetFolder(tree_.Root().string());
    AppLog().SetName("autodelete");
    Make("old.zyr", kNow - 86400 * 3000, 0, 50000);
    struct Case
    {
        int type, value;
    } refused[] = {{1, 0}, {1, 9}, {1, 1000000}, {1, -1}, {2, 0}, {2, 10000}, {2, -5}};
    for (const Case& c : refused) {
        del_.Configure(Folder(), c.type, c.value);
        EXPECT_TRUE(del_.Rules().empty()) << c.type << "/" << c.value;
    }
    del_.DeleteBySize(Folder(), 0);
    del_.DeleteByAge(Folder(), 0, kNow);
    EXPECT_EQ(Left(), std::vector<std::string>{"old.zyr"});
    EXPECT_NE(TempTree::ReadAll(AppLog().GetPath()).find("AutoDelete: limit 0 is out of range"),
              std::string::npos);
    AppLog().SetFolder("/nonexistent");
}

TEST_F(AutoDeleteTest, ConfigureAddsChangesAndRemovesOneRulePerFolder)
{
    del_.Configure("", 1, 100);
    EXPECT_TRUE(del_.Rules().empty());
    del_.Configure("/calls/", 2, 7);
    del_.Configure("/CALLS/", 1, 100); // the same folder, letter case aside: replaced
    ASSERT_EQ(del_.Rules().size(), 1u);
    EXPECT_EQ(del_.Rules()[0].folder, "/CALLS/");
    EXPECT_EQ(del_.Rules()[0].type, 1);
    EXPECT_EQ(del_.Rules()[0].value, 100);
    del_.Configure("/other/", 2, 30);
    EXPECT_EQ(del_.Rules().size(), 2u);
    del_.Configure("/calls/", 0, 0);
    ASSERT_EQ(del_.Rules().size(), 1u);
    EXPECT_EQ(del_.Rules()[0].folder, "/other/");
}

// The thread is the process's one instance: rules that other callers handed it for other
// folders stay beside this folder's (a "Never" for a folder that had no rule is kept as a rule
// the passes ignore), so only this folder's rules are judged.
TEST_F(AutoDeleteTest, SettingsHandOneRuleToTheRunningThread)
{
    CSettings& s = *Singleton<CSettings>::Instance();
    const std::string oldPath = s.GetPath();
    s.SetPath(Folder());
    Make("old.zyr", std::time(nullptr) - 86400 * 10);
    Make("new.zyr", std::time(nullptr) - 60);
    auto thread = CAutoDelete::Instance();
    const auto rulesHere = [&] {
        std::vector<CAutoDeleteEntry> here;
        for (const CAutoDeleteEntry& r : thread->Rules())
            if (r.folder == Folder())
                here.push_back(r);
        return here;
    };
    thread->StartIfIdle();
    s.SetAutoDelete(2, 100, 5); // by size: nothing to do at this size
    s.SetAutoDelete(1, 100, 5); // by age: the old one goes
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(tree_ / "calls/old.zyr"); }, std::chrono::seconds(60)));
    EXPECT_EQ(Left(), std::vector<std::string>{"new.zyr"});
    const auto here = rulesHere();
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].type, CAutoDelete::kByAge);
    EXPECT_EQ(here[0].value, 5);
    s.SetAutoDelete(0, 100, 5); // "Never" removes the rule
    EXPECT_TRUE(rulesHere().empty());
    CAutoDelete::Destroy();
    s.SetPath(oldPath);
}

namespace {
// Deletes as the thread does; at its first deletion a new rule arrives, as when the user
// changes the options while a pass runs.
class ReconfiguredDelete : public CAutoDelete
{
public:
    ~ReconfiguredDelete() override { Stop(); } // no deletion may reach a half-destroyed object
    std::string folder;
    std::atomic<int> removed{0};

protected:
    void Remove(const std::string& path) override
    {
        CAutoDelete::Remove(path);
        if (removed++ == 0)
            Configure(folder, kByAge, kMaxDays); // deletes nothing here
    }
};
} // namespace

// A new configuration ends the pass in progress at the next file (the pass holds no lock that
// configuring needs), and the pass for the new rule follows.
TEST_F(AutoDeleteTest, ANewConfigurationStopsThePassInProgress)
{
    struct Case
    {
        int type, value;
        const char* what;
    } cases[] = {{CAutoDelete::kByAge, 1, "by age: all five are old"},
                 {CAutoDelete::kBySize, 10, "by size: 25 MB against 10"}};
    for (const Case& c : cases) {
        fs::remove_all(tree_ / "calls");
        const int64_t old = std::time(nullptr) - 86400 * 30;
        for (int i = 0; i < 5; ++i)
            Make("call" + std::to_string(i) + ".zyr", old + i, 0, 5 * 1024);
        ReconfiguredDelete del;
        del.folder = Folder();
        del.Configure(Folder(), c.type, c.value);
        del.StartIfIdle();
        for (int i = 0; i < 1000 && del.PassesDone() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(del.PassesDone(), 2) << c.what;
        EXPECT_EQ(del.removed.load(), 1) << c.what;
        EXPECT_EQ(Left().size(), 4u) << c.what;
        ASSERT_EQ(del.Rules().size(), 1u);
        EXPECT_EQ(del.Rules()[0].value, CAutoDelete::kMaxDays);
    }
}

// A recording that another process holds locked is neither counted nor deleted, whichever
// lock it is; once it is free the next pass takes it.
TEST_F(AutoDeleteTest, RecordingHeldByAnotherProcessStays)
{
    for (bool ofd : {false, true}) {
        SCOPED_TRACE(ofd ? "OFD lock" : "flock");
        fs::remove_all(tree_ / "calls");
        const fs::path held = Make("held.zyr", kNow - 86400 * 30, 0, 6000);
        Make("free.zyr", kNow - 86400 * 30, 0, 3);
        {
            LockingProcess other(held.string(), ofd);
            ASSERT_TRUE(other.Locked());
            del_.DeleteByAge(Folder(), 1, kNow);
            EXPECT_EQ(Left(), std::vector<std::string>{"held.zyr"});
            // By size the held recording does not count: 3 KiB are left, under 1 MB.
            Make("free.zyr", kNow - 86400 * 30, 0, 3);
            del_.DeleteBySize(Folder(), 1);
            EXPECT_EQ(Left(), (std::vector<std::string>{"free.zyr", "held.zyr"}));
        }
        del_.DeleteByAge(Folder(), 1, kNow);
        EXPECT_TRUE(Left().empty());
    }
}

// A recording locked after the pass read its header, before the deletion, stays too.
TEST_F(AutoDeleteTest, RecordingLockedAfterItsHeaderWasReadStays)
{
    struct LateLock : CAutoDelete
    {
        std::unique_ptr<LockingProcess> other;
        bool ofd = false;
        void Remove(const std::string& path) override
        {
            other = std::make_unique<LockingProcess>(path, ofd);
            CAutoDelete::Remove(path);
        }
    };
    for (bool ofd : {false, true}) {
        SCOPED_TRACE(ofd ? "OFD lock" : "flock");
        fs::remove_all(tree_ / "calls");
        Make("old.zyr", kNow - 86400 * 30);
        LateLock del;
        del.ofd = ofd;
        del.DeleteByAge(Folder(), 1, kNow);
        ASSERT_TRUE(del.other && del.other->Locked());
        EXPECT_EQ(Left(), std::vector<std::string>{"old.zyr"});
    }
}

// A recording the user may only read is neither counted nor deleted: by size it does not push
// the folder over the limit, so no other recording goes for it.
TEST_F(AutoDeleteTest, RecordingTheUserMayOnlyReadStaysOutOfThePass)
{
    Make("old.zyr", kNow - 86400 * 30, 0, 6000);
    const fs::path ro = Make("ro.zyr", kNow - 86400 * 2, 0, 6000);
    ::chmod(tree_.Root().c_str(), 0755);
    otheruser::Give(tree_.Root());
    ASSERT_EQ(::chmod(ro.c_str(), 0440), 0);
    const int code = otheruser::Run([this] {
        if (CAutoDelete::Candidates(Folder()).size() != 1)
            return 3;
        del_.DeleteBySize(Folder(), 10); // 12000 KiB with the read-only one, 6000 without
        if (Left() != std::vector<std::string>{"old.zyr", "ro.zyr"})
            return 1;
        del_.DeleteByAge(Folder(), 1, kNow);
        return Left() == std::vector<std::string>{"ro.zyr"} ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}
