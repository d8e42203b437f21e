/*
 * Tests for how CSettings loads, range-checks, inverts restriction keys, saves, and works from
 * texts held in memory. Each test holds a TempTree for its whole run before it touches any file.
 * Doc builds the XML profile that a case writes, and RecorderFile names a file in the recorder's
 * per-user or common config folder. A typical case writes files, builds a CSettings, calls Load
 * and reads values back through Get, GetPath and the other getters. Several cases then call Save
 * and check the written file. The logging cases point AppLog at the tree, then at a nonexistent
 * folder when they are done.
 */
#include "recorder/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/SettingsFiles.h"
#include "tests/support/TempTree.h"

namespace {

// Puts the given keys inside a profile of three sections: an "other" section with AutoRecord 3,
// the "settings" section with the keys, then a second "settings" section with Compress 0. The
// expectations show that neither extra section is read: AutoRecord never becomes 3, and Compress
// stays 1 unless the keys set it.
std::string Doc(const std::string& keys)
{
    return "<profile version=\"1\"><section name=\"other\"><AutoRecord>3</AutoRecord></section>"
           "<section name=\"settings\">" +
           keys + "</section><section name=\"settings\"><Compress>0</Compress></section></profile>";
}

// Gives the path of a named file in the recorder's config folder: the common folder when common is
// true, the per-user folder otherwise.
std::string RecorderFile(bool common, const std::string& name)
{
    return QVSysUtils::GetConfigFolderFor(common, "Quorvane", "Zy Recorder") + name;
}

} // namespace

TEST(CSettings, NoFiles_DefaultsAndRecordingsFolder)
{
    TempTree tree;
    CSettings s;
    // Having no config file at all still counts as a successful load, unlike a config without
    // DiscardShort in the next case.
    EXPECT_TRUE(s.Load());
    EXPECT_EQ(s.Get(Setting::AutoDeleteAge), 7);
    EXPECT_EQ(s.Get(Setting::AutoRecord), 1);
    EXPECT_EQ(s.Get(Setting::Compress), 1);
    EXPECT_EQ(s.Get(Setting::TelephoneLine), 1);
    EXPECT_EQ(s.GetPath(), QVSysUtils::GetDefaultCallsFolder());
    EXPECT_EQ(s.GetPath().back(), '/');
}

TEST(CSettings, ConfigWithoutDiscardShort_IsAFirstRunButItsKeysAreRead)
{
    TempTree tree;
    TempTree::WriteAll(RecorderFile(false, "config.xml"),
                       Doc("<AutoRecord>2</AutoRecord><Path>/data/calls</Path><LocalBuffer></LocalBuffer>"));
    CSettings s;
    // A per-user config without DiscardShort makes Load return false, which the test name calls a
    // first run, yet the keys the file does hold are applied.
    EXPECT_FALSE(s.Load());
    EXPECT_EQ(s.Get(Setting::AutoRecord), 2);
    EXPECT_EQ(s.Get(Setting::Compress), 1); // the second "settings" section is ignored
    // Here the expected value is 1, where the no-file default is 7, so a first-run load does not
    // leave every unset key at its plain default.
    EXPECT_EQ(s.Get(Setting::AutoDeleteAge), 1);
    // The stored Path gains a trailing slash; an empty LocalBuffer element gives an empty buffer
    // path.
    EXPECT_EQ(s.GetPath(), "/data/calls/");
    EXPECT_EQ(s.GetLocalBuffer(), "");
}

TEST(CSettings, ValuesOutsideTheirRange_AreRefusedAtLoad)
{
    TempTree tree;
    TempTree::WriteAll(RecorderFile(false, "config.xml"),
                       Doc("<DiscardShort>5</DiscardShort><AutoRecord>9</AutoRecord><Compress>x</Compress>"
                           "<DiscardLength>-3</DiscardLength>"));
    CSettings s;
    // DiscardShort is present, so Load returns true. Each bad value falls back to its default
    // instead of being clamped: AutoRecord 9 and Compress "x" both give 1, and DiscardLength -3
    // gives 0.
    EXPECT_TRUE(s.Load());
    EXPECT_EQ(s.Get(Setting::AutoRecord), 1);
    EXPECT_EQ(s.Get(Setting::Compress), 1);
    EXPECT_EQ(s.Get(Setting::DiscardLength), 0);
    EXPECT_EQ(s.Get(Setting::DiscardShort), 5); // any non-zero value means "discard short"
}

