// Query filters: each criterion in a table of cases, and the date ranges of every time code
// in several time zones against an independent python reference.
#include <gtest/gtest.h>

#include "tests/support/ZoneScope.h"
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "common/ZyRFile.h"
#include "common/tests/support/ToolRun.h"
#include "player/ZyRCacheEntry.h"
#include "player/ZyRFilter.h"
#include "tests/support/TempTree.h"

namespace {

// The parts of a catalogue entry that the cases vary; a case written as {} keeps the default path
// and has no attributes, no comment and no encryption.
struct Fields
{
    std::string path = "/calls/sub/rec.zyr";
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string comment;
    bool encrypted = false;
};

// Each of these builders sets one field and leaves the others at their defaults.
Fields PathF(const std::string& path)
{
    Fields f;
    f.path = path;
    return f;
}
Fields AttrF(const std::string& key, const std::string& value)
{
    Fields f;
    f.attrs = {{key, value}};
    return f;
}
Fields CommentF(const std::string& comment)
{
    Fields f;
    f.comment = comment;
    return f;
}
Fields EncryptedF()
{
    Fields f;
    f.encrypted = true;
    return f;
}

// Attribute keys are stored with the ZyRFile::kAttr prefix, the comment becomes a Comment child,
// and the same fixed pair of names is passed to SetSummary for every entry.
std::shared_ptr<ZyRCacheEntry> MakeEntry(const Fields& f)
{
    auto e = std::make_shared<ZyRCacheEntry>();
    e->SetPath(f.path);
    e->SetEncrypted(f.encrypted);
    ZyRCacheEntry::Tree header;
    for (const auto& [k, v] : f.attrs)
        header.put(std::string(ZyRFile::kAttr) + k, v);
    // An empty comment is not stored, so CommentF("") builds the same entry as {}.
    if (!f.comment.empty())
        header.put("Comment", f.comment);
    e->SetSummary(header, {"HDR1", "WAVE"}, {});
    return e;
}

} // namespace

