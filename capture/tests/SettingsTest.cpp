#include "capture/Settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "capture/StreamSettings.h"
#include "capture/tests/support/LogCapture.h"
#include "platform/Registry.h"
#include "tests/support/TempTree.h"

using capture::CSettings;

namespace {

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { path = (tree / "common/Quorvane/Configuration/voip-sip.xml").string(); }
    void WriteFile(const std::string& settings)
    {
        TempTree::WriteAll(path, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<profile version=\"1\">"
                                 "<section name=\"settings\">" +
                                     settings + "</section></profile>\n");
    }
    platform::RegistryKey Registry() { return *platform::RegistryKey::Open(CSettings::kRegistryKey, true); }
    TempTree tree;
    std::string path;
};

} // namespace

TEST_F(SettingsTest, DefaultPathIsTheMakerConfigurationFolder)
{
    EXPECT_EQ(CSettings::DefaultPath(), path);
}

TEST_F(SettingsTest, GetReadsTheOpenedDocumentOnly)
{
    WriteFile("<CaptureDevice>eth0</CaptureDevice><Empty></Empty>");
    Registry().SetString("Other", "from registry");
    CSettings settings(path);
    EXPECT_EQ(settings.Get("CaptureDevice"), ""); // not opened yet
    settings.Open();
    EXPECT_EQ(settings.Get("CaptureDevice"), "eth0");
    EXPECT_EQ(settings.Get("Other"), ""); // no fallback
    settings.Set("CaptureDevice", "eth1");
    EXPECT_EQ(settings.Get("CaptureDevice"), "eth0");
    EXPECT_EQ(settings.GetEntry("CaptureDevice"), "eth1");
    settings.Open();
    EXPECT_EQ(settings.Get("CaptureDevice"), "eth1");
}

// GetEntry parses the file again only when it changed, and sees every change: one of the
// same size made at once after a read (within one step of the file clock), one made after
// the file had settled, a removed file, and what Set wrote.
TEST_F(SettingsTest, GetEntrySeesEveryChangeOfTheFile)
{
    CSettings settings(path);
    WriteFile("<DTMFPauseTimeout>5</DTMFPauseTimeout>");
    EXPECT_EQ(settings.GetEntry("DTMFPauseTimeout"), "5");
    WriteFile("<DTMFPauseTimeout>7</DTMFPauseTimeout>"); // same size, maybe the same time
    EXPECT_EQ(settings.GetEntry("DTMFPauseTimeout"), "7");
    // Settled: the file's time lies well in the past, and it is read once more.
    const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    EXPECT_EQ(settings.GetEntry("DTMFPauseTimeout"), "7");
    EXPECT_EQ(settings.GetEntry("DTMFPauseTimeout"), "7"); // unchanged: not parsed again
    WriteFile("<DTMFPauseTimeout>8</DTMFPauseTimeout>");
    EXPECT_EQ(settings.GetEntry("DTMFPauseTimeout"), "8");
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    EXPECT_EQ(settings.GetEntry("DTMFPauseTimeout"), "8");
    settings.Set("DTMFPauseTimeout", "9");
    EXPECT_EQ(settings.GetEntry("DTMFPauseTimeout"), "9");
    std::filesystem::remove(path);
    EXPECT_EQ(settings.GetEntry("DTMFPauseTimeout"), "");
}

TEST_F(SettingsTest, GetEntryFallsBackToTheRegistryForWhatTheFileLacks)
{
    WriteFile("<ProcessDTMF>2</ProcessDTMF><DTMFStopKey></DTMFStopKey>");
    auto key = Registry();
    key.SetNumber("DTMFStopKey", 35);
    key.SetNumber("DTMFMethod", 0xFFFFFFFF);
    key.SetString("Comment", "text value");
    key.SetString("Huge", std::string(CSettings::kMaxValue + 1, 'h'));
    CSettings settings(path);
    EXPECT_EQ(settings.GetEntry("ProcessDTMF"), "2");
    EXPECT_EQ(settings.GetEntry("DTMFStopKey"), ""); // an empty element beats the registry
    EXPECT_EQ(settings.GetEntry("DTMFMethod"), "-1");
    EXPECT_EQ(settings.GetEntry("Comment"), "text value");
    EXPECT_EQ(settings.GetEntry("Huge"), "");
    EXPECT_EQ(settings.GetEntry("Nowhere"), "");
}