TEST(CSettings, RoomRecorderGain_StaysWithinTheSlidersLevels)
{
    TempTree tree;
    EXPECT_EQ(CSettings().Get(Setting::RoomRecorderGain), 32);
    // The default is 32. The stored values 33, 0 and -4 are each refused back to 32, while 7 below
    // is kept, so the accepted range includes 7 and excludes both 0 and 33.
    for (const char* stored : {"33", "0", "-4"}) {
        TempTree::WriteAll(RecorderFile(false, "config.xml"),
                           Doc(std::string("<DiscardShort>0</DiscardShort><RoomRecorderGain>") + stored +
                               "</RoomRecorderGain>"));
        CSettings s;
        s.Load();
        EXPECT_EQ(s.Get(Setting::RoomRecorderGain), 32) << stored;
    }
    TempTree::WriteAll(RecorderFile(false, "config.xml"),
                       Doc("<DiscardShort>0</DiscardShort><RoomRecorderGain>7</RoomRecorderGain>"));
    CSettings s;
    s.Load();
    EXPECT_EQ(s.Get(Setting::RoomRecorderGain), 7);
}

TEST(CSettings, Restrictions_AreReadInverted)
{
    TempTree tree;
    // Restrictions are read from another program's common config folder, not from the recorder's
    // own.
    const std::string file = QVSysUtils::GetConfigFolderFor(true, "Quorvane", "ZyR Config") + "config.xml";
    TempTree::WriteAll(file, Doc("<HideSystray>2</HideSystray><DisableManualRecord>0</DisableManualRecord>"
                                 "<RemoveExit>1</RemoveExit>"));
    CSettings s;
    s.Load();
    // Each Disable, Remove or Hide key maps to its setting inverted. HideSystray 2, like any
    // non-zero value, gives ShowTrayIcon 0; DisableManualRecord 0 gives 1; RemoveExit 1 gives
    // ExitAllowed 0. OptionsAllowed has no key and stays 1.
    EXPECT_EQ(s.Get(Setting::ShowTrayIcon), 0);
    EXPECT_EQ(s.Get(Setting::ManualRecordAllowed), 1);
    EXPECT_EQ(s.Get(Setting::ExitAllowed), 0);
    EXPECT_EQ(s.Get(Setting::OptionsAllowed), 1);
}

TEST(CSettings, Restrictions_APerUserFileAddsButNeverLifts)
{
    TempTree tree;
    auto configTool = [](bool common, const std::string& name) {
        return QVSysUtils::GetConfigFolderFor(common, "Quorvane", "ZyR Config") + name;
    };
    // The common global.xml carries GlobalSettings 0, and the expectations below show that the
    // per-user config.xml is read alongside the common one.
    TempTree::WriteAll(configTool(true, "global.xml"), Doc("<GlobalSettings>0</GlobalSettings>"));
    TempTree::WriteAll(configTool(true, "config.xml"),
                       Doc("<DisableDelete>1</DisableDelete><RemoveOptions>1</RemoveOptions>"));
    TempTree::WriteAll(configTool(false, "config.xml"),
                       Doc("<DisableDelete>0</DisableDelete><RemoveOptions>0</RemoveOptions>"
                           "<RemoveExit>1</RemoveExit><ShowSystrayRecInfo>1</ShowSystrayRecInfo>"));
    CSettings s;
    s.Load();
    // The common DisableDelete 1 and RemoveOptions 1 hold even though the per-user file sets both
    // to 0, while the per-user RemoveExit 1 takes effect: a restriction set in either file wins.
    // ShowSystrayRecInfo is read uninverted.
    EXPECT_EQ(s.Get(Setting::DeleteAllowed), 0);
    EXPECT_EQ(s.Get(Setting::OptionsAllowed), 0);
    EXPECT_EQ(s.Get(Setting::ExitAllowed), 0);
    EXPECT_EQ(s.Get(Setting::RecorderWindowAllowed), 1);
    EXPECT_EQ(s.Get(Setting::ShowSystrayRecInfo), 1);
}