TEST(FilterTest, Criteria_AcceptAndReject_AsTheTableSays)
{
    // Each query lambda edits a default config; where two fields are set, the comma operator sets
    // both in one statement.
    struct Case
    {
        const char* name;
        std::function<void(ZyRFilterConfig&)> query;
        Fields entry;
        bool match;
    } cases[] = {
        {"no folders: any path", [](auto&) {}, {}, true},
        {"folder plus one letter", [](auto& c) { c.folders = {"/calls"}; }, PathF("/calls/a"), false},
        {"folder plus two letters", [](auto& c) { c.folders = {"/calls"}; }, PathF("/calls/ab"), true},
        {"subfolder without subfolders", [](auto& c) { c.folders = {"/calls/"}; }, {}, false},
        {"subfolder with subfolders",
         [](auto& c) { c.folders = {"/calls"}, c.includeSubfolders = true; },
         {},
         true},
        {"a longer folder name is another folder",
         [](auto& c) { c.folders = {"/call"}, c.includeSubfolders = true; },
         {},
         false},
        {"second folder accepts",
         [](auto& c) {
             c.folders = {"/x", "/calls/sub"};
         },
         {},
         true},
        {"duration (10,-1) imposes nothing", [](auto& c) { c.durationMin = 10; }, AttrF("duration", "9"),
         true},
        {"duration 9 below (10,20)", [](auto& c) { c.durationMin = 10, c.durationMax = 20; },
         AttrF("duration", "9"), false},
        {"duration 21 above (10,20)", [](auto& c) { c.durationMin = 10, c.durationMax = 20; },
         AttrF("duration", "21"), false},
        {"duration 20 within (10,20)", [](auto& c) { c.durationMin = 10, c.durationMax = 20; },
         AttrF("duration", "20"), true},
        {"ring time 3 outside (5,8)", [](auto& c) { c.ringTimeMin = 5, c.ringTimeMax = 8; },
         AttrF("ring_time", "3"), false},
        {"caller 789 in 0123456789", [](auto& c) { c.callerId = "789"; }, AttrF("caller_id", "0123456789"),
         true},
        {"caller 789 in 89", [](auto& c) { c.callerId = "789"; }, AttrF("caller_id", "89"), true},
        {"caller 789 not 788", [](auto& c) { c.callerId = "789"; }, AttrF("caller_id", "788"), false},
        {"caller 789 not empty", [](auto& c) { c.callerId = "789"; }, {}, false},
        {"called party matches its end", [](auto& c) { c.calledParty = "0123456789"; },
         AttrF("called_party", "456789"), true},
        {"important 0 without the attribute", [](auto& c) { c.important = 0; }, {}, true},
        {"important 1 without the attribute", [](auto& c) { c.important = 1; }, {}, false},
        {"important 1 with true", [](auto& c) { c.important = 1; }, AttrF("important", "true"), true},
        {"important 1 with 1", [](auto& c) { c.important = 1; }, AttrF("important", "1"), true},
        {"silenced 0 with 1", [](auto& c) { c.silenced = 0; }, AttrF("silenced", "1"), false},
        {"encrypted 1 of a plain one", [](auto& c) { c.encrypted = 1; }, {}, false},
        {"encrypted 1 of an encrypted one", [](auto& c) { c.encrypted = 1; }, EncryptedF(), true},
        {"comment box 1 with a comment", [](auto& c) { c.withNotes = 1; }, CommentF("call back"), true},
        {"comment box 1 without", [](auto& c) { c.withNotes = 1; }, {}, false},
        {"comment box 0 without", [](auto& c) { c.withNotes = 0; }, {}, true},
        {"comment box 5 counts as 1", [](auto& c) { c.withNotes = 5; }, {}, false},
        {"extension is the terminal ID", [](auto& c) { c.extension = "alice"; },
         AttrF("terminal_id", "alice"), true},
        {"extension matches exactly", [](auto& c) { c.extension = "ali"; }, AttrF("terminal_id", "alice"),
         false},
        {"file name wildcard", [](auto& c) { c.fileName = "r*.ZYR"; }, {}, true},
        {"file name wildcard misses", [](auto& c) { c.fileName = "call-*"; }, {}, false},
        {"file name does not match the folder", [](auto& c) { c.fileName = "*sub*"; }, {}, false},
        {"after day includes its midnight", [](auto& c) { c.timeCode = 11, c.startTime = 1700000000; },
         AttrF("time", "1700000000"), true},
    };
    // All the cases run in UTC so that the time-code case gives the same answer on every machine.
    ZoneScope zone("UTC");
    for (const auto& c : cases) {
        // A fresh config and filter for each case keep one case's settings from reaching the next.
        ZyRFilterConfig config;
        c.query(config);
        ZyRFilter filter;
        // The same value is given as "now" to every case.
        filter.SetConfig(config, 1700000000);
        EXPECT_EQ(filter.Match(*MakeEntry(c.entry)), c.match) << c.name;
    }
}

// Bounds are inclusive, as in (100,200) accepting 100 and 200 but rejecting 99 and 201; a bound of
// zero or less drops that side, so (-1,0) accepts everything and (100,-1) accepts 5000.
TEST(FilterTest, TimeBounds_AreInclusive_AndNonPositiveMeansNone)
{
    struct Case
    {
        int64_t from, to, time;
        bool match;
    } cases[] = {
        {-1, 0, 0, true},      {-1, 0, 123, true},     {100, 200, 100, true}, {100, 200, 200, true},
        {100, 200, 99, false}, {100, 200, 201, false}, {100, -1, 5000, true}, {-1, 200, 0, true},
    };
    for (const auto& c : cases) {
        ZyRFilter filter;
        // SetTimeRange is used here without SetConfig.
        filter.SetTimeRange(c.from, c.to);
        EXPECT_EQ(filter.Match(*MakeEntry(AttrF("time", std::to_string(c.time)))), c.match)
            << c.from << " " << c.to << " " << c.time;
    }
}

