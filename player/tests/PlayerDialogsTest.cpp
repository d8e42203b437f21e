// The behaviour of the player's small dialogs without their windows: query, search,
// annotate, passphrase, folder picker, and the progress window's updates.
#include <gtest/gtest.h>

#include <filesystem>

#include "player/AboutDlg.h"
#include "player/AnnotateDlg.h"
#include "player/DecryptionDlg.h"
#include "player/FolderPicker.h"
#include "player/ProgressUpdate.h"
#include "player/QueryDlg.h"
#include "player/SearchDlg.h"
#include "player/tests/PageFakes.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kNow = 1700000000;

// Builds a query dialog whose query has a non-default value in each field the opening test reads,
// then opens it at kNow. The default time code 7 matches the "Last Month" entry of the date list.
QueryDlg OpenedQuery(int32_t timeCode = 7)
{
    QueryDlg dlg;
    dlg.query.timeCode = timeCode;
    dlg.query.startTime = 1600000000;
    dlg.query.folders = {"/calls/2024"};
    dlg.query.includeSubfolders = true;
    dlg.query.callerId = "555";
    dlg.query.important = 1;
    dlg.query.encrypted = 0;
    // 7 is outside -1, 0 and 1, so the opening test can see how an out-of-range value is shown in
    // a tri-state box.
    dlg.query.withNotes = 7;
    dlg.password = "pw";
    dlg.OnInitDialog(kNow);
    return dlg;
}

} // namespace

// Whatever time code the query carried, opening selects "Today", hides the four date controls and
// sets both pickers to kNow, while every other field is shown as the query held it.
TEST(QueryDialog, Opening_ShowsTodayWithoutDates_WhateverTheQuerySaid)
{
    // 0, 7 and 10 are the blank entry, a named period and the range code from the list pinned in
    // the next test.
    for (int32_t code : {0, 7, 10}) {
        SCOPED_TRACE(code);
        QueryDlg dlg = OpenedQuery(code);
        const DialogControls& v = dlg.Controls();
        // DateIndex is a position in DateChoices, not a time code, so the text is looked up
        // through the list.
        EXPECT_EQ(QueryDlg::DateChoices()[dlg.DateIndex()].text, std::string("Today"));
        EXPECT_FALSE(dlg.DateControlsShown());
        for (int id : {QueryDlg::kAfterLabel, QueryDlg::kAfter, QueryDlg::kBeforeLabel, QueryDlg::kBefore})
            EXPECT_FALSE(v.Visible(id)) << id;
        EXPECT_EQ(dlg.Time(QueryDlg::kAfter), kNow);
        EXPECT_EQ(dlg.Time(QueryDlg::kBefore), kNow);
        EXPECT_EQ(v.Text(QueryDlg::kLocation), "/calls/2024");
        EXPECT_TRUE(v.Checked(QueryDlg::kSubfolders));
        EXPECT_EQ(v.Text(QueryDlg::kCallerId), "555");
        EXPECT_EQ(v.TriState(QueryDlg::kImportant), 1);
        EXPECT_EQ(v.TriState(QueryDlg::kEncrypted), 0);
        EXPECT_EQ(v.TriState(QueryDlg::kComment), 1) << "any value but -1 and 0 is checked";
        EXPECT_EQ(v.Text(QueryDlg::kPassword), "pw");
        EXPECT_FALSE(v.Enabled(QueryDlg::kRemove));
    }
}

// The list is pinned by index and code because OK stores the code of the chosen index. Codes 3, 8
// and 9 are absent, so index and code differ from the fourth entry on: index 7 carries code 10.
TEST(QueryDialog, DateList_ShowsPickersOnlyForARange_AndFocusResetsIt)
{
    QueryDlg dlg = OpenedQuery();
    const auto& choices = QueryDlg::DateChoices();
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {" ", 0},         {"In the last hour", 1}, {"Today", 2},      {"This Week", 4},
        {"Last Week", 5}, {"This Month", 6},       {"Last Month", 7}, {"Date range", 10}};
    // Stepping through every entry shows that only the entry with code 10, at index 7, shows the
    // pickers.
    for (size_t i = 0; i < choices.size(); ++i) {
        EXPECT_EQ(choices[i].text, expected[i].first);
        EXPECT_EQ(choices[i].code, expected[i].second);
        dlg.OnDateLimitChanged(static_cast<int>(i));
        EXPECT_EQ(dlg.DateControlsShown(), choices[i].code == 10) << i;
    }
    // Focusing the list resets it to the blank entry at index 0 and hides the pickers, even though
    // the range entry was chosen last in the loop.
    dlg.OnDateLimitFocus();
    EXPECT_EQ(dlg.DateIndex(), 0);
    EXPECT_FALSE(dlg.DateControlsShown());
}

