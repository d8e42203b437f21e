// The wizard's window offscreen over a fake plug-in: every page shown (with a screenshot
// kept), Next following the lists' selection, Back keeping the choices, the plug-in's
// thread reaching the list only through the window's thread, Cancel, a settings file that
// cannot be written, and a second start of the program.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "setup/tests/SetupFixture.h"
#include "setup/ui/WizardPages.h"
#include "setup/ui/ZyRSetupDialog.h"
#include "tests/support/ProcessesOf.h"
#include "tests/support/QuitSignalMask.h"
#include "tests/support/SessionEnd.h"
#include "tests/support/WaitUntil.h"
#include "ui/Screenshot.h"
#include "ui/TestApplication.h"

using namespace zyrsetup;
using namespace zyrsetup::ui;
using namespace zyrtest;

namespace {

QApplication& App()
{
    return zyr::ui::TestApplication("setup_ui_tests");
}

class SetupWindow : public SetupFixture
{
protected:
    void SetUp() override
    {
        App();
        dialog_ = std::make_unique<ZyRSetupDialog>(*wizard_);
        dialog_->SetMessageSink(
            [this](QWidget*, const QString& text) { messages_.push_back(text.toStdString()); });
        dialog_->resize(640, 460);
        dialog_->show();
        QApplication::processEvents();
    }
    void TearDown() override { dialog_.reset(); }
    bool NextEnabled() { return dialog_->button(QWizard::NextButton)->isEnabled(); }
    void SelectRows(QTreeWidget* list, std::initializer_list<int> rows)
    {
        list->clearSelection();
        for (int r : rows)
            list->topLevelItem(r)->setSelected(true);
        QApplication::processEvents();
    }
    // The plug-in reports both phones from a thread of its own.
    void ReportPhonesFromPluginThread()
    {
        std::thread([this] {
            for (int event : {20, 21, 22, 24, 25}) {
                plugin_.Fire(1110000000, event);
                plugin_.Fire(1110000001, event);
            }
        }).join();
        ASSERT_TRUE(zyr::ui::ProcessEventsUntil(
            [this] { return dialog_->Terminal()->List()->topLevelItemCount() == 2; },
            std::chrono::seconds(5)));
    }
    void ToPhonePage()
    {
        dialog_->next();
        SelectRows(dialog_->NIC()->List(), {1});
        dialog_->next();
        dialog_->Server()->Address()->setText("10.0.0.1");
        emit dialog_->Server()->Address()->textEdited("10.0.0.1");
        dialog_->next();
        QApplication::processEvents();
    }

