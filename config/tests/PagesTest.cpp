// The pages' enable rules and validation messages, what each page's OK stores, and the
// sheet: pages never shown store nothing, Cancel changes no file, failures keep it open.
#include <gtest/gtest.h>

#include "config/HotkeyTable.h"
#include "config/PasswordHash.h"
#include "config/PasswordPromptDlg.h"
#include "config/ZyRConfigDlg.h"
#include "config/tests/ConfigFixture.h"

using namespace zyrconfig;
using namespace zyrtest;

namespace {

class Pages : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("ZYR_PREFIX", ZYR_BINARY_DIR, 1);
        settings_.Load();
    }
    void TearDown() override { unsetenv("ZYR_PREFIX"); }
    TempTree tree_;
    ZyRSettings settings_;
};

// The eight hotkey controls must follow the Allow Hotkeys box. The nine other controls must stay
// enabled whether the box is on or off.
TEST_F(Pages, GeneralHotkeyListsFollowTheEnableBox)
{
    CGeneralPPage page(settings_);
    const int hotkeyControls[] = {1014, 1029, 1017, 1047, 1016, 1030, 1015, 1046};
    // Both states are checked on the same page, so a control that sticks enabled or sticks
    // disabled fails one of the two rounds. Streaming c names the failing control id in the
    // message.
    for (bool on : {false, true}) {
        page.SetChecked(CGeneralPPage::kAllowHotkeys, on);
        for (int c : hotkeyControls)
            EXPECT_EQ(page.Enabled(c), on) << c;
        for (int c : {1007, 1045, 1008, 1012, 1009, 1010, 1011, 1005, 1013})
            EXPECT_TRUE(page.Enabled(c)) << c;
    }
}

// Each hotkey code here is set to a value the test expects the kHotkeys list not to offer. The
// page then shows the F5 to F8 entries for Rewind, Pause, Play and Forward in that order.
TEST_F(Pages, GeneralUnknownCodesShowF5ToF8AndOkStoresThem)
{
    // Zero and 0xFFFF are included with the two ordinary codes, so an empty code and an
    // out-of-range code both take the fallback.
    settings_.VKRewind = 0x20;
    settings_.VKPause = 0;
    settings_.VKPlay = 0x41;
    settings_.VKForward = 0xFFFF;
    CGeneralPPage page(settings_);
    // HotkeyIndex returns an int index into kHotkeys. It is cast because the table is indexed by
    // size_t.
    EXPECT_EQ(kHotkeys[static_cast<size_t>(page.HotkeyIndex(CGeneralPPage::kRew))].name, "F5");
    EXPECT_EQ(kHotkeys[static_cast<size_t>(page.HotkeyIndex(CGeneralPPage::kPause))].name, "F6");
    EXPECT_EQ(kHotkeys[static_cast<size_t>(page.HotkeyIndex(CGeneralPPage::kPlay))].name, "F7");
    EXPECT_EQ(kHotkeys[static_cast<size_t>(page.HotkeyIndex(CGeneralPPage::kFFwd))].name, "F8");
    // OnOK writes the shown choices back, so the fallback entries replace the unmatched codes in
    // the model. The four stored codes come out consecutive, 0x74 to 0x77.
    page.OnOK();
    EXPECT_EQ(settings_.VKRewind, 0x74);
    EXPECT_EQ(settings_.VKPause, 0x75);
    EXPECT_EQ(settings_.VKPlay, 0x76);
    EXPECT_EQ(settings_.VKForward, 0x77);
}

// List indices 12 to 15 of the Play list store the four codes paired with them in media. The check
// boxes store 1 when checked and 0 when not.
TEST_F(Pages, GeneralMediaKeysAndFlagsAreStored)
{
    CGeneralPPage page(settings_);
    const std::pair<int, int> media[] = {{12, 0xB0}, {13, 0xB3}, {14, 0xB1}, {15, 0xB2}};
    for (const auto& [index, code] : media) {
        // The same page is reused and each OnOK overwrites VKPlay, so each round checks only the
        // selection it just made.
        page.SetHotkeyIndex(CGeneralPPage::kPlay, index);
        page.OnOK();
        EXPECT_EQ(settings_.VKPlay, code);
    }
    page.SetChecked(CGeneralPPage::kRemoveOptions, true);
    page.SetChecked(CGeneralPPage::kHideSystray, true);
    page.OnOK();
    EXPECT_EQ(settings_.RemoveOptions, 1);
    EXPECT_EQ(settings_.HideSystray, 1);
    // RemoveExit was never checked here, so the test expects OnOK to store 0 for it.
    EXPECT_EQ(settings_.RemoveExit, 0);
}

