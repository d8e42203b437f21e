// The plug-in's settings file as the phone page writes it: both passes byte for byte, the
// split of a phone's address, and files that must not be replaced or cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "setup/tests/SetupFixture.h"

using namespace zyrsetup;
using namespace zyrtest;

namespace {

// ZYR_SOURCE_DIR locates the golden files in the source tree, not in the test's temporary tree.
std::string Golden(const std::string& name)
{
    return TempTree::ReadAll(ZYR_SOURCE_DIR "/setup/tests/golden/" + name);
}

using SettingsFile = SetupFixture;

TEST_F(SettingsFile, SetupPassAndFinalPassMatchTheirGoldenFiles)
{
    ToPhonePage();
    // The setup pass is compared on entry to the phone page, before any phone is reported.
    EXPECT_EQ(Settings(), Golden("voip-sip-setup.xml"));
    ReportPhones();
    wizard_->Terminal().Select({1});
    ASSERT_TRUE(wizard_->Next());
    EXPECT_EQ(Settings(), Golden("voip-sip-final.xml"));
    struct stat st
    {
    };
    // The file must exist after the final pass for its mode bits to be checked.
    ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u); // machine-wide: every member of the group writes it
}

// A parseable file holding a key this program does not write is replaced whole: the result still
// equals the golden setup pass.
TEST_F(SettingsFile, KeysOfOthersAreGoneAfterTheWholeFileIsWritten)
{
    TempTree::WriteAll(SettingsPath(),
                       "<profile version=\"1\"><section name=\"settings\"><AvayaH323>true</AvayaH323>"
                       "</section></profile>");
    ToPhonePage();
    EXPECT_EQ(Settings(), Golden("voip-sip-setup.xml"));
}

TEST_F(SettingsFile, AddressIsSplitAtTheLastColonWithIPv6BracketsRemoved)
{
    const struct
    {
        const char* text;
        const char* ip;
        const char* port;
    } cases[] = {
        {"10.0.0.21:5000", "10.0.0.21", "5000"},
        {"[fe80::1]:5000", "fe80::1", "5000"},
        {"[2001:db8::7]:7000", "2001:db8::7", "7000"},
        {"5000", "", "5000"}, // no ':': all of it is the port
        {"", "", ""},
        {"10.0.0.21:", "10.0.0.21", ""},
        {"n/a", "", "n/a"},
    };
    // The split is at the last colon, so IPv6 colons stay in the address once the brackets are
    // removed. With no colon, the whole text, even "n/a", is the port.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PhoneAddress a = SplitPhoneAddress(c.text);
        EXPECT_EQ(a.ip, c.ip);
        EXPECT_EQ(a.port, c.port);
    }
}

TEST_F(SettingsFile, AnIPv6PhoneIsWrittenWithoutBrackets)
{
    ToPhonePage();
    // Port 1110000009 is the only phone reported, so it is row 0.
    plugin_.SetPhone(1110000009, "3000", "[2001:db8::20]:5000", "00:1b:ba:00:00:30", "0", "PCMU");
    plugin_.Fire(1110000009, 20);
    wizard_->Terminal().DrainEvents();
    wizard_->Terminal().Select({0});
    ASSERT_TRUE(wizard_->Next());
    // Its texts are written under the _1110000000 keys, whatever the chosen port.
    EXPECT_NE(Settings().find("<PhonePort_1110000000>5000</PhonePort_1110000000>"), std::string::npos);
    EXPECT_NE(Settings().find("<PhoneIP_1110000000>2001:db8::20</PhoneIP_1110000000>"), std::string::npos);
}

TEST_F(SettingsFile, AnExistingFileThatDoesNotParseIsNeverReplacedAndEndsTheWizard)
{
    // The text is cut off mid-element, so it cannot parse as XML.
    const std::string broken = "<profile version=\"1\"><section name=\"settings\"><CaptureDevice>eth0";
    TempTree::WriteAll(SettingsPath(), broken);
    ToPhonePage();
    // The failure is recorded on entering the phone page, with exit code 2 and a detail naming the
    // parse error, and the file is left unchanged.
    ASSERT_TRUE(wizard_->State().failure);
    EXPECT_EQ(wizard_->State().failure->message, kSaveFailedMessage);
    EXPECT_EQ(wizard_->State().failure->exitCode, 2);
    EXPECT_NE(wizard_->State().failure->detail.find("does not parse"), std::string::npos);
    EXPECT_EQ(Settings(), broken);
    ReportPhones();
    wizard_->Terminal().Select({0});
    // Next is refused too, and the file and the closed plug-in stay as they were.
    EXPECT_FALSE(wizard_->Next());
    EXPECT_EQ(Settings(), broken);
    EXPECT_FALSE(plugin_.open);
}

TEST_F(SettingsFile, AFolderThatCannotBeWrittenEndsTheWizard)
{
    // The configuration folder's place is taken by a file.
    std::filesystem::remove_all(tree_ / "common/Quorvane/Configuration");
    TempTree::WriteAll(tree_ / "common/Quorvane/Configuration", "not a folder");
    wizard_->Start();
    ASSERT_TRUE(wizard_->Next());
    wizard_->NIC().Select({0});
    ASSERT_TRUE(wizard_->Next());
    // The server page's Next must write the settings, so it fails here and records the save
    // failure.
    EXPECT_FALSE(wizard_->Next());
    ASSERT_TRUE(wizard_->State().failure);
    EXPECT_EQ(wizard_->State().failure->message, kSaveFailedMessage);
}

} // namespace