    std::unique_ptr<ZyRSetupDialog> dialog_;
    std::vector<std::string> messages_;
};

TEST_F(SetupWindow, EveryPageIsShownInOrderWithAScreenshot)
{
    EXPECT_EQ(dialog_->windowTitle().toStdString(), "ZyR Setup Wizard");
    EXPECT_EQ(dialog_->currentId(), CZyRSetupDlg::kIntro);
    EXPECT_FALSE(zyr::ui::SaveScreenshot(*dialog_, "setup_intro").isEmpty());
    dialog_->next();
    EXPECT_EQ(dialog_->currentId(), CZyRSetupDlg::kNIC);
    ASSERT_EQ(dialog_->NIC()->List()->topLevelItemCount(), 3);
    EXPECT_EQ(dialog_->NIC()->List()->topLevelItem(1)->text(0).toStdString(), "USB Ethernet");
    EXPECT_EQ(dialog_->NIC()->List()->topLevelItem(1)->text(1).toStdString(), "eth1");
    SelectRows(dialog_->NIC()->List(), {1});
    EXPECT_FALSE(zyr::ui::SaveScreenshot(*dialog_, "setup_adapter").isEmpty());
    dialog_->next();
    EXPECT_EQ(dialog_->currentId(), CZyRSetupDlg::kServer);
    dialog_->Server()->Address()->setText("10.0.0.1");
    emit dialog_->Server()->Address()->textEdited("10.0.0.1");
    EXPECT_FALSE(zyr::ui::SaveScreenshot(*dialog_, "setup_server").isEmpty());
    dialog_->next();
    EXPECT_EQ(dialog_->currentId(), CZyRSetupDlg::kTerminal);
    ReportPhonesFromPluginThread();
    SelectRows(dialog_->Terminal()->List(), {1});
    EXPECT_FALSE(zyr::ui::SaveScreenshot(*dialog_, "setup_phone").isEmpty());
    dialog_->next();
    EXPECT_EQ(dialog_->currentId(), CZyRSetupDlg::kDone);
    EXPECT_TRUE(dialog_->button(QWizard::FinishButton)->isEnabled());
    EXPECT_FALSE(zyr::ui::SaveScreenshot(*dialog_, "setup_done").isEmpty());
    EXPECT_EQ(Settings(), TempTree::ReadAll(ZYR_SOURCE_DIR "/setup/tests/golden/voip-sip-final.xml"));
    dialog_->button(QWizard::FinishButton)->click();
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(Starts(1), (std::vector<std::string>{"[]"}));
}

TEST_F(SetupWindow, ThePhoneListShowsAddressAndMacWholeAtTheDefaultSize)
{
    ToPhonePage();
    ReportPhonesFromPluginThread();
    QTreeWidget* list = dialog_->Terminal()->List();
    const QFontMetrics metrics(list->font());
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        for (int column = 0; column < list->columnCount(); ++column) {
            const QString text = list->topLevelItem(row)->text(column);
            EXPECT_GT(list->header()->sectionSize(column), metrics.horizontalAdvance(text))
                << text.toStdString() << " is cut";
        }
}

TEST_F(SetupWindow, NextFollowsTheSelectionOfExactlyOneRow)
{
    dialog_->next();
    EXPECT_FALSE(NextEnabled());
    SelectRows(dialog_->NIC()->List(), {0});
    EXPECT_TRUE(NextEnabled());
    SelectRows(dialog_->NIC()->List(), {0, 2});
    EXPECT_FALSE(NextEnabled());
    SelectRows(dialog_->NIC()->List(), {1});
    dialog_->next();
    dialog_->next();
    ASSERT_EQ(dialog_->currentId(), CZyRSetupDlg::kTerminal);
    EXPECT_FALSE(NextEnabled());
    ReportPhonesFromPluginThread();
    EXPECT_FALSE(NextEnabled());
    SelectRows(dialog_->Terminal()->List(), {0, 1});
    EXPECT_FALSE(NextEnabled());
    SelectRows(dialog_->Terminal()->List(), {0});
    EXPECT_TRUE(NextEnabled());
}

TEST_F(SetupWindow, BackKeepsTheChoicesAndReloadsThePages)
{
    ToPhonePage();
    ASSERT_EQ(dialog_->currentId(), CZyRSetupDlg::kTerminal);
    ReportPhonesFromPluginThread();
    dialog_->back();
    EXPECT_FALSE(plugin_.open);
    EXPECT_EQ(dialog_->currentId(), CZyRSetupDlg::kServer);
    EXPECT_EQ(dialog_->Server()->Address()->text().toStdString(), "10.0.0.1");
    plugin_.TakeCalls();
    dialog_->back();
    EXPECT_EQ(dialog_->currentId(), CZyRSetupDlg::kNIC);
    EXPECT_EQ(plugin_.TakeCalls().front(), "Open"); // listed again
    ASSERT_EQ(dialog_->NIC()->List()->selectedItems().size(), 1);
    EXPECT_EQ(dialog_->NIC()->List()->selectedItems()[0]->text(1).toStdString(), "eth1");
    EXPECT_TRUE(NextEnabled());
    dialog_->next();
    dialog_->next();
    EXPECT_EQ(dialog_->currentId(), CZyRSetupDlg::kTerminal);
    EXPECT_EQ(dialog_->Terminal()->List()->topLevelItemCount(), 0);
}

TEST_F(SetupWindow, CancelClosesThePluginAndLeavesTheRecorderStopped)
{
    wizard_->OnInitDialog();
    ToPhonePage();
    dialog_->Terminal()->RecordSession()->click();
    EXPECT_TRUE(wizard_->Terminal().SessionOn());
    plugin_.TakeCalls();
    dialog_->button(QWizard::CancelButton)->click();
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_EQ(plugin_.TakeCalls(),
              (std::vector<std::string>{"DeviceCtrl(1110000000,7,false)", "ControlMonitor(1110000000,0)",
                                        "Close", "SetCallback(null)"}));
    EXPECT_NE(Settings().find("<SetupMode>true</SetupMode>"), std::string::npos);
    EXPECT_EQ(Starts(), (std::vector<std::string>{"[stop]"}));
}

// Cancel, or closing the window, with a phone chosen takes nothing: the setup-pass file stays,
// as on the logic's Cancel. (The sheet's reset once left the phone page again, which wrote
// the final file for the phone chosen, there for the next start of the recorder.)
TEST_F(SetupWindow, CancelOrCloseWithAPhoneChosenLeavesTheSetupPassFile)
{
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "Cancel");
        dialog_ = std::make_unique<ZyRSetupDialog>(*wizard_);
        dialog_->SetMessageSink(
            [this](QWidget*, const QString& text) { messages_.push_back(text.toStdString()); });
        dialog_->show();
        ToPhonePage();
        ReportPhonesFromPluginThread();
        SelectRows(dialog_->Terminal()->List(), {1});
        const std::string setupPass = Settings();
        ASSERT_NE(setupPass.find("<SetupMode>true</SetupMode>"), std::string::npos);
        if (close)
            dialog_->close();
        else
            dialog_->button(QWizard::CancelButton)->click();
        EXPECT_EQ(dialog_->result(), QDialog::Rejected);
        EXPECT_FALSE(plugin_.open);
        EXPECT_EQ(Settings(), setupPass);
        EXPECT_TRUE(messages_.empty());
    }
}

