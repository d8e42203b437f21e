#include "common/QVLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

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
    EXPECT_FALSE(called);
}

TEST_F(QVLoggerTest, LongMessagesAreFormattedWhole)
{
    std::string big(100000, 'x');
    log.PrintfRaw("%s|%d\n", big.c_str(), 7);
    EXPECT_EQ(Current(), big + "|7\n");
}

TEST_F(QVLoggerTest, ConcurrentEntriesNeverInterleave)
{
    const int threads = 8, perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                log.Printf("thread %d entry %d %s\n", t, i, std::string(50, 'a' + t).c_str());
        });
    for (auto& th : pool)
        th.join();
    std::istringstream in(Current());
    std::string line;
    int count = 0;
    std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : thread (\d) entry \d+ ([a-h])\2{49})");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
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
