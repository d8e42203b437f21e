// The settings model: what it reads from the five files and the plug-in's registry key,
// what it writes back, and that it writes nothing it has not changed.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

#include "common/SettingsFiles.h"

#include "config/PasswordHash.h"
#include "config/Settings.h"
#include "config/ZyRSettings.h"
#include "config/tests/ConfigFixture.h"
#include "platform/RegistryStore.h"

using namespace zyrconfig;
using namespace zyrtest;

namespace {

class SettingsModel : public testing::Test
{
protected:
    static std::string Written(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<profile version=\"1\">\n"
                           "  <section name=\"settings\">\n";
        for (const auto& [k, v] : keys)
            text += "    <" + k + (v.empty() ? "/>\n" : ">" + v + "</" + k + ">\n");
        return text + "  </section>\n</profile>\n";
    }
    static std::optional<int32_t> Registry(const std::string& name)
    {
        auto value = PluginKey().QueryValue(name);
        if (!value)
            return std::nullopt;
        return static_cast<int32_t>(value->number);
    }
    // The input trees: every file in the folder its reader uses, and the registry key.
    void WriteFullTree()
    {
        TempTree::WriteAll(ZyRSettings::EditorGlobalFile(), Doc({{"GlobalSettings", "0"}}));
        TempTree::WriteAll(ZyRSettings::EditorConfigFile(0),
                           Doc({{"DisableDelete", "1"},
                                {"HideSystray", "1"},
                                {"ShowSystrayRecInfo", "0"},
                                {"DisableManualRecord", "1"},
                                {"BlockExport", "1"},
                                {"RemoveExit", "0"},
                                {"HideRecorder", "1"},
                                {"RemoveOptions", "x"},
                                {"LockConfig", "1"},
                                {"PasswordHash", PasswordHash::Make("admin", 1000)}}));
        TempTree::WriteAll(ZyRSettings::DesktopGlobalFile(), Doc({{"GlobalSettings", "1"}}));
        TempTree::WriteAll(
            ZyRSettings::DesktopConfigFile(1),
            Doc({{"Path", "/calls"}, {"AllowHotkeys", "1"}, {"VKRewind", "176"}, {"VKPause", "179"}}));
        TempTree::WriteAll(ZyRSettings::RecorderGlobalFile(),
                           Doc({{"GlobalSettings", "0"}, {"LockGainControl", "0"}}));
        platform::RegistryKey key = PluginKey();
        const std::pair<const char*, int32_t> values[] = {
            {"DialOverrides", 0},   {"TriggerLevel", 40}, {"RemoteTriggerLevel", 41}, {"CallerLine", 2},
            {"IdDelay", 9},         {"RemoteOnly", 1},    {"UpdateMode", 3},          {"UpdateTime", 60},
            {"SilenceTime", 1500},  {"NMTriggerMode", 1}, {"ProcessDTMF", 3},         {"DTMFStopKey", '*'},
            {"DTMFRestartKey", '0'}};
        for (const auto& [name, value] : values)
            key.SetNumber(name, static_cast<uint32_t>(value));
    }
    TempTree tree_;
};

TEST_F(SettingsModel, LoadsEveryValueFromTheFilesItsReadersUse)
{
    WriteFullTree();
    ZyRSettings s;
    EXPECT_EQ(s.Load(), 1);
    EXPECT_EQ(s.GlobalSettings, 0);
    EXPECT_EQ(s.DisableDelete, 1);
    EXPECT_EQ(s.HideSystray, 1);
    EXPECT_EQ(s.ShowSystrayRecInfo, 0);
    EXPECT_EQ(s.DisableManualRecord, 1);
    EXPECT_EQ(s.BlockExport, 1);
    EXPECT_EQ(s.RemoveExit, 0);
    EXPECT_EQ(s.HideRecorder, 1);
    EXPECT_EQ(s.RemoveOptions, 0); // not a number
    EXPECT_EQ(s.LockConfig, 1);
    EXPECT_TRUE(s.CheckPassword("admin"));
    EXPECT_EQ(s.DesktopGlobalSettings, 1);
    EXPECT_EQ(s.AllowHotkeys, 1);
    EXPECT_EQ(s.VKRewind, 0xB0);
    EXPECT_EQ(s.VKPause, 0xB3);
    EXPECT_EQ(s.VKPlay, 0x76);
    EXPECT_EQ(s.VKForward, 0x77);
    EXPECT_EQ(s.LockGainControl, 0);
    EXPECT_EQ(s.DialOverrides, 0);
    EXPECT_EQ(s.TriggerLevel, 40);
    EXPECT_EQ(s.RemoteTriggerLevel, 41);
    EXPECT_EQ(s.CallerLine, 2);
    EXPECT_EQ(s.IdDelay, 9);
    EXPECT_EQ(s.RemoteOnly, 1);
    EXPECT_EQ(s.UpdateMode, 3);
    EXPECT_EQ(s.UpdateTime, 60);
    EXPECT_EQ(s.SilenceTime, 1500);
    EXPECT_EQ(s.NMTriggerMode, 1);
    EXPECT_EQ(s.ProcessDTMF, 3);
    EXPECT_EQ(s.DTMFStopKey, '*');
    EXPECT_EQ(s.DTMFRestartKey, '0');
}

TEST_F(SettingsModel, FirstRunTakesTheConstructionValuesAndOkWithoutChangesWritesNothing)
{
    ZyRSettings s;
    EXPECT_EQ(s.Load(), 0); // no registry key
    EXPECT_EQ(s.GlobalSettings, 1);
    EXPECT_EQ(s.DialOverrides, 1);
    EXPECT_EQ(s.DTMFStopKey, '#');
    const auto before = Snapshot(tree_.Root());
    EXPECT_TRUE(s.Save().empty());
    EXPECT_EQ(Snapshot(tree_.Root()), before);
}

TEST_F(SettingsModel, SavesChangedValuesExactlyInTheirFiles)
{
    WriteFullTree();
    ZyRSettings s;
    s.Load();
    s.GlobalSettings = 1; // the editor's config.xml moves to the common folder
    s.RemoveExit = 1;
    s.VKPlay = 0xB2;
    s.ProcessDTMF = 1;
    s.DTMFStopKey = '#';
    const std::string hash = s.PasswordHash;
    ASSERT_TRUE(s.Save().empty());
    EXPECT_EQ(TempTree::ReadAll(ZyRSettings::EditorGlobalFile()), Written({{"GlobalSettings", "1"}}));
    EXPECT_EQ(TempTree::ReadAll(ZyRSettings::EditorConfigFile(1)), Written({{"DisableDelete", "1"},
                                                                            {"HideSystray", "1"},
                                                                            {"ShowSystrayRecInfo", "0"},
                                                                            {"DisableManualRecord", "1"},
                                                                            {"BlockExport", "1"},
                                                                            {"RemoveExit", "1"},
                                                                            {"HideRecorder", "1"},
                                                                            {"RemoveOptions", "0"},
                                                                            {"LockConfig", "1"},
                                                                            {"PasswordHash", hash}}));
    EXPECT_EQ(Mode(ZyRSettings::EditorConfigFile(1)), 0660u); // machine-wide: the group writes it
    // The old per-user file stays as it was.
    EXPECT_NE(TempTree::ReadAll(ZyRSettings::EditorConfigFile(0)).find("<RemoveExit>0</RemoveExit>"),
              std::string::npos);
    // The player's file is updated in place: its own keys stay.
    EXPECT_EQ(TempTree::ReadAll(ZyRSettings::DesktopConfigFile(1)), Written({{"Path", "/calls"},
                                                                             {"AllowHotkeys", "1"},
                                                                             {"VKRewind", "176"},
                                                                             {"VKPause", "179"},
                                                                             {"VKPlay", "178"},
                                                                             {"VKForward", "119"},
                                                                             {"BlockExport", "1"},
                                                                             {"DisableDelete", "1"}}));
    EXPECT_EQ(Registry("ProcessDTMF"), 1);
    EXPECT_EQ(Registry("DTMFStopKey"), '#');
    EXPECT_EQ(Registry("DTMFRestartKey"), '0');
    EXPECT_EQ(Registry("TriggerLevel"), 40);
}

TEST_F(SettingsModel, EditorGlobalWithoutTheKeyMeansTheUsersFolder)
{
    TempTree::WriteAll(ZyRSettings::EditorGlobalFile(), Doc({}));
    TempTree::WriteAll(ZyRSettings::EditorConfigFile(0), Doc({{"HideSystray", "1"}}));
    TempTree::WriteAll(ZyRSettings::EditorConfigFile(1), Doc({{"HideSystray", "0"}}));
    ZyRSettings s;
    s.Load();
    EXPECT_EQ(s.GlobalSettings, 0);
    EXPECT_EQ(s.HideSystray, 1);
}

TEST_F(SettingsModel, LockedGainControlLeavesTheRegistryAlone)
{
    WriteFullTree();
    TempTree::WriteAll(ZyRSettings::RecorderGlobalFile(), Doc({{"LockGainControl", "1"}}));
    ZyRSettings s;
    EXPECT_EQ(s.Load(), 1);
    EXPECT_EQ(s.DialOverrides, 1);
    EXPECT_EQ(s.ProcessDTMF, 0);
    s.ProcessDTMF = 2;
    const std::string registry = TempTree::ReadAll(PluginKey().File());
    EXPECT_TRUE(s.Save().empty());
    EXPECT_EQ(TempTree::ReadAll(PluginKey().File()), registry);
}

TEST_F(SettingsModel, NegativeTriggerLevelLoadsAsZeroForBothAndOkWritesZeroBack)
{
    WriteFullTree();
    PluginKey().SetNumber("TriggerLevel", static_cast<uint32_t>(-5));
    ZyRSettings s;
    s.Load();
    EXPECT_EQ(s.TriggerLevel, 0);
    EXPECT_EQ(s.RemoteTriggerLevel, 0);
    ASSERT_TRUE(s.Save().empty());
    EXPECT_EQ(Registry("TriggerLevel"), 0);
    EXPECT_EQ(Registry("RemoteTriggerLevel"), 0);
    EXPECT_EQ(Registry("CallerLine"), 2);
}

TEST_F(SettingsModel, HotkeysAreNotStoredWithoutAPlayerSettingsFile)
{
    ZyRSettings s;
    s.Load();
    s.AllowHotkeys = 1;
    EXPECT_TRUE(s.Save().empty());
    EXPECT_FALSE(Exists(ZyRSettings::DesktopConfigFile(0)));
}

TEST_F(SettingsModel, AnEditorFileThatDoesNotParseIsReportedAndLeftAlone)
{
    const std::string broken = "<profile><section";
    for (const std::string& path : {ZyRSettings::EditorConfigFile(0), ZyRSettings::EditorGlobalFile()}) {
        SCOPED_TRACE(path);
        std::filesystem::remove(ZyRSettings::EditorConfigFile(0));
        std::filesystem::remove(ZyRSettings::EditorGlobalFile());
        TempTree::WriteAll(path, broken);
        ZyRSettings s;
        s.Load();
        s.HideSystray = 1;
        s.GlobalSettings = 0;
        auto errors = s.Save();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(path + " does not parse"), std::string::npos);
        EXPECT_EQ(TempTree::ReadAll(path), broken);
    }
}