// The machine's /usr stands for an install prefix with root-owned programs, which a test run by
// any account can name; the test's tree for one with a program of another owner.
TEST(CSettings, PlayerFromTheSettingsFile_OnlyAnInstalledRootOwnedProgram)
{
    TempTree tree;
    const std::string prefix = (tree / "prefix").string();
    TempTree::WriteAll(tree / "elsewhere/player", "#!/bin/sh\n");
    TempTree::WriteAll(tree / "prefix/bin/not-root", "#!/bin/sh\n");
    // When the test runs as root the file would be root-owned, so chown gives it a non-zero owner
    // to keep it a program of another owner.
    if (geteuid() == 0) {
        ASSERT_EQ(chown((tree / "prefix/bin/not-root").c_str(), 65534, 65534), 0);
    }
    std::filesystem::create_directories(tree / "prefix/bin/folder");
    std::filesystem::create_symlink(tree / "elsewhere/player", tree / "prefix/bin/link-out");
    // This link lies inside the prefix but leads to a root-owned program outside it.
    std::filesystem::create_symlink("/usr/bin/env", tree / "prefix/bin/link-to-root-owned");
    struct Case
    {
        std::string prefix;
        std::string named;
        bool used;
    };
    // Only a path that resolves to a root-owned regular file under the prefix is used.
    // /usr/bin/../bin/env stays inside /usr and is kept. A relative path, a program outside the
    // prefix, links that lead out, a folder, a non-root file and a .. escape are all refused.
    const Case cases[] = {
        {"/usr", "/usr/bin/env", true},
        {"/usr", "/usr/bin/../bin/env", true},
        {"/usr", "usr/bin/env", false},
        {prefix, "/usr/bin/env", false},
        {prefix, (tree / "prefix/bin/link-to-root-owned").string(), false},
        {prefix, (tree / "elsewhere/player").string(), false},
        {prefix, (tree / "prefix/bin/not-root").string(), false},
        {prefix, (tree / "prefix/bin/folder").string(), false},
        {prefix, (tree / "prefix/bin/link-out").string(), false},
        {prefix, (tree / "prefix/bin/../../elsewhere/player").string(), false},
    };
    const std::string file = QVSysUtils::GetConfigFolderFor(true, "Quorvane", "ZyR Desktop") + "global.xml";
    for (const Case& c : cases) {
        // The prefix comes from ZYR_PREFIX, set before each Load and cleared after the loop so
        // later tests see no prefix.
        setenv("ZYR_PREFIX", c.prefix.c_str(), 1);
        TempTree::WriteAll(file, Doc("<InstallLocation>" + c.named + "</InstallLocation>"));
        CSettings s;
        s.Load();
        // A refused path only has to differ from the named one; the test checks nothing about what
        // GetPlayerPath holds instead.
        EXPECT_EQ(s.GetPlayerPath() == c.named, c.used) << c.named << " in the prefix " << c.prefix;
    }
    unsetenv("ZYR_PREFIX");
}

TEST(CSettings, Save_FollowsGlobalSettingsAndKeepsTheOtherGlobalKeys)
{
    TempTree tree;
    TempTree::WriteAll(RecorderFile(true, "global.xml"),
                       Doc("<GlobalSettings>0</GlobalSettings><TelephoneLine>0</TelephoneLine>"));
    CSettings s;
    s.Load();
    EXPECT_EQ(s.Get(Setting::TelephoneLine), 0);
    // Setting GlobalSettings to 1 before Save sends every setting to the common global.xml. No
    // per-user config.xml appears, and the TelephoneLine key already in the file survives next to
    // the new values.
    s.Set(Setting::GlobalSettings, 1);
    s.Set(Setting::AutoRecord, 4);
    EXPECT_TRUE(s.Save());
    EXPECT_FALSE(std::filesystem::exists(RecorderFile(false, "config.xml")));
    std::string global = TempTree::ReadAll(RecorderFile(true, "global.xml"));
    EXPECT_NE(global.find("<TelephoneLine>0</TelephoneLine>"), std::string::npos);
    EXPECT_NE(global.find("<GlobalSettings>1</GlobalSettings>"), std::string::npos);

    CSettings again;
    // A fresh load finds AutoRecord 4 in the global file, though no per-user config exists.
    EXPECT_TRUE(again.Load());
    EXPECT_EQ(again.Get(Setting::AutoRecord), 4);
    EXPECT_EQ(again.Get(Setting::GlobalSettings), 1);
}

TEST(CSettings, UnparsableConfig_IsNeverOverwrittenAndNothingIsSavedBeforeALoad)
{
    TempTree tree;
    CSettings fresh;
    // Save before any Load returns true yet creates no file, so unloaded defaults never overwrite
    // anything.
    EXPECT_TRUE(fresh.Save());
    EXPECT_FALSE(std::filesystem::exists(RecorderFile(true, "global.xml")));

    // A truncated profile cannot be parsed. Save then returns false and leaves its bytes as they
    // were, while the missing common global.xml is still written.
    TempTree::WriteAll(RecorderFile(false, "config.xml"), "<profile><section");
    CSettings s;
    s.Load();
    EXPECT_FALSE(s.Save());
    EXPECT_EQ(TempTree::ReadAll(RecorderFile(false, "config.xml")), "<profile><section");
    EXPECT_TRUE(std::filesystem::exists(RecorderFile(true, "global.xml"))); // created when missing
}

