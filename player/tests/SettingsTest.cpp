// The player's settings: defaults, loading and saving, the shared common config.xml, the
// home folder, and a first start that watches the recordings folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/QVLogger.h"
#include "common/SettingsFiles.h"
#include "common/XMLSettings.h"
#include "player/Settings.h"
#include "player/ZyRCache.h"
#include "tests/support/TempTree.h"

namespace fs = std::filesystem;
using player::CSettings;

namespace {

// Fixture giving each test its own temporary tree and a fresh catalogue; the helpers build paths
// inside that tree, where the tests expect CSettings to read and write.
class SettingsTest : public ::testing::Test
{
protected:
    // Path of a file in the shared configuration folder, which every user of the machine sees.
    std::string Common(const std::string& name) const
    {
        return (tree_ / "common/Quorvane/ZyR Desktop/Configuration" / name).string();
    }
    // Path of a file in the per-user configuration folder, where the player's own config.xml goes
    // unless global settings are on.
    std::string User(const std::string& name) const
    {
        return (tree_ / "home/.config/Quorvane/ZyR Desktop/Configuration" / name).string();
    }
    // The default recordings folder; tests create it so that a first Load picks it as home.
    std::string Calls() const { return (tree_ / "home/Documents/My Calls").string(); }

    TempTree tree_;
    // Load and SetHome register their folders with this catalogue, so its watch roots can be
    // checked after each call.
    ZyRCache cache_;
};

} // namespace

TEST_F(SettingsTest, FirstStart_WatchesTheRecordingsFolder_EvenThoughItIsHome)
{
    // The folder must exist before Load, or it cannot be taken as the home folder.
    fs::create_directories(Calls());
    CSettings s;
    s.Load(cache_);
    EXPECT_EQ(s.path, Calls());
    EXPECT_EQ(s.folders, std::vector<std::string>{Calls()});
    // The home folder is also passed on to the catalogue as its only watch root.
    EXPECT_EQ(cache_.GetWatchRoots(), std::vector<std::string>{Calls()});
    XMLSettings common(Common("config.xml"));
    // A first start also records the watched folder in the common config.xml, not only in memory.
    EXPECT_EQ(common.Get<std::string>("profile.section.Cache.Folders.Folder", ""), Calls());
    EXPECT_EQ(s.columnWidths, (std::array<int, 9>{40, 25, 80, 80, 100, 58, 130, 30, 225}));
    EXPECT_EQ(s.showState, 5);
    EXPECT_EQ(s.vkPlay, 118);
}

TEST_F(SettingsTest, SaveAndLoad_KeepEveryValue_AndColumnsStopAtTheFirstGap)
{
    CSettings s;
    s.Load(cache_);
    // Nine distinct widths, so that a swapped or dropped column shows up after reloading.
    s.columnWidths = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    s.showState = 3;
    s.includeSubDirs = 0;
    s.vkRewind = 33;
    s.path = "/srv/calls";
    ASSERT_TRUE(s.Save());
    XMLSettings file(User("config.xml"));
    EXPECT_EQ(file.Get<int>("profile.<xmlattr>.version", 0), 1);
    EXPECT_EQ(file.Get<std::string>("profile.section.<xmlattr>.name", ""), "settings");
    EXPECT_FALSE(file.tree().get_child_optional("profile.section.BlockExport"));
    CSettings back;
    back.Load(cache_);
    EXPECT_EQ(back.columnWidths, s.columnWidths);
    // A stored showState of 3 reads back as maximised.
    EXPECT_TRUE(back.ShowMaximised());
    EXPECT_EQ(back.includeSubDirs, 0);
    EXPECT_EQ(back.vkRewind, 33);
    EXPECT_EQ(back.path, "/srv/calls");
    // A missing Col3 keeps the defaults from column 3 on.
    XMLSettings gap(User("config.xml"));
    // Drops the whole saved profile, so that only the Col keys put below remain.
    gap.tree().erase("profile");
    gap.Put("profile.section.Col0", 11);
    gap.Put("profile.section.Col1", 12);
    gap.Put("profile.section.Col2", 13);
    gap.Put("profile.section.Col4", 15);
    gap.Save(User("config.xml"));
    CSettings partial;
    partial.Load(cache_);
    // Col0 to Col2 give 11, 12 and 13; Col3 is missing, so reading stops there and Col4's 15 is
    // ignored, leaving the defaults 80, 100, 58, 130, 30 and 225.
    EXPECT_EQ(partial.columnWidths, (std::array<int, 9>{11, 12, 13, 80, 100, 58, 130, 30, 225}));
}

