/*
 * Tests loading and lookup of the extension list. The fixture writes a file of regular
 * expressions, one per line, at the list's default path. Each test builds an ExtensionList from
 * that file and checks Lookup results, Size and the lines written to the log. The cases cover
 * first-group capture, Windows line ends, duplicate skipping, empty and missing files, an invalid
 * expression and one that throws while matching.
 */
#include "capture/ExtensionList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "capture/tests/support/LogCapture.h"
#include "tests/support/TempTree.h"

namespace {

class ExtensionListTest : public ::testing::Test
{
protected:
    std::string Write(const std::string& content)
    {
        std::string path = ExtensionList::DefaultPath();
        // The file is written in binary so the "\r\n" in a test's content reaches the loader
        // unchanged.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    TempTree tree;
    LogCapture log;
};

TEST_F(ExtensionListTest, LookupGivesTheFirstGroupOfTheFirstMatchingExpression)
{
    Write("10\\.0\\.0\\.(\\d+)\nphone-\\d+\n");
    ExtensionList list;
    struct Case
    {
        const char* text;
        bool found;
        const char* value;
    };
    const Case cases[] = {{"10.0.0.42", true, "42"},
                          {"10.0.1.42", false, ""},
                          {"my phone-7", true, ""},
                          {"x10.0.0.5:5000", true, "5"}};
    for (const Case& c : cases) {
        std::string value = "unchanged";
        EXPECT_EQ(list.Lookup(c.text, value), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(ExtensionListTest, WindowsLineEndsAreStripped)
{
    Write("10\\.0\\.0\\.(\\d+)\r\n\r\n");
    ExtensionList list;
    std::string value;
    // The blank line left after stripping "\r" is not counted, so only one expression loads.
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_TRUE(list.Lookup("10.0.0.42", value));
    EXPECT_EQ(value, "42");
    EXPECT_TRUE(list.Contains("10.0.0.42"));
}

TEST_F(ExtensionListTest, DuplicatesAreLinesThatAnEarlierExpressionMatchesInFull)
{
    Write("\\d+\n\\d+\n12345\nabc\nabc\n");
    ExtensionList list;
    // The second \d+ and 12345 are both matched in full by the first \d+, and the second abc by
    // the first abc. That makes three lines skipped and two kept.
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_EQ(log.Count("Extensions - skipping duplicate expression"), 3);
    EXPECT_TRUE(log.Has("Extensions - skipping duplicate expression \\d+\n"));
    EXPECT_TRUE(log.Has("Extensions - skipping duplicate expression 12345\n"));
    EXPECT_TRUE(log.Has("Extensions - Loading complete, 2 extensions in list.\n"));
}

TEST_F(ExtensionListTest, EmptyFileAndMissingFile)
{
    Write("");
    ExtensionList empty;
    EXPECT_TRUE(log.Has("Extensions - Loading complete, 0 extensions in list.\n"));
    log.text.clear();
    // A missing file logs its own line and never reaches the completion line.
    ExtensionList missing((tree / "nowhere.txt").string());
    EXPECT_EQ(log.text.find("Extensions - No extension list found.\n") != std::string::npos, true);
    EXPECT_FALSE(log.Has("Loading complete"));
    std::string value;
    EXPECT_FALSE(missing.Lookup("10.0.0.1", value));
}

TEST_F(ExtensionListTest, AnInvalidExpressionEndsLoadingAndKeepsWhatCameBefore)
{
    Write("a(\\d)\nb(\nc(\\d)\n");
    ExtensionList list;
    // Loading stops at "b(", so the valid "c(\d)" after it is not loaded either.
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_TRUE(log.Has("Extensions - Error while loading extensions list.\n"));
    EXPECT_TRUE(log.Has("Extensions - Loading complete, 1 extensions in list.\n"));
}

TEST_F(ExtensionListTest, AnExpressionThatThrowsWhileMatchingIsNoMatchLoggedOnce)
{
    // Catastrophic backtracking: Boost gives up with an exception instead of running forever.
    Write("(a+)+b\nx(\\d)\n");
    ExtensionList list;
    // Forty 'a's with no 'b' make (a+)+b give up. A second lookup of the same text adds no log
    // entry, and the next expression still matches.
    std::string text(40, 'a'), value;
    EXPECT_FALSE(list.Lookup(text, value));
    EXPECT_FALSE(list.Lookup(text, value));
    EXPECT_TRUE(list.Lookup("x7", value));
    EXPECT_EQ(value, "7");
    EXPECT_EQ(log.Count("failed while matching"), 1);
}

} // namespace