TEST(QueryDialog, Ok_ChecksDatesThenLocation_AndTakesEveryControl)
{
    struct Case
    {
        const char* name;
        int dateIndex;
        int64_t after, before;
        bool location;
        QueryDlg::OkResult result;
    };
    // Equal dates pass and 201 after 200 fails, so a range is refused only when after is later
    // than before. The same reversed pair is accepted with index 2 ("Today"), so dates are
    // compared only for a range.
    const Case cases[] = {
        {"range in order", 7, 100, 200, true, QueryDlg::OkResult::kAccepted},
        {"equal dates pass", 7, 150, 150, true, QueryDlg::OkResult::kAccepted},
        {"range reversed", 7, 201, 200, true, QueryDlg::OkResult::kDatesOutOfOrder},
        {"reversed dates without a range", 2, 201, 200, true, QueryDlg::OkResult::kAccepted},
        {"no location", 2, 100, 200, false, QueryDlg::OkResult::kNoLocation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryDlg dlg = OpenedQuery();
        DialogControls& e = dlg.Controls();
        // The date list is driven by its index written as text, so "7" selects the range entry.
        e.SetText(QueryDlg::kDateLimit, std::to_string(c.dateIndex));
        e.SetText(QueryDlg::kAfter, std::to_string(c.after));
        e.SetText(QueryDlg::kBefore, std::to_string(c.before));
        if (!c.location)
            e.SetRows(QueryDlg::kLocationList, {});
        e.SetText(QueryDlg::kFileName, "call*");
        e.SetText(QueryDlg::kExtension, "alice");
        e.SetTriState(QueryDlg::kEncrypted, -1);
        // Spaces and tabs on both sides are trimmed from the password on OK, leaving "secret".
        e.SetText(QueryDlg::kPassword, " \tsecret \t");
        e.Check(QueryDlg::kMakeHome, true);
        e.Check(QueryDlg::kSubfolders, false);
        EXPECT_EQ(dlg.OnOK(), c.result);
        // Rejected cases stop here; the fields below are checked only when OK accepted.
        if (c.result != QueryDlg::OkResult::kAccepted)
            continue;
        // timeCode takes the code of the chosen entry, not its index: index 7 gives 10, index 2
        // gives 2.
        EXPECT_EQ(dlg.query.timeCode, QueryDlg::DateChoices()[c.dateIndex].code);
        EXPECT_EQ(dlg.query.startTime, c.after);
        EXPECT_EQ(dlg.query.endTime, c.before);
        EXPECT_EQ(dlg.query.fileName, "call*");
        EXPECT_EQ(dlg.query.extension, "alice");
        EXPECT_EQ(dlg.query.folders, std::vector<std::string>{"/calls/2024"});
        EXPECT_FALSE(dlg.query.includeSubfolders);
        // Important was not touched after opening, so it keeps 1 from OpenedQuery, while encrypted
        // takes the -1 set above.
        EXPECT_EQ(dlg.query.important, 1);
        EXPECT_EQ(dlg.query.encrypted, -1);
        EXPECT_EQ(dlg.password, "secret");
        // makeHome is numeric: the checked box becomes 1.
        EXPECT_EQ(dlg.makeHome, 1);
    }
}

// Each browse that returns a folder replaces the location list rather than adding to it. A browse
// that returns nothing leaves the list and the location text as they were.
TEST(QueryDialog, Browse_KeepsOnlyTheLastFolder_AndCancelChangesNothing)
{
    QueryDlg dlg = OpenedQuery();
    dlg.OnBrowse([] { return std::optional<std::string>("/first/"); });
    dlg.OnBrowse([] { return std::optional<std::string>("/second"); });
    dlg.OnBrowse([] { return std::optional<std::string>(); });
    EXPECT_EQ(dlg.Locations(), std::vector<std::string>{"/second"});
    EXPECT_EQ(dlg.Controls().Text(QueryDlg::kLocation), "/second");
    // OK takes the folder list as browsing left it, not the folder the query was opened with.
    ASSERT_EQ(dlg.OnOK(), QueryDlg::OkResult::kAccepted);
    EXPECT_EQ(dlg.query.folders, std::vector<std::string>{"/second"});
}

TEST(SearchDialog, OpensOnAll_AndOkTakesTextAndField)
{
    // Only entry 2's stringId is pinned; entries 0 and 3 are pinned by text.
    const auto fields = CSearchDlg::Fields();
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].text, "User ID");
    EXPECT_EQ(fields[3].text, "All");
    EXPECT_EQ(fields[2].stringId, 2022);
    CSearchDlg dlg;
    dlg.OnInitDialog();
    // Opening selects "All", the last entry, while field stays 0, so the selection and field
    // differ until OK.
    EXPECT_EQ(dlg.Selected(), 3);
    EXPECT_EQ(dlg.field, 0);
    dlg.OnOK("alice", 1);
    EXPECT_EQ(dlg.searchText, "alice");
    EXPECT_EQ(dlg.field, 1);
}