// Of actions 0 to 3, only action 3 enables the four key-list controls. Control 1002 stays enabled
// for every action.
TEST_F(Pages, DTMFKeyListsOnlyForTheMuteAction)
{
    CDTMFPPage page(settings_);
    for (int action = 0; action < 4; ++action) {
        page.SetAction(action);
        for (int c : {1005, 1003, 1006, 1004})
            EXPECT_EQ(page.Enabled(c), action == 3) << action << " " << c;
        EXPECT_TRUE(page.Enabled(1002));
    }
}

// A stop key the lists cannot show gives index -1. OnOK must then keep the stored character rather
// than overwrite it.
TEST_F(Pages, DTMFStoresTheKeyCharactersAndKeepsAValueTheListsDoNotOffer)
{
    settings_.DTMFStopKey = 'A'; // the plug-in knows A to D; the lists do not
    CDTMFPPage page(settings_);
    EXPECT_EQ(page.StopKeyIndex(), -1);
    // KeyIndex maps a key character to its list position. The restart key therefore loads as '#'
    // from the settings read in SetUp.
    EXPECT_EQ(page.RestartKeyIndex(), CDTMFPPage::KeyIndex('#'));
    page.SetAction(3);
    // Index 11 of the restart list is the '*' character, as the check after OnOK shows.
    page.SetRestartKeyIndex(11);
    page.OnOK();
    EXPECT_EQ(settings_.ProcessDTMF, 3);
    EXPECT_EQ(settings_.DTMFStopKey, 'A');
    EXPECT_EQ(settings_.DTMFRestartKey, '*');
}

// The case table fixes the password rules. With the lock on, no stored password and both edits
// empty, kMissing is returned. With a stored password, two empty edits are accepted and the old
// password is kept. Any difference between the two edits gives kMismatch, even with the lock off
// (last row). Every refusal points at kNewPassword.
TEST_F(Pages, AdministrationValidatesThePasswordEdits)
{
    settings_.LockConfig = 1;
    const struct
    {
        bool lock;
        bool stored;
        const char* first;
        const char* second;
        const char* message; // nullptr: accepted
    } cases[] = {
        {true, false, "", "", CSecurityPPage::kMissing},
        {true, true, "", "", nullptr},
        {true, true, "abc", "", CSecurityPPage::kMismatch},
        {true, true, "", "abc", CSecurityPPage::kMismatch},
        {true, false, "abc", "abd", CSecurityPPage::kMismatch},
        {true, false, "abc", "abc", nullptr},
        {false, false, "", "", nullptr},
        {false, false, "abc", "x", CSecurityPPage::kMismatch},
    };
    for (const auto& c : cases) {
        // The stored password is set before the page is built, so the constructor sees this case's
        // state.
        if (c.stored)
            settings_.SetPassword("old");
        else
            settings_.ClearPassword();
        CSecurityPPage page(settings_);
        page.SetLocked(c.lock);
        page.SetNewPassword(c.first);
        page.SetConfirmation(c.second);
        auto error = page.Validate();
        if (!c.message) {
            EXPECT_FALSE(error) << c.first << "/" << c.second;
        } else {
            // ASSERT rather than EXPECT, so an empty optional is never dereferenced on the next
            // two lines.
            ASSERT_TRUE(error) << c.first << "/" << c.second;
            EXPECT_EQ(error->message, c.message);
            EXPECT_EQ(error->control, CSecurityPPage::kNewPassword);
        }
    }
}