TEST_F(SettingsTest, GlobalSettings_SharesTheCommonFile_BetweenSaveAndTheHomeSetter)
{
    XMLSettings global(Common("global.xml"));
    global.Put("profile.section.GlobalSettings", 1);
    fs::create_directories(fs::path(Common("global.xml")).parent_path());
    // With GlobalSettings set to 1, both Save and SetHome write to the common config.xml instead
    // of the user's.
    global.Save(Common("global.xml"));
    fs::create_directories(tree_ / "a");
    fs::create_directories(tree_ / "b");
    CSettings s;
    s.Load(cache_);
    s.SetHome((tree_ / "a").string(), cache_);
    ASSERT_TRUE(s.Save());
    // Setting b after the save must add b to the folders but leave the Path written by Save
    // unchanged.
    s.SetHome((tree_ / "b/").string(), cache_);
    XMLSettings common(Common("config.xml"));
    EXPECT_EQ(common.Get<std::string>("profile.section.Path", ""),
              (tree_ / "a").string());                                              // Save's value kept
    // Three folder entries: My Calls from the first start, then a, then b.
    EXPECT_EQ(common.tree().get_child("profile.section.Cache.Folders").size(), 3u); // My Calls, a, b
    EXPECT_FALSE(fs::exists(User("config.xml")));
    // The same folder again, with a trailing slash: nothing changes.
    const auto before = s.folders;
    s.SetHome((tree_ / "b//").string(), cache_);
    EXPECT_EQ(s.folders, before);
}

TEST_F(SettingsTest, NeverLoaded_SavesNothing_AndAnUnreadableFileIsKept)
{
    CSettings never;
    std::string error;
    // Save fails before any Load and creates no file.
    EXPECT_FALSE(never.Save(&error));
    EXPECT_FALSE(fs::exists(User("config.xml")));
    // Truncated XML that cannot be parsed; Load then falls back, and Save must refuse to overwrite
    // it.
    TempTree::WriteAll(User("config.xml"), "<profile><section><Path>/x</Path>");
    CSettings s;
    s.Load(cache_);
    EXPECT_FALSE(s.Save(&error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
    EXPECT_EQ(TempTree::ReadAll(User("config.xml")), "<profile><section><Path>/x</Path>");
}

TEST_F(SettingsTest, ResourceFile_ComesFromBranding)
{
    CSettings s;
    // With no branding.xml, the resource file name is empty.
    EXPECT_EQ(s.GetResourceFile(), "");
    TempTree::WriteAll(Common("branding.xml"),
                       "<profile><section><ResourceFile>acme.xml</ResourceFile></section></profile>");
    EXPECT_EQ(s.GetResourceFile(), "acme.xml");
}

// Saving into a file that holds more than the player's keys (other sections, keys in
// another case, a second "section") writes exactly what putting each key by its full path
// writes, and the files given in memory save as the same files on disk.
TEST_F(SettingsTest, Save_WritesEachKeyWhereItsPathLeads_InMemoryAsOnDisk)
{
    // Upper-case names, a foreign element and a first section named "first" test how Save and Load
    // match keys inside existing content.
    const std::string text = "<?xml version=\"1.0\"?><PROFILE Version=\"7\"><other>x</other>"
                             "<Section name=\"first\"><showstate>9</showstate><Keep>1</Keep></Section>"
                             "<section name=\"settings\"><Path>/elsewhere</Path></section></PROFILE>";
    TempTree::WriteAll(User("config.xml"), text);
    SettingsTexts memory;
    memory.texts[User("config.xml")] = text;
    CSettings onDisk;
    CSettings inMemory(memory);
    onDisk.Load(cache_);
    inMemory.Load(cache_);
    // The value 9 is read from the lower-case showstate in the first section, so reading ignores
    // case.
    EXPECT_EQ(inMemory.showState, 9);
    EXPECT_EQ(inMemory.path, onDisk.path);
    for (CSettings* s : {&onDisk, &inMemory}) {
        s->columnWidths[0] = 41;
        // Stores the maximised state, which shows up below as ShowState 3.
        s->StoreShowState(true);
        ASSERT_TRUE(s->Save());
    }
    XMLSettings expected;
    // The expected text is the input after putting every saved key by its full path, so other
    // content must survive untouched.
    expected.LoadText(text);
    const std::string section = "profile.section.";
    expected.Put("profile.<xmlattr>.version", 1);
    expected.Put(section + "<xmlattr>.name", std::string("settings"));
    expected.Put(section + "Path", onDisk.path);
    for (size_t i = 0; i < onDisk.columnWidths.size(); ++i)
        expected.Put(section + "Col" + std::to_string(i), onDisk.columnWidths[i]);
    // Apart from ShowState, these are the values Load left in place, with no settings changed.
    const std::pair<const char*, int> numbers[] = {
        {"ShowState", 3},  {"IncludeSubDirs", 1}, {"ShowAtStartup", 1}, {"AllowHotkeys", 0},
        {"VKRewind", 116}, {"VKPause", 117},      {"VKPlay", 118},      {"VKForward", 119}};
    for (const auto& [key, value] : numbers)
        expected.Put(section + key, value);
    EXPECT_EQ(TempTree::ReadAll(User("config.xml")), expected.Text());
    // The in-memory copy must match the disk file byte for byte.
    EXPECT_EQ(memory.texts.at(User("config.xml")), expected.Text());
}