// loadPredefinedComments reads Comments.txt from the given folder. With no file, or a file of
// blank lines only, it falls back to the built-in list.
TEST(AnnotateDialog, PredefinedComments_FromTheFileOrBuiltIn)
{
    TempTree tree;
    const fs::path folder = tree / "config";
    fs::create_directories(folder);
    struct Case
    {
        const char* name;
        std::optional<std::string> file;
        std::vector<std::string> expected;
    };
    const std::vector<std::string>& builtIn = CAnnotateDlg::BuiltInComments();
    // Lines end in \n or \r\n, blank ones are skipped and order is kept. A last line without a
    // newline still counts, and the three bytes before the first line's text are not kept in it.
    const Case cases[] = {
        {"no file", std::nullopt, builtIn},
        {"only empty lines", "\n\r\n\n", builtIn},
        {"one line", "Call back tomorrow\n", {"Call back tomorrow"}},
        {"lines in file order, blanks skipped, UTF-8 kept",
         "\xEF\xBB\xBFZ\xC3\xBCrich\r\n\nAngebot\nno newline at end",
         {"Z\xC3\xBCrich", "Angebot", "no newline at end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the file, so the no-file case cannot read text written by
        // another case.
        fs::remove(folder / "Comments.txt");
        if (c.file)
            TempTree::WriteAll(folder / "Comments.txt", *c.file);
        EXPECT_EQ(CAnnotateDlg::loadPredefinedComments(folder.string()), c.expected);
    }
    // Index 3 is pinned because the annotate test below picks that entry by number.
    ASSERT_EQ(builtIn.size(), 16u);
    EXPECT_EQ(builtIn.front(), "Product Interest");
    EXPECT_EQ(builtIn[3], "** Sale **");
    EXPECT_EQ(builtIn.back(), "Great Sales Technique");
}

TEST(AnnotateDialog, TypingStopsAt1024Characters_ButALongerCommentIsShownWhole)
{
    CAnnotateDlg dlg;
    // A stored comment of 1500 characters is already past the 1024 limit on typing.
    dlg.comment = std::string(1500, 'x');
    dlg.OnInitDialog("/nonexistent");
    EXPECT_EQ(dlg.EditText().size(), 1500u);
    // Growing past the current 1500 is refused, while 1499 is accepted though still over 1024.
    EXPECT_FALSE(dlg.OnEditChanged(std::string(1501, 'x')));
    EXPECT_TRUE(dlg.OnEditChanged(std::string(1499, 'x'))) << "shortening is always allowed";

    CAnnotateDlg fresh;
    fresh.OnInitDialog("/nonexistent");
    EXPECT_TRUE(fresh.OnEditChanged(std::string(1024, 'y')));
    EXPECT_FALSE(fresh.OnEditChanged(std::string(1025, 'y')));
    // 1024 two-byte characters make 2048 bytes yet are accepted.
    std::string umlauts;
    for (int i = 0; i < 1024; ++i)
        umlauts += "\xC3\xBC";
    EXPECT_TRUE(fresh.OnEditChanged(umlauts)) << "characters, not bytes";
    // /nonexistent has no Comments.txt, so entry 3 comes from the built-in list. The out-of-range
    // index 99 then leaves the edit box as it was.
    fresh.OnPredefinedChosen(3);
    EXPECT_EQ(fresh.EditText(), "** Sale **");
    fresh.OnPredefinedChosen(99);
    EXPECT_EQ(fresh.EditText(), "** Sale **");
    EXPECT_EQ(fresh.comment, "") << "only OK takes the text";
    fresh.OnOK();
    EXPECT_EQ(fresh.comment, "** Sale **");
}

// OnOK trims spaces and tabs at both ends and keeps inner spaces; an all-blank entry becomes
// empty.
TEST(DecryptionDialog, PassphraseComesBackTrimmed)
{
    const std::pair<std::string, std::string> cases[] = {
        {"  word\t", "word"}, {"two words ", "two words"}, {"", ""}, {" \t ", ""}, {"exact", "exact"}};
    for (const auto& [typed, expected] : cases) {
        CDecryptionDlg dlg;
        dlg.OnOK(typed);
        EXPECT_EQ(dlg.GetPassphrase(), expected) << "[" << typed << "]";
        // A second read gives the same text, so reading the passphrase does not clear it.
        EXPECT_EQ(dlg.GetPassphrase(), expected);
    }
}

// Folders are read only when expanded; a node not yet read carries a placeholder child. Files,
// .hidden and archive.zip.d are not listed as children.
TEST(FolderPickerTest, ReadsFoldersLazily_AndOkNeedsAnExistingFolder)
{
    TempTree tree;
    const fs::path root = tree / "place";
    for (const char* d : {"calls/2024", "calls/2023", "archive.zip.d", "only-zips", ".hidden", "empty"})
        fs::create_directories(root / d);
    TempTree::WriteAll(root / "only-zips/a.zip", "x");
    TempTree::WriteAll(root / "file.zyr", "x");

    FolderPicker picker;
    // Each pair is a display name and a path. The first place is read at once, the second only
    // when expanded.
    picker.OnInitDialog({{"Place", root.string()}, {"Root", "/"}});
    EXPECT_FALSE(picker.OkEnabled());
    const auto& top = picker.Tree().Top();
    ASSERT_EQ(top.size(), 2u);
    std::vector<std::string> names;
    for (const auto& child : top[0]->children)
        names.push_back(child->displayName);
    // Children come in name order, not the order the folders were made.
    EXPECT_EQ(names, (std::vector<std::string>{"calls", "empty", "only-zips"}));
    EXPECT_TRUE(top[1]->HasPlaceholder()) << "the second place is not read yet";

    // only-zips holds only a.zip, so expanding it removes the placeholder and leaves no children.
    // Expand returns true only on the first read.
    DirTree::Node& zips = *top[0]->children[2];
    EXPECT_TRUE(zips.HasPlaceholder());
    EXPECT_TRUE(picker.Tree().Expand(zips));
    EXPECT_TRUE(zips.children.empty()) << "a folder of archives has no subfolders to show";
    EXPECT_FALSE(picker.Tree().Expand(zips)) << "read once";

    DirTree::Node& calls = *top[0]->children[0];
    picker.Tree().Expand(calls);
    ASSERT_EQ(calls.children.size(), 2u);
    // Index 1 of calls is 2024 by name order, and PathOf joins the node names onto the place's
    // path.
    EXPECT_EQ(DirTree::PathOf(*calls.children[1]), (root / "calls/2024").string());
    picker.OnSelectionChanged(calls.children[1].get());
    EXPECT_TRUE(picker.OkEnabled());

    // 2024 was never expanded, so its only child is the placeholder, and selecting it disables OK.
    picker.OnSelectionChanged(calls.children[1]->children[0].get());
    EXPECT_FALSE(picker.OkEnabled()) << "a placeholder is no folder";
    // The empty folder is removed after it was listed. Its node stays in the tree, yet OK is
    // refused, so OK is judged against the disk.
    fs::remove_all(root / "empty");
    picker.OnSelectionChanged(top[0]->children[1].get());
    EXPECT_FALSE(picker.OkEnabled()) << "a folder that went away";
    EXPECT_FALSE(picker.OnOK());
    // The selected path is set only by an OnOK that returns true.
    EXPECT_EQ(picker.GetSelectedPath(), "") << "nothing before OK";

    picker.OnSelectionChanged(top[1].get());
    EXPECT_TRUE(picker.OkEnabled());
    EXPECT_TRUE(picker.OnOK());
    EXPECT_EQ(picker.GetSelectedPath(), "/") << "the root, ending in its separator";
}

// The fake view logs each call as text, so the exact sequence and its order can be compared.
TEST(ProgressWindow, UpdatesFollowTheBlock_OrGoIndeterminate_AtMostEvery50ms)
{
    pagetest::FakeProgressView view;
    int64_t now = 1000;
    // The clock is a lambda over now, so the test steps time by hand.
    ProgressWindowUpdate update(view, [&now] { return now; });
    update.UpdateProgressWindow(nullptr, "Searching");
    // Without a status block the bar becomes a marquee over 0..100 at position 0.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"caption Searching", "range 0..100", "pos 0",
                                                    "marquee on", "show", "pump"}));
    view.calls.clear();
    now += 30;
    // 30 ms after the first update is within the 50 ms interval, so the view gets no call.
    update.UpdateProgressWindow(nullptr, "Searching");
    EXPECT_TRUE(view.calls.empty()) << "30 ms later nothing happens";
    now += 21;
    // 51 ms after the first update the interval has passed. The bar is already a marquee, so only
    // the caption is set and messages are pumped.
    update.UpdateProgressWindow(nullptr, "Searching");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"caption Searching", "pump"})) << "already indeterminate";

    // A block with count 7 of total 40 takes the bar off marquee to range 0..40 at position 7. The
    // percent sign in the text comes through as it stands.
    ZyRCache::StatusBlock block;
    block.text = "/calls/100% sure.zyr";
    block.count = 7;
    block.total = 40;
    view.calls.clear();
    // 51 ms after the last update that reached the view, again past the interval.
    now += 51;
    update.UpdateProgressWindow(&block, "Loading");
    EXPECT_EQ(view.calls,
              (std::vector<std::string>{"caption Loading", "marquee off", "status /calls/100% sure.zyr",
                                        "range 0..40", "pos 7", "pump"}));
    EXPECT_FALSE(update.Indeterminate());
}