// These are the Administration page's OnOK rules. Empty edits keep the stored password, a
// confirmed new one replaces it, and unlocking drops both the password and the lock.
TEST_F(Pages, AdministrationOkRules)
{
    settings_.SetPassword("old");
    settings_.LockConfig = 1;
    {
        CSecurityPPage page(settings_);
        // The stored password is only a hash check away; the edit always starts empty.
        EXPECT_EQ(page.NewPassword(), ""); // never pre-filled
        page.OnOK();
        EXPECT_TRUE(settings_.CheckPassword("old")); // both empty: kept
    }
    {
        CSecurityPPage page(settings_);
        page.SetNewPassword("new");
        page.SetConfirmation("new");
        page.OnOK();
        EXPECT_TRUE(settings_.CheckPassword("new"));
    }
    {
        // OnOK is called here without Validate. Clearing the lock must discard the typed text and
        // remove the password even though no confirmation was entered.
        CSecurityPPage page(settings_);
        page.SetLocked(false);
        page.SetNewPassword("ignored");
        page.OnOK();
        EXPECT_FALSE(settings_.HasPassword());
        EXPECT_EQ(settings_.LockConfig, 0);
    }
    // settings_ now has LockConfig 0 from the previous block. Each fresh page therefore starts
    // with these four controls disabled, and setting the lock enables them.
    for (int c : {1018, 1019, 1004, 1005}) {
        CSecurityPPage page(settings_);
        EXPECT_FALSE(page.Enabled(c));
        page.SetLocked(true);
        EXPECT_TRUE(page.Enabled(c));
    }
}

// The scope index is the inverse of GlobalSettings. Index 0 stores 1, and index 1 stores 0. Each
// starting value is tried, then both indices are written in turn.
TEST_F(Pages, AdministrationEveryoneMeansTheCommonFolder)
{
    for (int global : {0, 1}) {
        settings_.GlobalSettings = global;
        CSecurityPPage page(settings_);
        EXPECT_EQ(page.Scope(), global == 1 ? 0 : 1);
        page.SetScope(0);
        page.OnOK();
        EXPECT_EQ(settings_.GlobalSettings, 1);
        page.SetScope(1);
        page.OnOK();
        EXPECT_EQ(settings_.GlobalSettings, 0);
    }
}

// The file has both MAC and IP filters false, with two different spellings, and no URI key. The
// page must show index 0 (MAC). AvayaH323 is absent from the file, so it is read from the plugin
// registry key.
TEST_F(Pages, VoIPShowsMACWhenNoFilterIsSetAndOkSetsExactlyOne)
{
    TempTree::WriteAll(PluginSettingsFile(),
                       Doc({{"FilterOnMAC", "false"}, {"FilterOnIP", "False"}, {"SetupMode", "1"}}));
    PluginKey().SetString("AvayaH323", "true");
    CVoIPPPage page;
    page.OnInitDialog();
    EXPECT_EQ(page.Filter(), 0);
    EXPECT_TRUE(page.AvayaH323()); // from the registry
    EXPECT_FALSE(page.SkipFirmwareCheck());
    // Indices run 2, 1, 0 so that each round switches away from the previous round's filter. OnOK
    // must write all three keys each time, exactly one of them "true", and keep unrelated keys
    // such as SetupMode.
    for (int filter : {2, 1, 0}) {
        page.SetFilter(filter);
        ASSERT_EQ(page.OnOK(), "");
        // The file is reopened every round so the values checked are the ones this OnOK wrote to
        // disk.
        CSettings file(PluginSettingsFile());
        EXPECT_EQ(file.GetValue("FilterOnMAC"), filter == 0 ? "true" : "false");
        EXPECT_EQ(file.GetValue("FilterOnIP"), filter == 1 ? "true" : "false");
        EXPECT_EQ(file.GetValue("FilterOnURI"), filter == 2 ? "true" : "false");
        EXPECT_EQ(file.GetValue("AvayaH323"), "true");
        EXPECT_EQ(file.GetValue("SetupMode"), "1");
    }
}

// When several filters read as true, the first of MAC, IP, URI wins. Texts other than true, such
// as "x" and the empty string, count as unset, so the last row falls through to URI.
TEST_F(Pages, VoIPFilterOrderIsMACThenIPThenURI)
{
    const struct
    {
        const char *mac, *ip, *uri;
        int index;
    } cases[] = {{"true", "true", "true", 0}, {"false", "true", "true", 1}, {"x", "", "true", 2}};
    for (const auto& c : cases) {
        TempTree::WriteAll(PluginSettingsFile(),
                           Doc({{"FilterOnMAC", c.mac}, {"FilterOnIP", c.ip}, {"FilterOnURI", c.uri}}));
        CVoIPPPage page;
        page.OnInitDialog();
        EXPECT_EQ(page.Filter(), c.index);
    }
}

