// The list's header-click directions and which dropped paths it takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "player/CallDetailsRules.h"
#include "tests/support/TempTree.h"

using namespace calldetails;

// On the column the list is sorted by, the result is the negation of the current flag, so each
// click flips the direction; on any other column it is false whatever the flag, which the case
// name calls starting descending.
TEST(CallDetailsRulesTest, HeaderClicks_ToggleOnTheSortColumn_AndStartDescendingElsewhere)
{
    // Date + Time twice from the start (column 4 descending): ascending, then descending.
    EXPECT_TRUE(NextDirection(4, 4, false));
    EXPECT_FALSE(NextDirection(4, 4, true));
    EXPECT_FALSE(NextDirection(2, 4, false));
    EXPECT_FALSE(NextDirection(2, 4, true));
}

TEST(CallDetailsRulesTest, Drops_TakeFilesWithTheExtension_InAnyCase)
{
    // Each case gets its own scratch tree, so the names below cannot collide with files left by
    // another case.
    TempTree tree;
    const auto dir = tree / "drop";
    // A directory whose name ends in the extension must not pass as a file.
    std::filesystem::create_directories(dir / "folder.zyr");
    for (const char* name : {"a.ZYR", "b.zyr", "c.wav", "noext"})
        std::ofstream(dir / name) << "x";
    // The link points at a real file with the extension and is taken like that file.
    std::filesystem::create_symlink(dir / "b.zyr", dir / "link.zyr");
    const int page = kDropFiles | kDropExtensionOnly;
    // Rows list name, flags and the expected answer; missing.zyr is never created, so a path that
    // does not exist is refused.
    const std::vector<std::tuple<std::string, int, bool>> cases = {
        {"a.ZYR", page, true},          {"b.zyr", page, true},       {"c.wav", page, false},
        {"noext", page, false},         {"folder.zyr", page, false}, {"missing.zyr", page, false},
        {"link.zyr", page, true},       {"c.wav", kDropFiles, true}, {"folder.zyr", kDropFolders, true},
        {"b.zyr", kDropFolders, false},
    };
    // The name and flags are streamed so a failure shows which row failed.
    for (const auto& [name, flags, taken] : cases)
        EXPECT_EQ(AcceptDrop((dir / name).string(), flags, ".zyr"), taken) << name << " flags " << flags;
}
