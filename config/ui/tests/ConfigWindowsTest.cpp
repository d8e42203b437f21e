// The editor's windows offscreen: each page shown over its logic (with a screenshot kept),
// enable rules reaching the controls, refused pages and failed OKs keeping the sheet
// open with their message, the password prompt, and a second start of the program.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/PasswordHash.h"
#include "config/tests/ConfigFixture.h"
#include "config/ui/PasswordPromptDialog.h"
#include "config/ui/ZyRConfigDialog.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "tests/support/SessionEnd.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

using namespace zyrconfig;
using namespace zyrconfig::ui;
using namespace zyrtest;

namespace {

// Widgets need a QApplication; each fixture's SetUp reaches for it before making any.
QApplication& App()
{
    return zyr::ui::TestApplication("config_ui_tests");
}

class Windows : public testing::Test
{
protected:
    void SetUp() override
    {
        App();
        // Set for the test's duration; TearDown unsets it so later tests start without it.
        setenv("ZYR_PREFIX", ZYR_BINARY_DIR, 1);
        // These files are written before Load, so every page starts from known values: FilterOnIP
        // gives the VoIP page's by-IP choice, the cloud document a site code, its own proxy and
        // incoming recording, and the editor file a locked config, a hidden tray icon and a hash
        // made from pw.
        TempTree::WriteAll(PluginSettingsFile(), Doc({{"FilterOnIP", "true"}}));
        TempTree::WriteAll(CloudServiceSettings::DefaultPath(), Doc({{"Enabled", "true"},
                                                                     {"SiteCode", "SITE-7"},
                                                                     {"UseProxy", "true"},
                                                                     {"ProxyAddress", "192.168.1.8"},
                                                                     {"ProxyPort", "3128"},
                                                                     {"RecordOn", "incoming;"}}));
        TempTree::WriteAll(ZyRSettings::EditorConfigFile(1),
                           Doc({{"LockConfig", "1"},
                                {"HideSystray", "1"},
                                {"PasswordHash", PasswordHash::Make("pw", 1000)}}));
        settings_.Load();
        // The sheet holds the loaded settings and the dialog holds the sheet by reference; the
        // members' declaration order makes the dialog go first and the settings last.
        sheet_ = std::make_unique<CZyRConfigDlg>(settings_);
        dialog_ = std::make_unique<ZyRConfigDialog>(*sheet_);
        // Warnings are collected instead of opening a modal box, which would block the run until
        // closed.
        dialog_->SetMessageSink(
            [this](QWidget*, const QString& text) { messages_.push_back(text.toStdString()); });
        dialog_->resize(520, 460);
    }
    void TearDown() override { unsetenv("ZYR_PREFIX"); }
    template <class W> W* Control(CZyRConfigDlg::Page page, int id)
    {
        // qobject_cast yields null when the control is of another type, and Page is null for a
        // page never shown, so callers show a page before looking its controls up.
        return qobject_cast<W*>(dialog_->Page(page)->Control(id));
    }