// The three boxes nest. Enable gates five controls. Proxy also gates two more. Own settings also
// gates eight more. Control 1012 is never disabled. The loop covers all eight combinations of the
// three bits.
TEST_F(Pages, CloudEnableRules)
{
    CCloudServicePPage page;
    page.OnInitDialog();
    const int enabledGroup[] = {1011, 1021, 1003, 1004, 1006};
    const int proxyGroup[] = {1007, 1008};
    const int ownGroup[] = {1009, 1010, 1019, 1020, 1000, 1001, 1013, 1014};
    for (int bits = 0; bits < 8; ++bits) {
        page.enabled = bits & 1;
        page.useProxy = bits & 2;
        page.ownSettings = bits & 4;
        for (int c : enabledGroup)
            EXPECT_EQ(page.Enabled(c), page.enabled) << bits << " " << c;
        for (int c : proxyGroup)
            EXPECT_EQ(page.Enabled(c), page.enabled && page.useProxy) << bits << " " << c;
        for (int c : ownGroup)
            EXPECT_EQ(page.Enabled(c), page.enabled && page.useProxy && page.ownSettings) << bits << " " << c;
        EXPECT_TRUE(page.Enabled(1012));
    }
}

TEST_F(Pages, CloudValidationMessages)
{
    const struct
    {
        bool enabled, proxy, own;
        const char *site, *address, *port;
        const char* message;
        int control;
    } cases[] = {
        {false, true, true, "", "", "", nullptr, 0},
        {true, false, false, "", "", "", CCloudServicePPage::kNoSiteCode, 1011},
        {true, true, true, "S", "", "8080", CCloudServicePPage::kNoAddress, 1009},
        {true, true, true, "S", "0.0.0.0", "8080", CCloudServicePPage::kNoAddress, 1009},
        {true, true, true, "S", "10.0.0.1", "", CCloudServicePPage::kNoPort, 1010},
        {true, true, false, "S", "", "", nullptr, 0},
        {true, false, true, "S", "", "", nullptr, 0},
        {true, true, true, "S", "10.0.0.1", "8080", nullptr, 0},
        {true, true, true, "S", "10.0.0.256", "8080", CCloudServicePPage::kBadAddress, 1009},
        {true, true, true, "S", "10.0.0.1", "65536", CCloudServicePPage::kBadPort, 1010},
        {false, false, false, "", "", "99999", CCloudServicePPage::kBadPort, 1010},
    };
    // One page serves every row. Each row sets all six fields, so nothing from an earlier row
    // affects a later one.
    CCloudServicePPage page;
    page.OnInitDialog();
    for (const auto& c : cases) {
        page.enabled = c.enabled;
        page.useProxy = c.proxy;
        page.ownSettings = c.own;
        page.siteCode = c.site;
        page.address = c.address;
        page.port = c.port;
        auto error = page.Validate();
        if (!c.message) {
            EXPECT_FALSE(error) << c.site << c.address << c.port;
        } else {
            ASSERT_TRUE(error) << c.site << c.address << c.port;
            EXPECT_EQ(error->message, c.message);
            EXPECT_EQ(error->control, c.control);
        }
    }
}

// RecordOn loads as outgoing only, and UseWindowsProxyProfile true loads as ownSettings false.
// After OK, the lost bit from the file must survive next to the new incoming bit, and UserName
// must be kept although the page never set it.
TEST_F(Pages, CloudOkStoresThePageValuesAndKeepsTheLostBit)
{
    TempTree::WriteAll(
        CloudServiceSettings::DefaultPath(),
        Doc({{"RecordOn", "lost;outgoing;"}, {"UserName", "acct"}, {"UseWindowsProxyProfile", "true"}}));
    CCloudServicePPage page;
    page.OnInitDialog();
    EXPECT_TRUE(page.outgoing);
    EXPECT_FALSE(page.incoming);
    EXPECT_FALSE(page.ownSettings);
    page.enabled = true;
    page.siteCode = "SITE";
    page.incoming = true;
    page.outgoing = false;
    page.useProxy = true;
    page.ownSettings = true;
    page.address = "192.168.0.10";
    page.port = "3128";
    page.proxyUserName = "  proxy user \t";
    page.proxyPassword = "pp";
    // OnOK returns an error text, and the empty string means it succeeded.
    ASSERT_EQ(page.OnOK(), "");
    CloudServiceSettings stored;
    stored.Load();
    EXPECT_TRUE(stored.Enabled);
    EXPECT_EQ(stored.SiteCode, "SITE");
    EXPECT_EQ(stored.RecordOn, uint32_t{CloudServiceSettings::kIncoming | CloudServiceSettings::kLost});
    EXPECT_TRUE(stored.UseProxy);
    EXPECT_FALSE(stored.UseWindowsProxyProfile);
    EXPECT_EQ(stored.ProxyAddress, 0xC0A8000Au);
    EXPECT_EQ(stored.ProxyPort, 3128);
    // The proxy user name is stored with its leading and trailing spaces and tab removed.
    EXPECT_EQ(stored.ProxyUserName, "proxy user");
    EXPECT_EQ(stored.ProxyPassword, "pp");
    EXPECT_EQ(stored.UserName, "acct");
}

