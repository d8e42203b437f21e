// Ordering the recordings list by each column, both ways, and the sorted insertion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ZyRFile.h"
#include "player/RecordingSort.h"

namespace {

using Entry = std::shared_ptr<ZyRCacheEntry>;

struct Spec
{
    Spec(std::string n, std::map<std::string, std::string> a = {}, std::string c = {}, int b = 0,
         bool e = false)
        : name(std::move(n)), attrs(std::move(a)), comment(std::move(c)), bookmarks(b), encrypted(e)
    {
    }
    std::string name; // file name; also the entry's identity in the expectations
    std::map<std::string, std::string> attrs;
    std::string comment;
    int bookmarks = 0;
    bool encrypted = false;
};

Entry Make(const Spec& s)
{
    auto e = std::make_shared<ZyRCacheEntry>();
    ZyRCacheEntry::Tree header;
    for (const auto& [k, v] : s.attrs)
        header.put(std::string(ZyRFile::kAttr) + k, v);
    if (!s.comment.empty())
        header.put("Comment", s.comment);
    for (int i = 0; i < s.bookmarks; ++i) {
        auto& mark = header.add_child("Bookmarks.Bookmark", ZyRCacheEntry::Tree());
        mark.put("<xmlattr>.name", "");
        mark.put("<xmlattr>.start", 10 * i);
        mark.put("<xmlattr>.end", 10 * i + 5);
    }
    e->SetSummary(header, {}, {});
    e->SetPath("/calls/sub/" + s.name);
    e->SetEncrypted(s.encrypted);
    return e;
}

std::vector<std::string> Names(const recsort::EntryList& list)
{
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(recsort::FileNameOf(e->GetPath()));
    return out;
}

struct ColumnCase
{
    int column;
    std::vector<Spec> specs;            // given in a scrambled order
    std::vector<std::string> ascending; // the one ascending order (keys all differ)
};

std::vector<ColumnCase> Cases()
{
    return {
        {0, {{"b.zyr", {}, "", 0, true}, {"a.zyr", {}, "", 0, false}}, {"a.zyr", "b.zyr"}},
        {1, {{"m.zyr", {{"important", "1"}}}, {"n.zyr", {{"important", "nonsense"}}}}, {"n.zyr", "m.zyr"}},
        // Letters fold to small ones, other bytes compare unsigned: "" < "_x" (0x5f) < "alice"
        // < "Zed" (as "zed") < "\xc3\xa9t\xc3\xa9" (bytes above ASCII).
        {2,
         {{"1", {{"terminal_id", "Zed"}}},
          {"2", {{"terminal_id", "\xc3\xa9t\xc3\xa9"}}},
          {"3", {{"terminal_id", "alice"}}},
          {"4", {{"terminal_id", "_x"}}},
          {"5", {}}},
         {"5", "4", "3", "1", "2"}},
        {3,
         {{"1", {{"caller_id", "5551234"}}}, {"2", {{"caller_id", "555"}}}, {"3", {{"caller_id", "Anna"}}}},
         {"2", "1", "3"}},
        // The shown time is the header's; the file times play no part.
        {4,
         {{"1", {{"time", "1700000300"}}}, {"2", {{"time", "1600000000"}}}, {"3", {{"time", "1700000000"}}}},
         {"2", "3", "1"}},
        // Missing or unreadable durations are 0 and come first.
        {5,
         {{"1", {{"duration", "12"}}}, {"2", {}}, {"3", {{"duration", "-4"}}}, {"4", {{"duration", "300"}}}},
         {"3", "2", "1", "4"}},
        {6,
         {{"beta.zyr"}, {"Alpha.zyr"}, {"\xc3\xa4x.zyr"}, {"_u.zyr"}},
         {"_u.zyr", "Alpha.zyr", "beta.zyr", "\xc3\xa4x.zyr"}},
        // Only whether there is a bookmark counts, not how many.
        {7, {{"two", {}, "", 2}, {"none"}}, {"none", "two"}},
        {8, {{"1", {}, "zebra"}, {"2", {}, ""}, {"3", {}, "Apple"}}, {"2", "3", "1"}},
    };
}

} // namespace

TEST(RecordingSortTest, EachColumn_SortsBothWays_ByItsKey)
{
    for (const auto& c : Cases()) {
        SCOPED_TRACE("column " + std::to_string(c.column));
        recsort::EntryList list;
        for (const auto& s : c.specs)
            list.push_back(Make(s));
        sortRecordings(c.column, list, true);
        EXPECT_EQ(Names(list), c.ascending);
        sortRecordings(c.column, list, false);
        auto descending = c.ascending;
        std::reverse(descending.begin(), descending.end());
        EXPECT_EQ(Names(list), descending);
    }
}