// The files and the registry key given as texts in memory load and save exactly as the same
// texts on disk: the same values, the same errors and the same bytes written; and nothing
// of a run in memory reaches the disk.
TEST_F(SettingsModel, FilesAndKeyInMemoryLoadAndSaveAsTheSameFilesOnDisk)
{
    struct Case
    {
        const char* name;
        std::function<void()> write; // the input tree on disk
    };
    const std::string keyFile = PluginKey().File().string();
    const Case cases[] = {
        {"every file", [this] { WriteFullTree(); }},
        {"the plug-in's file wins, the player's config does not parse",
         [this] {
             WriteFullTree();
             TempTree::WriteAll(PluginSettingsFile(), Doc({{"ProcessDTMF", "2"}, {"DTMFStopKey", "35"}}));
             TempTree::WriteAll(ZyRSettings::DesktopConfigFile(1), "<profile><section");
         }},
        {"an editor file that does not parse, and no registry key",
         [this, keyFile] {
             WriteFullTree();
             std::filesystem::remove(keyFile);
             TempTree::WriteAll(ZyRSettings::EditorConfigFile(0), "<profile><section");
         }},
        {"a registry key that does not parse", [this, keyFile] {
             WriteFullTree();
             TempTree::WriteAll(keyFile, "<key><value");
         }}};
    auto change = [](ZyRSettings& s) {
        s.GlobalSettings ^= 1;
        s.RemoveExit ^= 1;
        s.VKPlay = 0xB2;
        s.TriggerLevel += 1;
        s.ProcessDTMF ^= 1;
        s.DTMFRestartKey = '5';
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(tree_.Root());
        c.write();
        const auto before = Snapshot(tree_.Root());
        SettingsTexts files;
        for (const auto& [path, text] : before)
            files.texts[path] = text.first;
        platform::RegistryTexts registry(files.texts);

        ZyRSettings inMemory({files, registry});
        const int memoryLoad = inMemory.Load();
        change(inMemory);
        const std::vector<std::string> memoryErrors = inMemory.Save();
        EXPECT_EQ(Snapshot(tree_.Root()), before);

        ZyRSettings onDisk;
        EXPECT_EQ(onDisk.Load(), memoryLoad);
        EXPECT_EQ(onDisk.TriggerLevel + 1, inMemory.TriggerLevel);
        EXPECT_EQ(onDisk.DTMFStopKey, inMemory.DTMFStopKey);
        EXPECT_EQ(onDisk.VKRewind, inMemory.VKRewind);
        change(onDisk);
        EXPECT_EQ(onDisk.Save(), memoryErrors);
        std::map<std::string, std::string> written;
        for (const auto& [path, text] : Snapshot(tree_.Root()))
            written[path] = text.first;
        EXPECT_EQ(files.texts, written);
    }
}