// Window events (OnCheck, OnSelect, OnText) must update both the page's value and the Controls()
// table that mirrors the window. Enable states that depend on a box must be recomputed at the same
// time.
TEST_F(Pages, WindowChangesReachTheValuesAndTheTableOfControls)
{
    CGeneralPPage general(settings_);
    general.OnCheck(CGeneralPPage::kAllowHotkeys, false);
    EXPECT_FALSE(general.Controls().Enabled(CGeneralPPage::kRewLabel));
    EXPECT_FALSE(general.Controls().Checked(CGeneralPPage::kAllowHotkeys));
    general.OnCheck(CGeneralPPage::kAllowHotkeys, true);
    general.OnSelect(CGeneralPPage::kPlayList, 12);
    EXPECT_TRUE(general.Checked(CGeneralPPage::kAllowHotkeys));
    EXPECT_TRUE(general.Controls().Enabled(CGeneralPPage::kFFwdList));
    EXPECT_EQ(general.HotkeyIndex(CGeneralPPage::kPlay), 12);
    // A list's text in the controls table is its selected index written as a number.
    EXPECT_EQ(general.Controls().Text(CGeneralPPage::kPlayList), "12");

    CDTMFPPage dtmf(settings_);
    dtmf.OnSelect(CDTMFPPage::kAction, CDTMFPPage::kMuteAction);
    dtmf.OnSelect(CDTMFPPage::kStopList, 11);
    EXPECT_TRUE(dtmf.Controls().Enabled(CDTMFPPage::kStopLabel));
    EXPECT_EQ(dtmf.StopKeyIndex(), 11);
    EXPECT_EQ(dtmf.Controls().Text(CDTMFPPage::kAction), "3");

    CSecurityPPage security(settings_);
    security.OnCheck(CSecurityPPage::kJustMe, true);
    // Unchecking kJustMe is what the window reports when its neighbour is picked. It alone must
    // not move the scope away from 1.
    security.OnCheck(CSecurityPPage::kJustMe, false); // cleared by its neighbour: no change of its own
    security.OnCheck(CSecurityPPage::kLockConfig, true);
    security.OnText(CSecurityPPage::kNewPassword, "abc");
    EXPECT_EQ(security.Scope(), 1);
    EXPECT_FALSE(security.Controls().Checked(CSecurityPPage::kEveryone));
    EXPECT_TRUE(security.Controls().Enabled(CSecurityPPage::kConfirmLabel));
    EXPECT_EQ(security.NewPassword(), "abc");

    CVoIPPPage voip;
    voip.OnInitDialog();
    // Checking kByURI selects filter 2 and must uncheck kByMAC in the table, since only one filter
    // is kept.
    voip.OnCheck(CVoIPPPage::kByURI, true);
    voip.OnCheck(CVoIPPPage::kAvayaH323, true);
    EXPECT_EQ(voip.Filter(), 2);
    EXPECT_TRUE(voip.AvayaH323());
    EXPECT_FALSE(voip.Controls().Checked(CVoIPPPage::kByMAC));
    EXPECT_TRUE(voip.Controls().Checked(CVoIPPPage::kByURI));

    CCloudServicePPage cloud;
    cloud.OnInitDialog();
    cloud.OnCheck(CCloudServicePPage::kEnable, true);
    cloud.OnCheck(CCloudServicePPage::kUseProxy, true);
    cloud.OnCheck(CCloudServicePPage::kOwnProxy, true);
    cloud.OnText(CCloudServicePPage::kPort, "8080");
    EXPECT_TRUE(cloud.ownSettings);
    EXPECT_EQ(cloud.port, "8080");
    EXPECT_TRUE(cloud.Controls().Enabled(CCloudServicePPage::kAddress));
    EXPECT_FALSE(cloud.Controls().Checked(CCloudServicePPage::kWindowsProxy));
    EXPECT_EQ(cloud.Controls().Text(CCloudServicePPage::kPort), "8080");
    // Clearing Enable must disable the whole nested group, including the own-proxy address field
    // that was enabled just above.
    cloud.OnCheck(CCloudServicePPage::kEnable, false);
    EXPECT_FALSE(cloud.Controls().Enabled(CCloudServicePPage::kSiteCode));
    EXPECT_FALSE(cloud.Controls().Enabled(CCloudServicePPage::kAddress));
}