TEST(RecordingSortTest, InsertSorted_GoesBehindEqualKeys_InEachColumnAndDirection)
{
    for (const auto& c : Cases()) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE("column " + std::to_string(c.column) + (ascending ? " up" : " down"));
            recsort::EntryList list;
            for (const auto& s : c.specs)
                list.push_back(Make(s));
            sortRecordings(c.column, list, ascending);
            // A twin of every entry goes right behind its original.
            for (const auto& s : c.specs) {
                Spec twin = s;
                const int at = insertSorted(c.column, ascending, Make(twin), list);
                ASSERT_GT(at, 0);
                // Twins share the name; the inserted one is the last of its key's run.
                EXPECT_EQ(recsort::FileNameOf(list[at]->GetPath()),
                          recsort::FileNameOf(list[at - 1]->GetPath()));
                if (size_t(at) + 1 < list.size()) {
                    EXPECT_NE(Names(list)[at + 1], Names(list)[at]);
                }
            }
            EXPECT_EQ(list.size(), 2 * c.specs.size());
        }
    }
}

TEST(RecordingSortTest, TextOrder_FoldsAsciiLettersOnly)
{
    EXPECT_EQ(recsort::CompareTextA("CALLER", "caller"), 0);
    EXPECT_GT(recsort::CompareTextA("Z", "a"), 0);
    EXPECT_LT(recsort::CompareTextA("ab", "abc"), 0);
    EXPECT_LT(recsort::CompareTextA("z", "\xc3\x84"), 0);        // bytes above ASCII unsigned
    EXPECT_NE(recsort::CompareTextA("\xc3\xa4", "\xc3\x84"), 0); // no folding beyond ASCII
    EXPECT_EQ(recsort::CompareTextB(u"File.ZYR", u"file.zyr"), 0);
    // UTF-16 code units: a character beyond the basic plane (surrogates, 0xD8xx) sorts
    // before U+FF21, unlike in code-point order.
    EXPECT_LT(recsort::CompareTextB(u"\U0001F600", u"\uFF21"), 0);
}

TEST(RecordingSortTest, FileName_IsTheLastComponent_TrailingSeparatorsIgnored)
{
    const std::vector<std::pair<std::string, std::string>> cases = {{"/a/b/c.zyr", "c.zyr"},   {"/a/b/", "b"},
                                                                    {"c.zyr", "c.zyr"},        {"", ""},
                                                                    {"C:\\x\\y.zyr", "y.zyr"}, {"/", ""}};
    for (const auto& [path, name] : cases)
        EXPECT_EQ(recsort::FileNameOf(path), name) << path;
}

TEST(RecordingSortTest, ShortListsAndColumnsOutOfRange_AreLeftAlone)
{
    recsort::EntryList empty;
    sortRecordings(4, empty, true);
    EXPECT_TRUE(empty.empty());
    recsort::EntryList list{Make({"b"}), Make({"a"})};
    sortRecordings(9, list, true);
    sortRecordings(-1, list, true);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(insertSorted(9, true, Make({"c"}), list), -1);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(insertSorted(6, true, Make({"c"}), empty), 0);
    EXPECT_EQ(empty.size(), 1u);
}

TEST(RecordingSortTest, KeysAreTakenOnce_SoAnEntryChangingDuringTheSortCannotBreakIt)
{
    // An entry whose key changes while the list is sorted (the catalogue thread reloading
    // it) must not be read again mid-sort: the result is ordered by the keys as taken.
    recsort::EntryList list;
    for (int i = 0; i < 200; ++i)
        list.push_back(Make({std::to_string(i), {{"duration", std::to_string(i % 7)}}}));
    const auto moving = list[17];
    std::atomic<bool> done{false};
    std::thread changer([&, moving] {
        ZyRCacheEntry::Tree t;
        for (int n = 0; !done; ++n) {
            t.put(std::string(ZyRFile::kAttr) + "duration", n % 1000);
            moving->SetSummary(t, {}, {});
        }
    });
    for (int round = 0; round < 50; ++round)
        sortRecordings(5, list, round % 2);
    done = true;
    changer.join();
    EXPECT_EQ(list.size(), 200u);
}