TEST_F(SetupWindow, ASettingsFileThatCannotBeWrittenIsReportedAndEndsTheWizardWithCode2)
{
    const std::string broken = "<profile><section";
    TempTree::WriteAll(SettingsPath(), broken);
    ToPhonePage();
    ASSERT_EQ(messages_.size(), 1u);
    // The message of the design, then the cause: the wizard's log is off.
    const std::string message = "Could not save XML configuration file.  he Wizard will now exit.";
    EXPECT_EQ(messages_[0].substr(0, message.size() + 2), message + "\n\n");
    EXPECT_NE(messages_[0].find(SettingsPath()), std::string::npos) << messages_[0];
    EXPECT_EQ(dialog_->result(), 2);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_FALSE(plugin_.open);
    EXPECT_EQ(Settings(), broken);
    // Closed once more (as a quit signal closes every dialog), it asks nothing again.
    dialog_->reject();
    EXPECT_EQ(messages_.size(), 1u);
}

// Ended from outside as the desktop session ends it, the wizard ends as its Cancel does:
// exit code 0, its instance free for the next start. The "stop" start of the recorder that
// the wizard begins with, left behind when the session ends the wizard first, still ends: the
// case waits for it, since its folders are in the case's tree (gone, it would fall back to
// the machine's /tmp).
TEST_F(SetupWindow, TheProgramEndsCleanlyWhenTheSessionEndsIt)
{
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                          "ZYR_PREFIX=" + (tree_ / "prefix").string()};
    const std::string recorder =
        std::filesystem::weakly_canonical(std::filesystem::path(ZYR_SETUP_EXE).parent_path() / "ZyRecorder")
            .string();
    platform::SingleInstance probe("ZyRSetup");
    for (const SessionEnd& end : SessionEnds()) {
        SCOPED_TRACE(end.name);
        platform::Process wizard = platform::Process::Spawn(ZYR_SETUP_EXE, {}, env);
        children_.Add(wizard.Pid());
        ASSERT_TRUE(
            zyr::ui::ProcessEventsUntil([&] { return probe.OtherRunning(); }, std::chrono::seconds(20)));
        Send(wizard, end);
        EXPECT_EQ(wizard.Wait(20000), 0);
        EXPECT_FALSE(probe.OtherRunning());
        EXPECT_TRUE(StopStartsEnded(recorder, env[1]))
            << "the wizard's stop start of the recorder does not end";
    }
}

// The recorder the wizard stops (and starts again on Finish) ends with the desktop session as
// any program does: it does not inherit the quit signals the wizard holds for its watcher.
TEST_F(SetupWindow, TheRecorderTheProgramStartsHoldsNoQuitSignal)
{
    // The wizard starts the recorder from its own folder: a copy of it beside a stand-in.
    namespace fs = std::filesystem;
    const fs::path folder = tree_ / "installed";
    const std::string status = (tree_ / "recorder-status").string();
    fs::create_directories(folder);
    fs::copy_file(ZYR_SETUP_EXE, folder / "ZyRSetup");
    // Not a shell script: the shell would clear the mask it was started with.
    TempTree::WriteAll(folder / "ZyRecorder",
                       "#!/usr/bin/python3\nimport os\nopen('" + status +
                           ".new', 'w').write(open('/proc/self/status').read())\nos.rename('" + status +
                           ".new', '" + status + "')\n");
    fs::permissions(folder / "ZyRecorder", fs::perms::owner_all);
    platform::Process wizard =
        platform::Process::Spawn((folder / "ZyRSetup").string(), {},
                                 {"QT_QPA_PLATFORM=offscreen", "ZYR_PREFIX=" + (tree_ / "prefix").string()});
    children_.Add(wizard.Pid());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(status); }, std::chrono::seconds(20)))
        << "the wizard did not stop the recorder";
    const std::string text = TempTree::ReadAll(status);
    EXPECT_FALSE(quitmask::HoldsQuitSignal(text, "SigBlk")) << text;
    EXPECT_FALSE(quitmask::HoldsQuitSignal(text, "SigIgn")) << text;
    wizard.Signal(SIGTERM);
    EXPECT_TRUE(wizard.Wait(10000).has_value());
}

} // namespace