// With LockConfig set, a prompt is needed. Check returns no message when the entry is accepted. An
// empty entry is accepted only while no password is stored. Once "Admin" is stored, the comparison
// is exact, so a different case, a trailing space or a prefix is refused with the literal message.
TEST_F(Pages, PasswordPromptRefusesAWrongPassword)
{
    settings_.LockConfig = 1;
    EXPECT_TRUE(CPasswordPromptDlg::Needed(settings_));
    CPasswordPromptDlg prompt(settings_);
    EXPECT_FALSE(prompt.Check("")); // no stored password: an empty entry opens
    EXPECT_EQ(prompt.Check("x").value_or(""), CPasswordPromptDlg::kWrongPassword);
    settings_.SetPassword("Admin");
    for (const char* wrong : {"", "admin", "Admin ", "Admi"})
        EXPECT_EQ(prompt.Check(wrong).value_or(""), "Wrong password entered.  Please try again.") << wrong;
    EXPECT_FALSE(prompt.Check("Admin"));
}

// WriteTree lays out a known tree. It writes the plugin and cloud files, editor and desktop files
// whose GlobalSettings values select config 1 and config 0, a password hash for "pw", and
// ProcessDTMF 0 in the plugin registry key.
class Sheet : public Pages
{
protected:
    void WriteTree()
    {
        TempTree::WriteAll(PluginSettingsFile(), Doc({{"FilterOnIP", "true"}, {"AvayaH323", "false"}}));
        TempTree::WriteAll(CloudServiceSettings::DefaultPath(),
                           Doc({{"Enabled", "false"}, {"SiteCode", "S"}}));
        TempTree::WriteAll(ZyRSettings::EditorGlobalFile(), Doc({{"GlobalSettings", "1"}}));
        TempTree::WriteAll(ZyRSettings::EditorConfigFile(1),
                           Doc({{"HideSystray", "0"}, {"PasswordHash", PasswordHash::Make("pw", 1000)}}));
        TempTree::WriteAll(ZyRSettings::DesktopGlobalFile(), Doc({{"GlobalSettings", "0"}}));
        TempTree::WriteAll(ZyRSettings::DesktopConfigFile(0), Doc({{"AllowHotkeys", "0"}}));
        PluginKey().SetNumber("ProcessDTMF", 0);
        // Reloading makes settings_ reflect the files just written, not the ones SetUp loaded.
        settings_.Load();
    }
};

// Cancel must leave every file byte for byte as it was, even after every page was shown and
// changed.
TEST_F(Sheet, CancelLeavesEveryFileByteForByte)
{
    WriteTree();
    const auto before = Snapshot(tree_.Root());
    {
        CZyRConfigDlg sheet(settings_);
        // Show returns false when the sheet refuses to move, so every page must be reachable from
        // a fresh sheet.
        for (int p = 0; p < CZyRConfigDlg::kPageCount; ++p)
            ASSERT_TRUE(sheet.Show(static_cast<CZyRConfigDlg::Page>(p)));
        sheet.General().SetChecked(CGeneralPPage::kHideSystray, true);
        sheet.VoIP().SetFilter(2);
        sheet.Cloud().enabled = true;
        sheet.DTMF().SetAction(1);
        sheet.Administration().SetScope(1);
        // The sheet's scope closes before the snapshot, so its destruction must not write anything
        // either.
        sheet.Cancel();
    }
    EXPECT_EQ(Snapshot(tree_.Root()), before);
}