// The capture path takes a value whole (a long filter list cut short would be used as a
// different filter); what a host reads through GetEntry is cut to its buffer.
TEST_F(SettingsTest, GetTakesLongValuesWholeAndGetEntryCutsThemTo2048)
{
    WriteFile("<Long>" + std::string(3000, 'v') + "</Long>");
    CSettings settings(path);
    settings.Open();
    EXPECT_EQ(settings.Get("Long"), std::string(3000, 'v'));
    EXPECT_EQ(settings.GetEntry("Long").size(), 2048u);
}

TEST_F(SettingsTest, MalformedOrSectionlessFileIsLeftByteIdentical)
{
    for (std::string content :
         {std::string("<profile><section name=\"settings\"><A>1</A></profile>"),
          std::string("<profile version=\"1\"><section name=\"Settings\"/></profile>")}) {
        TempTree::WriteAll(path, content);
        CSettings settings(path);
        EXPECT_EQ(settings.Set("A", "2"), 0);
        EXPECT_EQ(TempTree::ReadAll(path), content);
    }
}

// A key becomes an element's name: one that cannot be a name is refused with a log line, and
// the file, which stays readable, keeps its keys.
TEST_F(SettingsTest, KeysThatAreNoElementNamesAreRefused)
{
    WriteFile("<CaptureDevice>eth0</CaptureDevice>");
    const std::string before = TempTree::ReadAll(path);
    LogCapture log;
    CSettings settings(path);
    for (const char* key : {"bad key", "", "1st", "-a", ".a", "a<b", "a&b", "a\"b", "a/b", "a=b", "x\ty"}) {
        EXPECT_EQ(settings.Set(key, "v"), 0);
        EXPECT_TRUE(log.Has(std::string("CSettings::Set: *** ERROR *** '") + key +
                            "' is not a valid key name; not written.\n"))
            << key;
        EXPECT_EQ(TempTree::ReadAll(path), before) << key;
    }
    for (const char* key : {"PhoneIP_1001", "_a", "a-b.c", "ns:key", "Gr\xC3\xB6\xC3\x9F"})
        settings.Set(key, key);
    settings.Open();
    EXPECT_EQ(settings.Get("CaptureDevice"), "eth0");
    for (const char* key : {"PhoneIP_1001", "_a", "a-b.c", "ns:key", "Gr\xC3\xB6\xC3\x9F"})
        EXPECT_EQ(settings.Get(key), key);
    settings.Set("Value", "<&>\"' \x01 end");
    settings.Open();
    EXPECT_EQ(settings.Get("Value"), "<&>\"' \x01 end");
}

