#include "common/QVLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/LogPrefix.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

class QVLoggerTest : public ::testing::Test
{
protected:
    TempTree tree;
    CQVLogger log;
    void SetUp() override
    {
        log.SetFolder((tree / "log").string());
        fs::create_directories(tree / "log");
    }
    std::string Current() { return TempTree::ReadAll(log.GetPath()); }
    std::string Old() { return TempTree::ReadAll(log.GetOldPath()); }
};

TEST_F(QVLoggerTest, EntryHasTimePrefixAndNoAddedLineEnd)
{
    log.SetName("Test");
    log.Printf("hello %d\n", 42);
    log.Printf("no end");
    log.Printf(" runs on\n");
    std::string text = Current();
    std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : hello 42\n)"
                    R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : no end)"
                    R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} :  runs on\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(log.GetPath(), (tree / "log/Test.txt").string());
}

// The prefix's text up to the seconds is kept for a second: entries in the same second and
// after it has passed carry their own time, and the entry after a long one (whose buffer
// grew) and the callback's message (without the prefix) are exact.
TEST_F(QVLoggerTest, TimePrefixFollowsTheClockAcrossSecondsAndEntriesAreExact)
{
    std::vector<std::string> seen;
    log.SetCallback([&](const std::string& m) {
        seen.push_back(m);
        if (m == "nested?\n")
            log.PrintfRaw("nested\n"); // a callback may log
    });
    std::vector<std::pair<std::string, std::string>> bounds; // per prefixed entry
    std::string expected;
    const std::string big(5000, 'y');
    for (int i = 0; i < 6; ++i) {
        timeval before{}, after{};
        gettimeofday(&before, nullptr);
        if (i == 3)
            log.Printf("%s%d\n", big.c_str(), i);
        else
            log.Printf("entry %d %.2f\n", i, i / 4.0);
        gettimeofday(&after, nullptr);
        bounds.emplace_back(LogPrefixAt(before), LogPrefixAt(after));
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 1 ? 1100 : 7));
    }
    log.Printf("nested?\n");
    std::istringstream in(Current());
    std::string line;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        const std::string prefix = line.substr(0, 26);
        EXPECT_GE(prefix, bounds[i].first) << i; // the text sorts as the time does
        EXPECT_LE(prefix, bounds[i].second) << i;
        char body[64];
        std::snprintf(body, sizeof body, "entry %d %.2f", i, i / 4.0);
        EXPECT_EQ(line.substr(26), i == 3 ? big + "3" : std::string(body)) << i;
    }
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.substr(26), "nested?");
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "nested");
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], "entry 0 0.00\n");
    EXPECT_EQ(seen[3], big + "3\n");
    EXPECT_EQ(seen[4], "entry 4 1.00\n");
    EXPECT_EQ(seen[7], "nested\n");
}

TEST_F(QVLoggerTest, RawEntryHasNoPrefix)
{
    log.PrintfRaw("raw %s\n", "text");
    EXPECT_EQ(Current(), "raw text\n");
}