// Only the model's General change is made; VoIP and Cloud are never shown. OK must leave the
// plugin file, the cloud file and the registry file untouched. The new HideSystray must land in
// editor config 1, which WriteTree's GlobalSettings 1 selects.
TEST_F(Sheet, PagesNeverShownWriteNothing)
{
    WriteTree();
    const std::string plugin = TempTree::ReadAll(PluginSettingsFile());
    const std::string cloud = TempTree::ReadAll(CloudServiceSettings::DefaultPath());
    const std::string registry = TempTree::ReadAll(PluginKey().File());
    CZyRConfigDlg sheet(settings_);
    sheet.General().SetChecked(CGeneralPPage::kHideSystray, true);
    ASSERT_TRUE(sheet.Ok());
    EXPECT_FALSE(sheet.Shown(CZyRConfigDlg::kVoIP));
    EXPECT_EQ(TempTree::ReadAll(PluginSettingsFile()), plugin);
    EXPECT_EQ(TempTree::ReadAll(CloudServiceSettings::DefaultPath()), cloud);
    EXPECT_EQ(TempTree::ReadAll(PluginKey().File()), registry);
    EXPECT_NE(TempTree::ReadAll(ZyRSettings::EditorConfigFile(1)).find("<HideSystray>1</HideSystray>"),
              std::string::npos);
}

// The VoIP page loads filter 1 from the file's FilterOnIP. After OK, the DTMF action must be in
// both the plugin settings file and the registry value, next to the VoIP change.
TEST_F(Sheet, OkRunsTheShownPagesAndSavesTheModel)
{
    WriteTree();
    CZyRConfigDlg sheet(settings_);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kVoIP));
    EXPECT_EQ(sheet.VoIP().Filter(), 1);
    sheet.VoIP().SetAvayaH323(true);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kDTMF));
    sheet.DTMF().SetAction(2);
    ASSERT_TRUE(sheet.Ok());
    CSettings plugin(PluginSettingsFile());
    EXPECT_EQ(plugin.GetValue("AvayaH323"), "true");
    EXPECT_EQ(plugin.GetValue("ProcessDTMF"), "2");
    EXPECT_EQ(PluginKey().QueryValue("ProcessDTMF")->number, 2u);
}

// A mismatched confirmation keeps the sheet on Administration and records the message and control.
// A later Ok must refuse the same way and write nothing.
TEST_F(Sheet, ARefusedPageKeepsTheSheetOnIt)
{
    WriteTree();
    CZyRConfigDlg sheet(settings_);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kAdministration));
    sheet.Administration().SetNewPassword("a");
    sheet.Administration().SetConfirmation("b");
    EXPECT_FALSE(sheet.Show(CZyRConfigDlg::kGeneral));
    EXPECT_EQ(sheet.Current(), CZyRConfigDlg::kAdministration);
    ASSERT_TRUE(sheet.LastError());
    EXPECT_EQ(sheet.LastError()->message, "The passwords entered do not match.");
    EXPECT_EQ(sheet.LastError()->control, 1004);
    const auto before = Snapshot(tree_.Root());
    EXPECT_FALSE(sheet.Ok());
    EXPECT_EQ(Snapshot(tree_.Root()), before);
}

// The plugin file is cut off mid-document, so saving VoIP fails. The error names the VoIP page and
// a parse failure, and the broken file is left exactly as written.
TEST_F(Sheet, AWriteFailureIsReportedAndKeepsTheSheetOpen)
{
    WriteTree();
    TempTree::WriteAll(PluginSettingsFile(), "<profile version=\"1\"><section name=\"settings\">");
    CZyRConfigDlg sheet(settings_);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kVoIP));
    EXPECT_FALSE(sheet.Ok());
    ASSERT_TRUE(sheet.LastError());
    EXPECT_EQ(sheet.LastError()->page, CZyRConfigDlg::kVoIP);
    EXPECT_NE(sheet.LastError()->message.find("does not parse"), std::string::npos);
    EXPECT_EQ(TempTree::ReadAll(PluginSettingsFile()), "<profile version=\"1\"><section name=\"settings\">");
}

// This adds no members. It only groups the all-or-nothing tests under their own fixture name.
class SheetSavesAllOrNothing : public Sheet
{
};