// The version follows "Version:" with no space, and an empty version shows "Unknown".
TEST(AboutPageLogic, VersionText_AndOnlyWebAndMailLinksOpen)
{
    EXPECT_EQ(player::CAboutDlg("1.0.0.0").VersionText(), "Version:1.0.0.0");
    EXPECT_EQ(player::CAboutDlg("").VersionText(), "Version:Unknown");
    // The cases show which addresses open: http and https in any case followed by "//", and mailto
    // with something after it. Other schemes, "http:" without "//", a bare host and empty text are
    // refused.
    const std::pair<const char*, bool> cases[] = {{"https://quorvane.example/", true},
                                                  {"http://quorvane.example/x", true},
                                                  {"HTTPS://quorvane.example", true},
                                                  {"mailto:support@quorvane.example", true},
                                                  {"mailto:", false},
                                                  {"file:///etc/passwd", false},
                                                  {"javascript:alert(1)", false},
                                                  {"ftp://quorvane.example/", false},
                                                  {"", false},
                                                  {"http:x", false},
                                                  {"quorvane.example", false},
                                                  {"smb://host/share", false}};
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(player::CAboutDlg::MayOpen(address), allowed) << address;
    // Links holds 10 entries, and AddressOf gives each a non-empty address.
    ASSERT_EQ(player::CAboutDlg::Links().size(), 10u);
    for (const auto& link : player::CAboutDlg::Links())
        EXPECT_FALSE(player::CAboutDlg::AddressOf(link).empty()) << link.id;
}