TEST_F(QVLoggerTest, RotationWritesTheCrossingEntryWholeThenMovesTheFile)
{
    log.SetSizeLimit(100);
    log.PrintfRaw("%s", std::string(90, 'a').c_str());
    EXPECT_EQ(Current().size(), 90u);
    std::vector<std::string> seen;
    log.SetCallback([&](const std::string& m) { seen.push_back(m); });
    log.Printf("%s\n", std::string(9, 'b').c_str()); // 26-byte prefix + 10: 90 -> 126
    EXPECT_FALSE(fs::exists(log.GetPath()));
    EXPECT_EQ(Old().size(), 126u);
    EXPECT_EQ(Old().substr(116), "bbbbbbbbb\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "bbbbbbbbb\n"); // callback gets the message without the prefix
    log.PrintfRaw("next\n");
    EXPECT_EQ(Current(), "next\n");
    log.PrintfRaw("%s", std::string(120, 'c').c_str()); // replaces the existing old file
    EXPECT_EQ(Old(), "next\n" + std::string(120, 'c'));
}

TEST_F(QVLoggerTest, DisabledLoggerWritesNothingAndCallsNoCallback)
{
    bool called = false;
    log.SetCallback([&](const std::string&) { called = true; });
    log.SetEnabled(false);
    log.Printf("x\n");
    EXPECT_FALSE(fs::exists(log.GetPath()));
    EXPECT_FALSE(called);
}

TEST_F(QVLoggerTest, NewFolderOrNameTakesEffectWithTheNextEntry)
{
    log.SetName("A");
    log.PrintfRaw("one\n");
    fs::create_directories(tree / "other");
    log.SetFolder((tree / "other").string());
    log.PrintfRaw("two\n");
    log.SetName("B");
    log.PrintfRaw("three\n");
    EXPECT_EQ(TempTree::ReadAll(tree / "log/A.txt"), "one\n");
    EXPECT_EQ(TempTree::ReadAll(tree / "other/A.txt"), "two\n");
    EXPECT_EQ(TempTree::ReadAll(tree / "other/B.txt"), "three\n");
}

TEST_F(QVLoggerTest, UnopenableFileDropsTheEntrySilently)
{
    log.SetFolder((tree / "missing/dir").string());
    bool called = false;
    log.SetCallback([&](const std::string&) { called = true; });
    log.Printf("lost\n");
    {
        CQVLogger::Group group(log);
        log.Printf("lost too\n");
    }
    EXPECT_FALSE(called);
}

// A group's entries reach the file, each with its own prefix, when the thread's outermost
// group of the logger closes, and the callback hears them then, in order; entries of
// another logger or another thread meanwhile are written at once. A file removed while
// the group was open is made anew.
// A text made already is an entry as a formatted one is: prefixed, taken as it stands (a '%'
// is no format), heard by the callback, held by a group, dropped while disabled.
TEST_F(QVLoggerTest, MadeTextIsAnEntryAsAFormattedOneIs)
{
    std::vector<std::string> seen;
    log.SetCallback([&](const std::string& m) { seen.push_back(m); });
    log.Print("100% sure %d\n");
    {
        CQVLogger::Group group(log);
        log.Print("in a group\n");
        log.Printf("%s", "formatted\n");
        EXPECT_EQ(seen.size(), 1u);
    }
    log.SetEnabled(false);
    log.Print("not written\n");
    log.SetEnabled(true);
    log.Print("");
    const std::string prefix = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : )";
    const std::regex shape(prefix + R"(100% sure %d\n)" + prefix + R"(in a group\n)" + prefix +
                           R"(formatted\n)" + prefix);
    EXPECT_TRUE(std::regex_match(Current(), shape)) << Current();
    EXPECT_EQ(seen, (std::vector<std::string>{"100% sure %d\n", "in a group\n", "formatted\n", ""}));
}

TEST_F(QVLoggerTest, GroupWritesItsEntriesWhenItsOutermostGroupCloses)
{
    std::vector<std::string> seen;
    log.SetCallback([&](const std::string& m) { seen.push_back(m); });
    CQVLogger other;
    other.SetFolder((tree / "log").string());
    other.SetName("Other");
    log.PrintfRaw("before\n");
    {
        CQVLogger::Group group(log);
        log.Printf("first %d\n", 1);
        fs::remove(log.GetPath());
        {
            CQVLogger::Group inner(log);
            CQVLogger::Group ofOther(other);
            log.PrintfRaw("second\n");
            other.PrintfRaw("held by its own group\n");
        }
        EXPECT_EQ(TempTree::ReadAll(tree / "log/Other.txt"), "held by its own group\n");
        std::thread([&] { log.PrintfRaw("from another thread\n"); }).join();
        EXPECT_EQ(Current(), "from another thread\n");
        log.Printf("third\n");
        EXPECT_EQ(seen, (std::vector<std::string>{"before\n", "from another thread\n"}));
    }
    const std::regex shape(R"(from another thread\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : first 1\n)"
                           R"(second\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : third\n)");
    EXPECT_TRUE(std::regex_match(Current(), shape)) << Current();
    EXPECT_EQ(seen, (std::vector<std::string>{"before\n", "from another thread\n", "first 1\n", "second\n",
                                              "third\n"}));
}