// A link to no file where a settings file belongs is there, unreadable: it is reported and
// left as it is, never replaced by a file made from defaults.
TEST_F(SettingsModel, ALinkToNoFileInPlaceOfASettingsFileIsLeftAlone)
{
    const std::string path = ZyRSettings::EditorConfigFile(0);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::create_symlink(tree_.Root() / "elsewhere" / "config.xml", path);
    ZyRSettings s;
    s.Load();
    s.GlobalSettings = 0;
    s.HideSystray = 1;
    const auto errors = s.Save();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(path + " does not parse"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST_F(SettingsModel, DTMFValuesAlsoGoIntoThePluginFileWhichWinsOnLoad)
{
    WriteFullTree();
    TempTree::WriteAll(PluginSettingsFile(),
                       Doc({{"CaptureDevice", "eth0"}, {"ProcessDTMF", "2"}, {"DTMFStopKey", "35"}}));
    ZyRSettings s;
    s.Load();
    EXPECT_EQ(s.ProcessDTMF, 2);      // the plug-in's file, not the registry's 3
    EXPECT_EQ(s.DTMFStopKey, '#');    // written back by the plug-in as a decimal code
    EXPECT_EQ(s.DTMFRestartKey, '0'); // only in the registry
    s.ProcessDTMF = 3;
    s.DTMFRestartKey = '5';
    ASSERT_TRUE(s.Save().empty());
    CSettings plugin(PluginSettingsFile());
    EXPECT_EQ(plugin.GetValue("CaptureDevice"), "eth0");
    EXPECT_EQ(plugin.GetValue("ProcessDTMF"), "3");
    EXPECT_EQ(plugin.GetValue("DTMFStopKey"), "35");
    EXPECT_EQ(plugin.GetValue("DTMFRestartKey"), "53");
    EXPECT_EQ(Registry("DTMFRestartKey"), '5');
}

TEST_F(SettingsModel, PasswordIsStoredOnlyAsASaltedHash)
{
    ZyRSettings s;
    s.Load();
    s.LockConfig = 1;
    s.SetPassword("s3cret!");
    ASSERT_TRUE(s.Save().empty());
    const std::string text = TempTree::ReadAll(ZyRSettings::EditorConfigFile(1));
    EXPECT_EQ(text.find("s3cret!"), std::string::npos);
    EXPECT_EQ(text.find("<Password>"), std::string::npos);
    ZyRSettings again;
    again.Load();
    EXPECT_TRUE(PasswordHash::LooksLikeHash(again.PasswordHash));
    EXPECT_TRUE(again.CheckPassword("s3cret!"));
    EXPECT_FALSE(again.CheckPassword("s3cret"));
    EXPECT_FALSE(again.CheckPassword("S3CRET!"));
    EXPECT_FALSE(again.CheckPassword(""));
}

TEST_F(SettingsModel, OldClearPasswordIsHashedAndReplacedOnTheNextSave)
{
    TempTree::WriteAll(ZyRSettings::EditorConfigFile(1),
                       Doc({{"LockConfig", "1"}, {"Password", "legacy pw"}, {"EnableLogging", "1"}}));
    ZyRSettings s;
    s.Load();
    EXPECT_TRUE(s.CheckPassword("legacy pw"));
    EXPECT_FALSE(s.CheckPassword("legacy"));
    ASSERT_TRUE(s.Save().empty());
    const std::string text = TempTree::ReadAll(ZyRSettings::EditorConfigFile(1));
    EXPECT_EQ(text.find("legacy pw"), std::string::npos);
    EXPECT_NE(text.find("<PasswordHash>pbkdf2-sha256$"), std::string::npos);
    ZyRSettings again;
    again.Load();
    EXPECT_TRUE(again.CheckPassword("legacy pw"));
}

TEST(PasswordHash, ValuesCarryTheirParametersAndBrokenValuesMatchNothing)
{
    const std::string a = PasswordHash::Make("pw", 1000);
    const std::string b = PasswordHash::Make("pw", 1000);
    EXPECT_NE(a, b); // salted
    EXPECT_EQ(a.rfind("pbkdf2-sha256$1000$", 0), 0u);
    EXPECT_TRUE(PasswordHash::Verify("pw", a));
    EXPECT_TRUE(PasswordHash::Verify("pw", b));
    for (const std::string& bad : {std::string(""), std::string("pw"), std::string("pbkdf2-sha256$0$00$00"),
                                   std::string("pbkdf2-sha256$99999999999$00$00"),
                                   std::string("pbkdf2-sha256$10$zz$00"), a.substr(0, a.size() - 1)})
        EXPECT_FALSE(PasswordHash::Verify("pw", bad)) << bad;
}

TEST(PasswordHash, MatchesAnIndependentPbkdf2)
{
    // python3 -c "import hashlib;print(hashlib.pbkdf2_hmac('sha256',b'password',b'salt',4096).hex())"
    EXPECT_TRUE(PasswordHash::Verify(
        "password",
        "pbkdf2-sha256$4096$73616c74$c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
}

} // namespace

namespace {

TEST(PluginFile, SetValueKeepsOtherKeysAndReplacesOnlyASectionlessFile)
{
    TempTree tree;
    const std::string path = PluginSettingsFile();
    TempTree::WriteAll(path, Doc({{"CaptureDevice", "eth1"}, {"FilterOnMAC", "true"}}));
    CSettings file(path);
    ASSERT_EQ(file.SetBool("FilterOnMAC", false), "");
    ASSERT_EQ(file.SetValue("AvayaH323", "true"), "");
    EXPECT_EQ(file.GetValue("CaptureDevice"), "eth1");
    EXPECT_EQ(file.GetValue("FilterOnMAC"), "false");
    EXPECT_TRUE(file.GetBool("AvayaH323"));

    TempTree::WriteAll(path, "<?xml version=\"1.0\"?>\n<profile version=\"1\"><other/></profile>\n");
    ASSERT_EQ(file.SetInt("ProcessDTMF", 2), "");
    EXPECT_EQ(TempTree::ReadAll(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<profile version=\"1\">\n"
                                       "  <section name=\"settings\">\n    <ProcessDTMF>2</ProcessDTMF>\n"
                                       "  </section>\n</profile>\n");
}

} // namespace