// A file that cannot be read is reported when it is opened, with its path and the reason.
TEST_F(SettingsTest, OpenSaysWhichFileFailedAndWhy)
{
    struct Case
    {
        const char* content; // nullptr: no file
        const char* reason;
    } cases[] = {
        {"<profile version=\"1\">\n<section name=\"settings\">\n<bad key>1</bad key></section></profile>",
         " at line 3, column "},
        {"", "Cannot read the settings file"},
        {nullptr, "No such file"},
        {"<profile version=\"1\"><section name=\"Settings\"/></profile>", "has no settings section"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        if (c.content)
            TempTree::WriteAll(path, c.content);
        LogCapture log;
        CSettings settings(path);
        settings.Open();
        EXPECT_TRUE(log.Has("CSettings::Open: *** ERROR *** ")) << log.text;
        EXPECT_TRUE(log.Has("'" + path + "'")) << log.text;
        EXPECT_TRUE(log.Has(c.reason)) << log.text;
    }
    WriteFile("<A>1</A>");
    LogCapture log;
    CSettings settings(path);
    settings.Open();
    EXPECT_FALSE(log.Has("*** ERROR ***")) << log.text;
}

TEST_F(SettingsTest, SetCreatesAMissingFileAndKeepsOtherKeys)
{
    CSettings settings(path);
    settings.Set("SetupMode", "true");
    settings.Set("SerialNo", "1111000000");
    settings.Set("SetupMode", "false");
    settings.Open();
    EXPECT_EQ(settings.Get("SetupMode"), "false");
    EXPECT_EQ(settings.Get("SerialNo"), "1111000000");
    EXPECT_NE(TempTree::ReadAll(path).find("<section name=\"settings\">"), std::string::npos);
}

TEST_F(SettingsTest, DTMFWriteBackConvertsKeysAndLeavesUnchangedValues)
{
    WriteFile("<ProcessDTMF>7</ProcessDTMF><DTMFStopKey>#</DTMFStopKey><DTMFRestartKey>xy</DTMFRestartKey>"
              "<DTMFMethod>1</DTMFMethod><ForceG722Mode>2</ForceG722Mode>");
    CSettings settings(path);
    DTMFSettings s = settings.WriteBackDTMF();
    EXPECT_EQ(s.processDTMF, 0); // limited for use, kept in the file
    EXPECT_EQ(s.stopKey, '#');
    EXPECT_EQ(s.restartKey, 0);
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.forceG722Mode, 2);
    EXPECT_EQ(settings.GetEntry("ProcessDTMF"), "7");
    EXPECT_EQ(settings.GetEntry("DTMFStopKey"), "35");
    EXPECT_EQ(settings.GetEntry("DTMFRestartKey"), "xy"); // not a key: not written
    std::string before = TempTree::ReadAll(path);
    settings.WriteBackDTMF();
    EXPECT_EQ(TempTree::ReadAll(path), before);
    EXPECT_EQ(settings.DTMF().stopKey, '#');
}

TEST_F(SettingsTest, DTMFWriteBackWithoutFileTakesTheRegistry)
{
    auto key = Registry();
    key.SetNumber("ProcessDTMF", 1);
    key.SetNumber("DTMFStopKey", 42);
    CSettings settings(path);
    DTMFSettings s = settings.WriteBackDTMF();
    EXPECT_EQ(s.processDTMF, 1);
    EXPECT_EQ(s.stopKey, '*');
    settings.Open();
    EXPECT_EQ(settings.Get("ProcessDTMF"), "1");
    EXPECT_EQ(settings.Get("DTMFStopKey"), "42");
    EXPECT_EQ(settings.Get("DTMFMethod"), "0");
}

// Within a batch, a thread's streams share one read of the pause time-out (clamped as
// ever); a nested batch ending keeps it, another thread reads the file, and the first
// stream after the batch sees the change.
TEST_F(SettingsTest, PauseTimeoutIsReadOncePerBatchAndAfreshAfterIt)
{
    CSettings::ReleaseInstance(); // the library's object, on this test's tree
    WriteFile("<DTMFPauseTimeout>5</DTMFPauseTimeout>");
    {
        PauseTimeoutBatch batch;
        EXPECT_EQ(ReadPauseTimeout(), 5);
        WriteFile("<DTMFPauseTimeout>7</DTMFPauseTimeout>");
        EXPECT_EQ(ReadPauseTimeout(), 5);
        {
            PauseTimeoutBatch inner;
            EXPECT_EQ(ReadPauseTimeout(), 5);
        }
        EXPECT_EQ(ReadPauseTimeout(), 5);
        int elsewhere = -1;
        std::thread other([&elsewhere] { elsewhere = ReadPauseTimeout(); });
        other.join();
        EXPECT_EQ(elsewhere, 7);
    }
    EXPECT_EQ(ReadPauseTimeout(), 7);
    WriteFile("<DTMFPauseTimeout>999999</DTMFPauseTimeout>");
    {
        PauseTimeoutBatch batch;
        EXPECT_EQ(ReadPauseTimeout(), kMaxPauseTimeout);
        WriteFile("<DTMFPauseTimeout>-3</DTMFPauseTimeout>");
        EXPECT_EQ(ReadPauseTimeout(), kMaxPauseTimeout);
    }
    EXPECT_EQ(ReadPauseTimeout(), 0);
    CSettings::ReleaseInstance();
}