// A registry value that cannot be stored refuses OK, names the value, and leaves the files
// the pages had already "saved" as they were.
TEST_F(SheetSavesAllOrNothing, RegistryFailureChangesNoFile)
{
    // WriteTree runs before the lock folder is made, so the snapshot below already includes that
    // folder.
    WriteTree();
    // The key's lock cannot be taken: a folder stands where its lock file goes.
    const std::string lock = PluginKey().File().string() + ".lock";
    // Any lock file is removed first, so create_directories can put a folder at that exact path.
    std::filesystem::remove(lock);
    std::filesystem::create_directories(lock);
    const auto before = Snapshot(tree_.Root());
    CZyRConfigDlg sheet(settings_);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kVoIP));
    sheet.VoIP().SetAvayaH323(true);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kDTMF));
    sheet.DTMF().SetAction(2);
    // VoIP and DTMF changes would both be written. The registry failure must refuse the whole OK,
    // name the value, and leave even the already-written plugin file as it was.
    EXPECT_FALSE(sheet.Ok());
    ASSERT_TRUE(sheet.LastError());
    EXPECT_NE(sheet.LastError()->message.find("Cannot store the registry value ProcessDTMF."),
              std::string::npos)
        << sheet.LastError()->message;
    EXPECT_NE(sheet.LastError()->message.find("Nothing was saved."), std::string::npos);
    EXPECT_EQ(Snapshot(tree_.Root()), before);
}

// A file that cannot be written aside refuses OK before anything is put in place.
TEST_F(SheetSavesAllOrNothing, FileFailureChangesNoOtherFileNorTheRegistry)
{
    // The editor config folder is replaced by a plain file of the same name. Nothing can then be
    // written inside it.
    WriteTree();
    const std::filesystem::path editor = ZyRSettings::EditorConfigFile(1);
    std::filesystem::remove_all(editor.parent_path());
    // The file is made beside the folder's path under a "-x" name and renamed into place, because
    // WriteAll creates a file rather than a folder.
    TempTree::WriteAll(editor.parent_path().string() + "-x", "");
    std::filesystem::rename(editor.parent_path().string() + "-x", editor.parent_path()); // a file, no folder
    const auto before = Snapshot(tree_.Root());
    CZyRConfigDlg sheet(settings_);
    sheet.General().SetChecked(CGeneralPPage::kHideSystray, true);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kVoIP));
    sheet.VoIP().SetAvayaH323(true);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kDTMF));
    sheet.DTMF().SetAction(2);
    EXPECT_FALSE(sheet.Ok());
    ASSERT_TRUE(sheet.LastError());
    EXPECT_NE(sheet.LastError()->message.find("Cannot write " + editor.string()), std::string::npos)
        << sheet.LastError()->message;
    EXPECT_EQ(Snapshot(tree_.Root()), before);
    // The registry value keeps WriteTree's 0. This shows the file failure stopped OK before any
    // registry write.
    EXPECT_EQ(PluginKey().QueryValue("ProcessDTMF")->number, 0u);
}

// One file changed twice in one OK (the VoIP page, then the model's DTMF keys) keeps both.
TEST_F(SheetSavesAllOrNothing, AFileChangedTwiceKeepsBothChanges)
{
    // AvayaH323 from the VoIP page and ProcessDTMF from the model both go to the plugin settings
    // file in one OK, and neither may overwrite the other.
    WriteTree();
    CZyRConfigDlg sheet(settings_);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kVoIP));
    sheet.VoIP().SetAvayaH323(true);
    ASSERT_TRUE(sheet.Show(CZyRConfigDlg::kDTMF));
    sheet.DTMF().SetAction(2);
    ASSERT_TRUE(sheet.Ok());
    CSettings plugin(PluginSettingsFile());
    EXPECT_EQ(plugin.GetValue("AvayaH323"), "true");
    EXPECT_EQ(plugin.GetValue("ProcessDTMF"), "2");
    // rfind with position 0 tests whether a name starts with ".voip". Any such entry in the folder
    // after a successful OK fails the test.
    for (auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(PluginSettingsFile()).parent_path()))
        EXPECT_EQ(e.path().filename().string().rfind(".voip", 0), std::string::npos)
            << e.path(); // no leftovers
}

} // namespace