// Numbers that do not fit 32 bits are refused with a line in the log and never written
// back clamped; the largest and smallest that fit are kept.
TEST(CSettings, NumbersOutsideThirtyTwoBits_KeepTheDefault)
{
    struct Case
    {
        const char* text;
        int expected;
        bool logged;
    };
    // The first three values overflow int32: each keeps the default 100 and adds a log line.
    // 2147483647 is the largest int32 and is kept. Leading blanks and a trailing unit are
    // accepted, so " 42 MB" reads 42, while "MB" has no digits and falls back to 100 without a log
    // line.
    const Case cases[] = {
        {"-2147483649", 100, true},        {"2147483648", 100, true}, {"99999999999999999999", 100, true},
        {"2147483647", 2147483647, false}, {" 42 MB", 42, false},     {"MB", 100, false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh tree, so its log and config start empty.
        TempTree tree;
        AppLog().SetFolder(tree.Root().string());
        AppLog().SetName("settings");
        TempTree::WriteAll(RecorderFile(false, "config.xml"),
                           Doc(std::string("<DiscardShort>0</DiscardShort><AutoDeleteSize>") + c.text +
                               "</AutoDeleteSize>"));
        CSettings s;
        s.Load();
        EXPECT_EQ(s.Get(Setting::AutoDeleteSize), c.expected) << c.text;
        const std::string log = TempTree::ReadAll(AppLog().GetPath());
        EXPECT_EQ(log.find(std::string("AutoDeleteSize holds ") + c.text) != std::string::npos, c.logged)
            << c.text << "\n"
            << log;
        // Save writes back the value held, which is the default or the parsed number, never a
        // clamped overflow.
        EXPECT_TRUE(s.Save());
        EXPECT_NE(TempTree::ReadAll(RecorderFile(false, "config.xml"))
                      .find("<AutoDeleteSize>" + std::to_string(c.expected) + "</AutoDeleteSize>"),
                  std::string::npos)
            << c.text;
        // The log is pointed away before the tree is removed, so nothing more is written into a
        // deleted folder.
        AppLog().SetFolder("/nonexistent");
    }
}

// A missing global.xml is told on a line of its own.
TEST(CSettings, LoadFailureLine_EndsItsLine)
{
    TempTree tree;
    AppLog().SetFolder(tree.Root().string());
    AppLog().SetName("settings");
    CSettings s;
    // No global.xml exists, so Load logs a failure. The check includes the newline, to catch a
    // message run together with the next entry.
    s.Load();
    const std::string log = TempTree::ReadAll(AppLog().GetPath());
    EXPECT_NE(log.find("CSettings::Load() : Failed to load global.xml\n"), std::string::npos) << log;
    AppLog().SetFolder("/nonexistent");
}

// The files given as texts in memory read and save exactly as the same files on disk: the
// same values, and byte for byte the same files written.
TEST(CSettings, FilesInMemory_LoadAndSaveAsTheSameFilesOnDisk)
{
    TempTree tree;
    const std::string global = RecorderFile(true, "global.xml");
    const std::string config = RecorderFile(false, "config.xml");
    // This is the common global.xml that holds the player's path, carrying GlobalSettings and an
    // unknown Other key.
    const std::string player = QVSysUtils::GetConfigFolderFor(true, "Quorvane", "ZyR Desktop") + "global.xml";
    SettingsTexts memory;
    memory.texts = {
        {global, Doc("<GlobalSettings>0</GlobalSettings><TelephoneLine>0</TelephoneLine>")},
        {config, Doc("<DiscardShort>1</DiscardShort><AutoRecord>2</AutoRecord><Path>/data/calls</Path>")},
        {player, "<?xml version=\"1.0\"?><profile version=\"1\"><section name=\"settings\">"
                 "<GlobalSettings>1</GlobalSettings><Other>x</Other></section></profile>"},
    };
    // The same texts also go to disk, so both instances start from identical files.
    for (const auto& [path, text] : memory.texts)
        TempTree::WriteAll(path, text);
    CSettings onDisk;
    CSettings inMemory(memory);
    EXPECT_TRUE(onDisk.Load());
    EXPECT_TRUE(inMemory.Load());
    // Every Setting below Count is compared, and a failure names the setting by its key.
    for (int i = 0; i < static_cast<int>(Setting::Count); ++i)
        EXPECT_EQ(inMemory.Get(static_cast<Setting>(i)), onDisk.Get(static_cast<Setting>(i)))
            << SettingKey(static_cast<Setting>(i));
    EXPECT_EQ(inMemory.GetPath(), "/data/calls/");
    EXPECT_EQ(inMemory.GetPath(), onDisk.GetPath());
    onDisk.Set(Setting::DiscardLength, 9);
    inMemory.Set(Setting::DiscardLength, 9);
    EXPECT_TRUE(onDisk.Save());
    EXPECT_TRUE(inMemory.Save());
    // After both saves, each text held in memory must equal, byte for byte, the file onDisk wrote
    // at the same path.
    for (const std::string& path : {global, config, player}) {
        ASSERT_TRUE(memory.Exists(path)) << path;
        EXPECT_EQ(memory.texts.at(path), TempTree::ReadAll(path)) << path;
    }
    EXPECT_NE(memory.texts.at(config).find("<DiscardLength>9</DiscardLength>"), std::string::npos);
}