TEST(FilterTest, WeeksStartOnMonday_YesterdayEndsAtMidnight_AndCodeNineFails)
{
    ZoneScope zone("Europe/Berlin");
    // Sunday 2026-03-15 18:00 CET and Monday 2026-03-16 09:00 CET.
    const int64_t sunday = 1773594000, monday = 1773648000, mondayMidnight = 1773615600;
    // A Sunday still belongs to the week that began on the Monday before, seven days earlier;
    // monday lies 32400 s (9 h) after mondayMidnight.
    EXPECT_EQ(StartOfWeek(sunday), mondayMidnight - 7 * 86400);
    EXPECT_EQ(StartOfWeek(monday), mondayMidnight);
    ZyRFilterConfig config;
    // With code 3 the range ends exactly at this Monday's midnight: that second matches and the
    // next one does not.
    config.timeCode = 3;
    ZyRFilter filter;
    filter.SetConfig(config, monday);
    EXPECT_EQ(filter.To(), mondayMidnight);
    EXPECT_TRUE(filter.Match(*MakeEntry(AttrF("time", std::to_string(mondayMidnight)))));
    EXPECT_FALSE(filter.Match(*MakeEntry(AttrF("time", std::to_string(mondayMidnight + 1)))));
    config.timeCode = 9;
    filter.SetFolder("/calls", true);
    EXPECT_THROW(filter.SetConfig(config, monday), std::invalid_argument);
    EXPECT_EQ(filter.FirstFolder(), ""); // left as a new filter
    config.timeCode = 10;                // dates left unset
    // Code 10 fails differently from code 9: it throws out_of_range when its start and end times
    // are left at their defaults.
    EXPECT_THROW(filter.SetConfig(config, monday), std::out_of_range);
}

TEST(FilterTest, DateRanges_EqualThePythonReference_InSeveralTimeZones)
{
    if (!tooltest::HaveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // The list includes zones whose offsets are not whole hours, which tests the rounding to local
    // midnight.
    const char* zones[] = {"UTC",          "Europe/Berlin",   "America/New_York", "Australia/Sydney",
                           "Asia/Kolkata", "Pacific/Chatham", "America/St_Johns"};
    // Around daylight-saving changes, a Sunday, a Monday, New Year and a month end.
    const int64_t nows[] = {1700000000, 1711846800, 1711850400, 1730595600, 1743292800, 1759622400,
                            1767225599, 1767225600, 1772323200, 1773594000, 1773648000, 1790000000};
    TempTree tree;
    std::ostringstream json;
    // Each case goes into a JSON array as {tz, now, start, end}, with start 40 days before now and
    // end 3 days after it; the comma is written before every entry except the first.
    json << "[";
    std::vector<std::pair<std::string, int64_t>> cases;
    for (const char* z : zones)
        for (int64_t now : nows) {
            json << (cases.empty() ? "" : ",") << "{\"tz\":\"" << z << "\",\"now\":" << now
                 << ",\"start\":" << now - 40 * 86400 << ",\"end\":" << now + 3 * 86400 << "}";
            // A case's index in this vector equals its position in the JSON array, and the
            // reference prints that index back.
            cases.push_back({z, now});
        }
    json << "]";
    const std::string file = (tree / "cases.json").string();
    TempTree::WriteAll(file, json.str());
    std::string out;
    // The script's path is built by joining string literals, so ZYR_SOURCE_DIR has to be a
    // string-literal macro; each output line holds index, code, from and to.
    ASSERT_EQ(tooltest::RunTool("python3 " ZYR_SOURCE_DIR "/player/tests/tools/date_ranges.py " + file, &out),
              0);
    std::istringstream lines(out);
    size_t index;
    int code;
    int64_t from, to;
    int compared = 0;
    // Reading stops at the first line that does not parse as four numbers, and the count check
    // below catches that.
    while (lines >> index >> code >> from >> to) {
        // Guards the cases[index] lookup against an index the reference got wrong.
        ASSERT_LT(index, cases.size());
        const auto& [zone, now] = cases[index];
        // The filter works out its range in the zone of the case that line belongs to, with the
        // same start and end that were sent to the reference.
        ZoneScope scope(zone);
        ZyRFilterConfig config;
        config.timeCode = code;
        config.startTime = now - 40 * 86400;
        config.endTime = now + 3 * 86400;
        ZyRFilter filter;
        filter.SetConfig(config, now);
        EXPECT_EQ(filter.From(), from) << zone << " " << now << " code " << code;
        EXPECT_EQ(filter.To(), to) << zone << " " << now << " code " << code;
        ++compared;
    }
    // Twelve lines are expected for each case: 7 zones × 12 instants = 84 cases, so 1008
    // comparisons; a missing or extra line fails the test.
    EXPECT_EQ(compared, static_cast<int>(cases.size() * 12));
}
