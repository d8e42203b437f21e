/*
 * Checks the system helpers: duration text from a sample count, the names and creation of the log,
 * configuration and calls folders, path clean-up and splitting, temporary file names, and
 * conversion between narrow, UTF-8, UTF-16 and path-byte text. Each folder test builds a TempTree,
 * and its expected paths lie under that tree's root. SetCompanyAndProduct sets state that the
 * folder getters share across tests, so the test that changes it sets it back to an empty product
 * before it ends.
 */
#include "common/QVSysUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempTree.h"

using namespace QVSysUtils;

// The cases imply 8000 samples per second, with tenths truncated rather than rounded. For example,
// 8000*59+7999 samples is 59.999875 s and shows as 00:59.9, 799 samples shows .0, and 800 shows
// .1. Hours appear only from one hour on, are not padded, and are not capped at 99.
TEST(QVSysUtils, FormatDurationTable)
{
    struct Case
    {
        int64_t samples;
        bool tenths;
        const char* text;
    } cases[] = {
        {8000LL * 59 + 7999, true, "00:59.9"},
        {8000LL * 3599, false, "59:59"},
        {8000LL * 3600, false, "1:00:00"},
        {8000LL * 36000 + 4000, true, "10:00:00.5"},
        {0, true, "00:00.0"},
        {799, true, "00:00.0"},
        {800, true, "00:00.1"},
        {8000LL * 3600 * 100, false, "100:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.samples, c.tenths), c.text) << c.samples;
}

// A reader's name of a configuration folder is the folder the writers make, and asking for
// it makes nothing.
TEST(QVSysUtils, ConfigFolderNamesAreTheFoldersWithoutMakingThem)
{
    TempTree t;
    // Each pair is a common flag and a product. Every pair is distinct, so each case names a
    // folder that no earlier case has made.
    const std::pair<bool, const char*> cases[] = {
        {true, ""}, {true, "ZyR Config"}, {false, "ZyR Desktop"}, {false, ""}};
    for (const auto& [common, product] : cases) {
        SCOPED_TRACE(product);
        // The name is taken first and must not exist yet, which shows that naming creates nothing.
        // GetConfigFolderFor then returns the same string and leaves the folder in place.
        const std::string name = ConfigFolderNameFor(common, "Quorvane", product);
        EXPECT_FALSE(std::filesystem::exists(name));
        EXPECT_EQ(name, GetConfigFolderFor(common, "Quorvane", product));
        EXPECT_TRUE(std::filesystem::is_directory(name));
    }
}

TEST(QVSysUtils, FoldersAreComposedAndCreated)
{
    TempTree t;
    SetCompanyAndProduct("Quorvane", "");
    // Results end in a slash. An empty product drops the product level, so Log and Configuration
    // sit directly under the company.
    EXPECT_EQ(GetLogFolder(), (t / "common/Quorvane/Log/").string());
    EXPECT_EQ(GetConfigFolder(), (t / "common/Quorvane/Configuration/").string());
    SetCompanyAndProduct("Quorvane", "Zy Recorder");
    EXPECT_EQ(GetLogFolder(), (t / "common/Quorvane/Zy Recorder/Log/").string());
    // With the common flag false, configuration goes under home/.config instead of the common
    // root.
    EXPECT_EQ(GetConfigFolderFor(false, "Quorvane", "Zy Recorder"),
              (t / "home/.config/Quorvane/Zy Recorder/Configuration/").string());
    EXPECT_EQ(GetConfigFolderFor(true, "Quorvane", ""), (t / "common/Quorvane/Configuration/").string());
    EXPECT_EQ(GetDefaultCallsFolder(), (t / "home/Documents/My Calls/").string());
    // The folders now exist on disk. They are checked without the trailing slash that the getters
    // return.
    for (auto rel :
         {"common/Quorvane/Log", "common/Quorvane/Zy Recorder/Log", "common/Quorvane/Configuration",
          "home/.config/Quorvane/Zy Recorder/Configuration", "home/Documents/My Calls"})
        EXPECT_TRUE(std::filesystem::is_directory(t / rel)) << rel;
    SetCompanyAndProduct("Quorvane", "");
}

TEST(QVSysUtils, SpecialFolderOutsideTheTableLeavesPathUnchanged)
{
    TempTree t;
    std::string path = "unchanged";
    // An id outside the table returns false without touching the argument. Id 1 gives the common
    // root, which has no trailing slash, unlike the Get*Folder results.
    EXPECT_FALSE(GetSpecialFolder(path, 16));
    EXPECT_EQ(path, "unchanged");
    EXPECT_TRUE(GetSpecialFolder(path, 1));
    EXPECT_EQ(path, (t / "common").string());
}

TEST(QVSysUtils, PathOperations)
{
    // Repeated slashes, "." and ".." are collapsed and a trailing slash is dropped, but the root
    // "/" survives. A relative path is joined to the current directory.
    EXPECT_EQ(GetLongFullPath("/data/x/"), "/data/x");
    EXPECT_EQ(GetFullPath("/data/x//"), "/data/x");
    EXPECT_EQ(GetFullPath("/data/./a/../x"), "/data/x");
    EXPECT_EQ(GetFullPath("/"), "/");
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(GetFullPath("rel/file.zyr"), cwd + "/rel/file.zyr");

    // Both a bare name and a file directly in the root give an empty parent, not "/".
    EXPECT_EQ(GetParentFolder("file.txt"), "");
    EXPECT_EQ(GetParentFolder("/file.txt"), "");
    EXPECT_EQ(GetParentFolder("/d/a/b.zyr"), "/d/a");

    // Only the last extension is removed, a name that starts with a dot keeps it whole, and a path
    // ending in a slash yields its last folder.
    EXPECT_EQ(GetFileTitle("/d/a/rec.2014.zyr", true), "rec.2014");
    EXPECT_EQ(GetFileTitle("/d/a/rec.2014.zyr", false), "rec.2014.zyr");
    EXPECT_EQ(GetFileTitle("/d/a/.hidden", true), ".hidden");
    EXPECT_EQ(GetFileTitle("/d/a/", false), "a");
}

TEST(QVSysUtils, TempFileIsNewAndPrivate)
{
    TempTree t;
    setenv("TMPDIR", (t / "").c_str(), 1);
    std::string a = MakeTempFileName("zyr");
    std::string b = MakeTempFileName("zyr");
    // TMPDIR is unset before any ASSERT, so a failing check cannot leave it pointing into the
    // removed tree.
    unsetenv("TMPDIR");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_EQ(std::filesystem::file_size(a), 0u);
    EXPECT_EQ(GetParentFolder(a), t.Root().string());
}

TEST(QVSysUtils, TextConversions)
{
    EXPECT_EQ(NarrowToWide("caf\xc3\xa9"), "caf\xc3\xa9");               // valid UTF-8 kept
    EXPECT_EQ(NarrowToWide("caf\xe9 \x80"), "caf\xc3\xa9 \xe2\x82\xac"); // Windows-1252
    EXPECT_EQ(NarrowToWide("a\x81z"), "az");                             // unassigned dropped
    // A four-byte sequence becomes a surrogate pair. Bytes that form no valid sequence are dropped
    // rather than replaced, and so is a lone high surrogate on the way back.
    EXPECT_EQ(Utf8ToWide("a\xc3\xa9\xf0\x9f\x93\x9e"), (std::u16string{u'a', 0xE9, 0xD83D, 0xDCDE}));
    EXPECT_EQ(Utf8ToWide("a\xff\xc3z"), u"az");
    EXPECT_EQ(WideToUtf8(std::u16string{u'a', 0xE9, 0xD83D, 0xDCDE}), "a\xc3\xa9\xf0\x9f\x93\x9e");
    EXPECT_EQ(WideToUtf8(std::u16string{u'a', 0xD800, u'b'}), "ab");
    EXPECT_FALSE(IsValidUtf8("\xc0\xaf")); // overlong '/'
}

TEST(QVSysUtils, PathBytes_SurviveUtf16_WhateverTheyAre)
{
    struct Case
    {
        std::string bytes;
        std::u16string wide;
    };
    // Valid UTF-8 maps to its UTF-16 units. Each byte outside a valid sequence becomes 0xDC00 plus
    // the byte, for example 0xFC becomes 0xDCFC, so the reverse restores the exact bytes. Overlong
    // forms, encoded surrogates and cut sequences are escaped byte by byte.
    const Case cases[] = {
        {"/calls/a.zyr", u"/calls/a.zyr"},
        {"M\xc3\xbcller", u"M\u00fcller"},                                   // UTF-8 as UTF-8
        {"M\xfcller", std::u16string{u'M', 0xDCFC, u'l', u'l', u'e', u'r'}}, // Latin-1 byte kept
        {"\xf0\x9f\x93\x9e", std::u16string{0xD83D, 0xDCDE}},                // a pair, not bytes
        {"\xc0\xaf", std::u16string{0xDCC0, 0xDCAF}},                        // overlong: two bytes
        {"\xed\xb2\x80", std::u16string{0xDCED, 0xDCB2, 0xDC80}},            // an encoded surrogate
        {"\xc3", std::u16string{0xDCC3}},                                    // cut sequence
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathBytesToWide(c.bytes), c.wide) << c.bytes;
        EXPECT_EQ(WideToPathBytes(c.wide), c.bytes) << c.bytes;
    }
    // A lone surrogate other than an escaped byte is no path byte.
    EXPECT_EQ(WideToPathBytes(std::u16string{u'a', 0xD800, u'b', 0xDC41}), "ab");
}

TEST(QVSysUtils, VersionAndOsTexts)
{
    EXPECT_EQ(GetModuleVersion(), ZYR_VERSION_TEXT);
    std::string version = GetFileVersionText();
    // Three dots means four numeric parts.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3);
    EXPECT_FALSE(GetOSDescription().empty());
}