    TempTree tree_;
    ZyRSettings settings_;
    std::unique_ptr<CZyRConfigDlg> sheet_;
    std::unique_ptr<ZyRConfigDialog> dialog_;
    std::vector<std::string> messages_;
};

TEST_F(Windows, EveryPageIsShownFromItsValuesWithAScreenshot)
{
    // Screenshot names in tab order, one per entry of kCaptions.
    const char* names[] = {"config_general", "config_cloud_backup", "config_voip", "config_dtmf",
                           "config_administration"};
    for (int p = 0; p < CZyRConfigDlg::kPageCount; ++p) {
        // ShowPage builds each page on its first showing, so the control checks below come after
        // the loop has built all of them.
        ASSERT_TRUE(dialog_->ShowPage(static_cast<CZyRConfigDlg::Page>(p)));
        EXPECT_EQ(dialog_->Tabs()->tabText(p).toStdString(),
                  CZyRConfigDlg::kCaptions[static_cast<size_t>(p)]);
        EXPECT_FALSE(zyr::ui::SaveScreenshot(*dialog_, names[p]).isEmpty());
    }
    // Each check ties a value written in SetUp to the control Refresh set from it, through the
    // dialog ids.
    EXPECT_TRUE(Control<QCheckBox>(CZyRConfigDlg::kGeneral, CGeneralPPage::kHideSystray)->isChecked());
    EXPECT_TRUE(Control<QRadioButton>(CZyRConfigDlg::kVoIP, CVoIPPPage::kByIP)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(CZyRConfigDlg::kCloud, CCloudServicePPage::kSiteCode)->text(), "SITE-7");
    EXPECT_TRUE(Control<QCheckBox>(CZyRConfigDlg::kCloud, CCloudServicePPage::kIncoming)->isChecked());
    EXPECT_TRUE(Control<QRadioButton>(CZyRConfigDlg::kCloud, CCloudServicePPage::kOwnProxy)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(CZyRConfigDlg::kAdministration, CSecurityPPage::kNewPassword)->text(), "");
    EXPECT_EQ(Control<QLineEdit>(CZyRConfigDlg::kAdministration, CSecurityPPage::kNewPassword)->echoMode(),
              QLineEdit::Password);
}

TEST_F(Windows, EnableRulesReachTheControls)
{
    // The General page is built by the dialog's constructor, so its controls are there without
    // ShowPage.
    auto* hotkeys = Control<QCheckBox>(CZyRConfigDlg::kGeneral, CGeneralPPage::kAllowHotkeys);
    auto* rew = Control<QComboBox>(CZyRConfigDlg::kGeneral, CGeneralPPage::kRewList);
    EXPECT_FALSE(rew->isEnabled());
    // The click reaches the logic through the control's signal, and the table copied back enables
    // the list.
    hotkeys->click();
    EXPECT_TRUE(rew->isEnabled());

    ASSERT_TRUE(dialog_->ShowPage(CZyRConfigDlg::kDTMF));
    auto* action = Control<QComboBox>(CZyRConfigDlg::kDTMF, CDTMFPPage::kAction);
    auto* stop = Control<QComboBox>(CZyRConfigDlg::kDTMF, CDTMFPPage::kStopList);
    EXPECT_FALSE(stop->isEnabled());
    // A change of the combo's index reaches the logic just as a click does, and the enable rule
    // follows it.
    action->setCurrentIndex(3);
    EXPECT_TRUE(stop->isEnabled());

    ASSERT_TRUE(dialog_->ShowPage(CZyRConfigDlg::kCloud));
    auto* address = Control<QLineEdit>(CZyRConfigDlg::kCloud, CCloudServicePPage::kAddress);
    EXPECT_TRUE(address->isEnabled());
    // Choosing the system proxy disables the own address while the proxy choices stay enabled;
    // switching backup off then disables the proxy choices and the site code as well.
    Control<QRadioButton>(CZyRConfigDlg::kCloud, CCloudServicePPage::kWindowsProxy)->click();
    EXPECT_FALSE(address->isEnabled());
    EXPECT_TRUE(Control<QRadioButton>(CZyRConfigDlg::kCloud, CCloudServicePPage::kOwnProxy)->isEnabled());
    Control<QCheckBox>(CZyRConfigDlg::kCloud, CCloudServicePPage::kEnable)->click();
    EXPECT_FALSE(Control<QRadioButton>(CZyRConfigDlg::kCloud, CCloudServicePPage::kOwnProxy)->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(CZyRConfigDlg::kCloud, CCloudServicePPage::kSiteCode)->isEnabled());
}

TEST_F(Windows, ARefusedPageKeepsItsTabAndShowsWhy)
{
    ASSERT_TRUE(dialog_->ShowPage(CZyRConfigDlg::kAdministration));
    // Differing new and confirm passwords make the logic refuse to leave the page, so ShowPage
    // returns false and the tab stays.
    Control<QLineEdit>(CZyRConfigDlg::kAdministration, CSecurityPPage::kNewPassword)->setText("one");
    Control<QLineEdit>(CZyRConfigDlg::kAdministration, CSecurityPPage::kConfirmPassword)->setText("two");
    EXPECT_FALSE(dialog_->ShowPage(CZyRConfigDlg::kGeneral));
    EXPECT_EQ(dialog_->Tabs()->currentIndex(), CZyRConfigDlg::kAdministration);
    // Exactly one message: the blocked tab reset does not report the refusal a second time.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "The passwords entered do not match.");
}

TEST_F(Windows, OkThatIsRefusedKeepsTheSheetOpenAndWritesNothing)
{
    ASSERT_TRUE(dialog_->ShowPage(CZyRConfigDlg::kCloud));
    // An empty site code with backup on makes Ok fail; the snapshot of the temporary tree shows no
    // file was written.
    Control<QLineEdit>(CZyRConfigDlg::kCloud, CCloudServicePPage::kSiteCode)->clear();
    const auto before = Snapshot(tree_.Root());
    dialog_->accept();
    EXPECT_NE(dialog_->result(), QDialog::Accepted);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "You must enter your site code.");
    EXPECT_EQ(Snapshot(tree_.Root()), before);
}

