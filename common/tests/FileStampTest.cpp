// The stamp a mark kept for a file is checked against: any change a program makes to the file
// (written again in place, replaced by a rename, only touched) gives another, and a kept text
// that is no stamp never matches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "common/FileStamp.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

TEST(FileStamp, EveryChangeOfTheFileGivesAnotherStamp)
{
    TempTree tree;
    const fs::path file = tree / "ZyRCache.dat";
    struct Change
    {
        const char* name;
        std::function<void()> make;
    } changes[] = {
        {"written again, same size", [&] { TempTree::WriteAll(file, "ZYRC0001"); }},
        {"grown", [&] { TempTree::WriteAll(file, "ZYRC00012"); }},
        {"replaced by a rename, same bytes and times",
         [&] {
             struct stat st = {};
             ASSERT_EQ(stat(file.c_str(), &st), 0);
             TempTree::WriteAll(tree / "new", TempTree::ReadAll(file));
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, (tree / "new").c_str(), times, 0), 0);
             fs::rename(tree / "new", file);
         }},
        {"touched only",
         [&] {
             const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
             ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         }},
    };
    TempTree::WriteAll(file, "ZYRC0000");
    const timespec start[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), start, 0), 0);
    auto before = FileStamp::Of(file.string());
    ASSERT_TRUE(before);
    EXPECT_EQ(FileStamp::Of(file.string()), before) << "the same file, looked at again";
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        const auto after = FileStamp::Of(file.string());
        ASSERT_TRUE(after);
        EXPECT_NE(after, before);
        EXPECT_EQ(FileStamp::FromText(after->ToText()), after) << after->ToText();
        before = after;
    }
    EXPECT_FALSE(FileStamp::Of((tree / "none").string()));
}

TEST(FileStamp, AKeptTextThatIsNoStampIsNone)
{
    for (const char* text : {"", "\n", "1 2 3", "1 2 3 x", "1 2 3 4 5", "1 2 3 4x", "a b c d", "1 2 3 4\n\n5",
                             "99999999999999999999999 2 3 4"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FileStamp::FromText(text));
    }
    EXPECT_EQ(FileStamp::FromText("2049 1234 56 1700000000000000005\n"),
              (FileStamp{2049, 1234, 56, 1700000000000000005}));
}

// The catalogue file lies among the recordings, where whoever may write the folder sets its
// time: one far from now (past 2262 its nanoseconds do not fit) still gives a stamp, one of its
// own, that its text gives back.
TEST(FileStamp, AFileTimedFarFromNowHasAStampOfItsOwn)
{
    TempTree tree;
    const fs::path file = tree / "ZyRCache.dat";
    TempTree::WriteAll(file, "ZYRC0000");
    std::optional<FileStamp> last;
    int kept = 0;
    for (const time_t seconds : {time_t{10000000000}, time_t{10000000001}, time_t{-10000000000}}) {
        SCOPED_TRACE(seconds);
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 7}};
        struct stat st = {};
        if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0 || stat(file.c_str(), &st) != 0 ||
            st.st_mtim.tv_sec != seconds)
            continue; // a file system that keeps no such time
        ++kept;
        const auto stamp = FileStamp::Of(file.string());
        ASSERT_TRUE(stamp);
        EXPECT_NE(stamp, last);
        EXPECT_EQ(FileStamp::FromText(stamp->ToText()), stamp) << stamp->ToText();
        last = stamp;
    }
    if (kept == 0)
        GTEST_SKIP() << "the test folder's file system keeps no time past 2262";
}