// A discarded group's entries are neither written nor heard; entries made after the discard
// go out as usual when the group closes.
TEST_F(QVLoggerTest, DiscardedGroupEntriesAreNeverWritten)
{
    std::vector<std::string> seen;
    log.SetCallback([&](const std::string& m) { seen.push_back(m); });
    log.PrintfRaw("before\n");
    {
        CQVLogger::Group group(log);
        log.PrintfRaw("dropped\n");
        {
            CQVLogger::Group inner(log);
            log.PrintfRaw("dropped too\n");
            inner.Discard(); // holds nothing: the outer group keeps the entries
        }
        group.Discard();
        log.PrintfRaw("after\n");
    }
    EXPECT_EQ(Current(), "before\nafter\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"before\n", "after\n"}));
}

// Entries written in a group leave the same files as the same entries written one by one:
// the file is moved aside right after each entry that takes it past the limit.
TEST_F(QVLoggerTest, GroupRotatesAsSingleEntriesWould)
{
    const std::vector<std::vector<int>> cases = {{90, 36}, {30, 30, 30, 30, 30}, {120},
                                                 {120, 5}, {50, 60, 10, 200, 5}, {10, 20, 30}};
    for (const auto& sizes : cases) {
        std::string files[2][2]; // [one by one, grouped][current, old]
        for (int grouped = 0; grouped < 2; ++grouped) {
            const fs::path folder = tree / ("rotation" + std::to_string(grouped));
            fs::remove_all(folder);
            fs::create_directories(folder);
            log.SetFolder(folder.string());
            log.SetSizeLimit(100);
            std::optional<CQVLogger::Group> group;
            if (grouped)
                group.emplace(log);
            char letter = 'a';
            for (int size : sizes)
                log.PrintfRaw("%s\n", std::string(size_t(size - 1), letter++).c_str());
            group.reset();
            files[grouped][0] = Current();
            files[grouped][1] = Old();
        }
        EXPECT_EQ(files[1][0], files[0][0]) << "current file, sizes from " << sizes.front();
        EXPECT_EQ(files[1][1], files[0][1]) << "old file, sizes from " << sizes.front();
    }
    // The last case's files, written out: no rotation under the limit.
    EXPECT_EQ(Current(), "aaaaaaaaa\n" + std::string(19, 'b') + "\n" + std::string(29, 'c') + "\n");
    EXPECT_EQ(Old(), "");
}

TEST_F(QVLoggerTest, LongMessagesAreFormattedWhole)
{
    std::string big(100000, 'x');
    log.PrintfRaw("%s|%d\n", big.c_str(), 7);
    EXPECT_EQ(Current(), big + "|7\n");
}

TEST_F(QVLoggerTest, ConcurrentEntriesAndGroupsNeverInterleave)
{
    const int threads = 8, perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Odd threads write their entries in groups of ten.
            std::optional<CQVLogger::Group> group;
            for (int i = 0; i < perThread; ++i) {
                if (t % 2 && i % 10 == 0)
                    group.emplace(log);
                log.Printf("thread %d entry %d %s\n", t, i, std::string(50, 'a' + t).c_str());
                if (i % 10 == 9)
                    group.reset();
            }
        });
    for (auto& th : pool)
        th.join();
    std::istringstream in(Current());
    std::string line;
    int count = 0;
    std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : thread (\d) entry (\d+) ([a-h])\3{49})");
    std::vector<int> next(threads, 0); // each thread's entries in its own order
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1].str());
        EXPECT_EQ(m[3].str()[0], 'a' + t);
        EXPECT_EQ(std::stoi(m[2].str()), next[size_t(t)]++) << line;
        ++count;
    }
    EXPECT_EQ(count, threads * perThread);
}

TEST_F(QVLoggerTest, FileRemovedOrMovedAsideBetweenEntriesIsMadeAnew)
{
    log.PrintfRaw("one\n");
    fs::remove(log.GetPath());
    log.PrintfRaw("two\n");
    EXPECT_EQ(Current(), "two\n");
    // Another process sharing the log moves it aside: later entries go to a new file.
    fs::rename(log.GetPath(), tree / "log/moved.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    log.PrintfRaw("three\n");
    EXPECT_EQ(Current(), "three\n");
    EXPECT_EQ(TempTree::ReadAll(tree / "log/moved.txt"), "two\n");
}

// Texts on both sides of the stack buffer's size come out whole, as printf makes them,
// embedded NULs included.
TEST(FormatText, AnyLengthIsWholeAndExact)
{
    for (const size_t length : {0, 1, 254, 255, 256, 257, 5000}) {
        const std::string body(length, 'q');
        const std::string made = FormatText("%s|%d|%c", body.c_str(), -42, 0);
        EXPECT_EQ(made, body + "|-42|" + std::string(1, '\0')) << length;
    }
    EXPECT_EQ(FormatText("%s", ""), "");
}

// Every member of the group appends to a log in the machine-wide tree, whoever made it.
TEST(QVLoggerShared, LogInTheMachineWideTreeIsGroupWritablePastTheUmask)
{
    TempTree tree;
    const mode_t old = ::umask(022);
    CQVLogger log;
    log.SetFolder((tree / "common/Quorvane/Log").string());
    fs::create_directories(tree / "common/Quorvane/Log");
    log.SetName("Shared");
    log.SetEnabled(true);
    log.Printf("line\n");
    ::umask(old);
    EXPECT_EQ(fs::status(log.GetPath()).permissions(), fs::perms(0660));
}