TEST_F(Windows, OkStoresWhatTheControlsShow)
{
    ASSERT_TRUE(dialog_->ShowPage(CZyRConfigDlg::kVoIP));
    // Changes on two pages: filtering by URI and the just-me choice, read back below as
    // FilterOnURI true, GlobalSettings 0 and the editor file at index 0, while the password set in
    // SetUp still checks.
    Control<QRadioButton>(CZyRConfigDlg::kVoIP, CVoIPPPage::kByURI)->click();
    ASSERT_TRUE(dialog_->ShowPage(CZyRConfigDlg::kAdministration));
    Control<QRadioButton>(CZyRConfigDlg::kAdministration, CSecurityPPage::kJustMe)->click();
    dialog_->accept();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(CSettings(PluginSettingsFile()).GetValue("FilterOnURI"), "true");
    EXPECT_EQ(settings_.GlobalSettings, 0);
    EXPECT_TRUE(Exists(ZyRSettings::EditorConfigFile(0)));
    EXPECT_TRUE(settings_.CheckPassword("pw"));
}

TEST_F(Windows, CancelLeavesEveryFileAsItWas)
{
    const auto before = Snapshot(tree_.Root());
    // Every page is built first, so the click on the lock box really changes the logic, yet reject
    // must write none of it.
    for (int p = 0; p < CZyRConfigDlg::kPageCount; ++p)
        dialog_->ShowPage(static_cast<CZyRConfigDlg::Page>(p));
    Control<QCheckBox>(CZyRConfigDlg::kAdministration, CSecurityPPage::kLockConfig)->click();
    dialog_->reject();
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_EQ(Snapshot(tree_.Root()), before);
}

TEST_F(Windows, PasswordPromptStaysOpenOnAWrongPassword)
{
    // The prompt checks against the hash written in SetUp from pw, so PW, differing only in case,
    // is refused and the prompt stays open.
    CPasswordPromptDlg prompt(settings_);
    PasswordPromptDialog dialog(prompt);
    std::vector<std::string> shown;
    dialog.SetMessageSink([&shown](QWidget*, const QString& text) { shown.push_back(text.toStdString()); });
    EXPECT_FALSE(zyr::ui::SaveScreenshot(dialog, "config_password_prompt").isEmpty());
    EXPECT_EQ(dialog.windowTitle(), "ZyR Config");
    dialog.Edit()->setText("PW");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Wrong password entered.  Please try again.");
    dialog.Edit()->setText("pw");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(Program, ASecondStartActivatesTheFirstAndQuits)
{
    TempTree tree;
    // The test holds the instance name itself, so the spawned program finds one running, sends it
    // activate and exits with 0.
    platform::SingleInstance first("ZyRConfig");
    ASSERT_TRUE(first.Acquire());
    std::atomic<int> activations{0};
    first.Serve([&activations](const std::string& command) {
        if (command == "activate")
            ++activations;
    });
    // The offscreen platform lets the child run without a display.
    platform::Process second = platform::Process::Spawn(ZYR_CONFIG_EXE, {}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(second.Valid());
    // A child not ended within the wait is killed with signal 9 and reaped before the assert
    // fails, so it does not outlive the test.
    auto status = second.Wait(20000);
    if (!status)
        second.Signal(9), second.Wait(-1);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // The command may be handled after the child exits, so it is polled up to 100 times 20 ms,
    // about two seconds.
    for (int i = 0; i < 100 && activations == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(activations, 1);
}

// Ended from outside as the desktop session ends it, the editor ends as its Cancel does:
// exit code 0, its instance free for the next start.
TEST(Program, EndsCleanlyWhenTheSessionEndsIt)
{
    TempTree tree;
    platform::SingleInstance probe("ZyRConfig");
    // Each way the session can end is tried on a freshly started editor.
    for (const SessionEnd& end : SessionEnds()) {
        SCOPED_TRACE(end.name);
        platform::Process editor =
            platform::Process::Spawn(ZYR_CONFIG_EXE, {}, {"QT_QPA_PLATFORM=offscreen"});
        ASSERT_TRUE(editor.Valid());
        // Up to 1000 tries of 20 ms, about 20 seconds, for the editor to hold its instance before
        // the end is sent.
        for (int i = 0; i < 1000 && !probe.OtherRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(probe.OtherRunning());
        Send(editor, end);
        auto status = editor.Wait(20000);
        if (!status)
            editor.Signal(SIGKILL), editor.Wait(-1);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
        // The instance must be free again once the editor has ended.
        EXPECT_FALSE(probe.OtherRunning());
    }
}

} // namespace
