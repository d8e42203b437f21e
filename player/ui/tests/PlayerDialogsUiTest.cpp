// The player's dialogs and About page offscreen: what each shows, what the user's actions
// do, and what comes back on OK; screenshots of each for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>

#include "player/ui/AboutPage.h"
#include "player/ui/FolderPickerDialog.h"
#include "player/ui/ProgressWindow.h"
#include "player/ui/QueryDialog.h"
#include "player/ui/RecordingCommands.h"
#include "player/ui/SmallDialogs.h"
#include "tests/support/TempTree.h"
#include "ui/Screenshot.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own QApplication and temporary tree as members. Both are destroyed with the
// fixture at the end of the test, which the program's listener for a leftover QApplication
// requires.
class PlayerDialogsUi : public ::testing::Test
{
protected:
    // qt_ is declared after argc_, name_ and argv_, so they are already initialised when it is
    // built from them. Qt needs argc and argv to stay valid as long as the application lives, and
    // being members keeps them alive that long.
    PlayerDialogsUi() : qt_(argc_, argv_) {}

    int argc_ = 1;
    // A writable buffer, because argv holds char* rather than const char*. Sixteen chars fit the
    // 15-letter name plus its terminator.
    char name_[16] = "player_ui_tests";
    // argv ends with a null entry, as the C convention expects.
    char* argv_[2] = {name_, nullptr};
    QApplication qt_;
    // Declared after qt_, so it is destroyed before the application.
    TempTree tree_;
};

// A fixed clock passed to the query dialogs, so "Today" and the pickers' defaults do not depend on
// when the test runs.
constexpr int64_t kNow = 1700000000;

} // namespace

// On opening, important -1 shows as partly checked and encrypted 1 as checked. Later the comment
// box, unchecked, comes back as withNotes 0.
TEST_F(PlayerDialogsUi, QueryDialog_ShowsTheQuery_AndOkChecksBeforeClosing)
{
    QueryDlg logic;
    logic.query.folders = {"/calls/2024"};
    logic.query.timeCode = 10;
    logic.query.callerId = "555";
    logic.query.important = -1;
    logic.query.encrypted = 1;
    std::vector<QString> warnings;
    int browsed = 0;
    // The browse callback counts its calls and returns a new folder. The warning callback records
    // texts instead of showing a box, so the test can see why OK was refused.
    QueryDialog dialog(
        logic, nullptr,
        [&browsed] {
            ++browsed;
            return std::optional<std::string>("/calls/archive");
        },
        [&warnings](QWidget*, const QString& text) { warnings.push_back(text); }, kNow);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Query");
    EXPECT_EQ(dialog.DateLimit().currentText(), "Today");
    EXPECT_FALSE(dialog.DateControlsShown());
    EXPECT_EQ(dialog.Location().text(), "/calls/2024");
    EXPECT_EQ(dialog.CallerId().text(), "555");
    EXPECT_EQ(dialog.TriState(QueryDlg::kImportant).checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(dialog.TriState(QueryDlg::kEncrypted).checkState(), Qt::Checked);
    EXPECT_EQ(dialog.Password().echoMode(), QLineEdit::Password);

    // A date range shows the pickers; reversed dates keep the dialog open with a warning.
    dialog.DateLimit().setCurrentIndex(7);
    // setCurrentIndex does not emit activated, which Qt emits only for user choices. The signal is
    // emitted by hand to run the dialog's handler that shows the pickers.
    emit dialog.DateLimit().activated(7);
    EXPECT_TRUE(dialog.DateControlsShown());
    // After is set a day past kNow while Before still holds kNow, so the range is reversed and
    // accept must refuse it.
    dialog.After().setDateTime(QDateTime::fromSecsSinceEpoch(kNow + 86400));
    dialog.accept();
    EXPECT_EQ(warnings, std::vector<QString>{"Dates are not in correct order."});
    EXPECT_TRUE(dialog.isVisible());
    zyr::ui::SaveScreenshot(dialog, "player_query_dialog");

    // Now After is a day before Before, so the range is in order: startTime is kNow - 86400 and
    // endTime is kNow.
    dialog.After().setDateTime(QDateTime::fromSecsSinceEpoch(kNow - 86400));
    dialog.Browse();
    EXPECT_EQ(browsed, 1);
    EXPECT_EQ(dialog.Location().text(), "/calls/archive");
    EXPECT_TRUE(dialog.DateControlsShown()) << "browsing keeps what the user set";
    dialog.Extension().setText("alice");
    // The spaces around the password are trimmed on OK, so logic.password comes back as "secret".
    dialog.Password().setText("  secret ");
    dialog.TriState(QueryDlg::kComment).setCheckState(Qt::Unchecked);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(logic.query.folders, std::vector<std::string>{"/calls/archive"});
    EXPECT_EQ(logic.query.timeCode, 10);
    EXPECT_EQ(logic.query.startTime, kNow - 86400);
    EXPECT_EQ(logic.query.endTime, kNow);
    EXPECT_EQ(logic.query.extension, "alice");
    EXPECT_EQ(logic.query.withNotes, 0);
    EXPECT_EQ(logic.password, "secret");
}

// Every field the user can set goes from the query through the logic's table onto the
// dialog's controls, and back the same way on OK.
TEST_F(PlayerDialogsUi, QueryDialog_EveryFieldGoesThroughTheTableBothWays)
{
    // Every value differs from what the dialog later writes, so a field the dialog fails to copy
    // back shows up as a mismatch.
    QueryDlg logic;
    logic.query.folders = {"/calls/2024"};
    logic.query.includeSubfolders = true;
    logic.query.fileName = "call*";
    logic.query.callerId = "555";
    logic.query.extension = "201";
    logic.query.important = -1;
    logic.query.encrypted = 0;
    logic.query.withNotes = 1;
    logic.password = "pw";
    logic.makeHome = 1;
    QueryDialog dialog(
        logic, nullptr, [] { return std::optional<std::string>(); }, [](QWidget*, const QString&) {}, kNow);
    dialog.show();
    EXPECT_TRUE(dialog.Subfolders().isChecked());
    EXPECT_TRUE(dialog.MakeHome().isChecked());
    EXPECT_EQ(dialog.Password().text(), "pw");
    EXPECT_EQ(dialog.FileName().text(), "call*");
    EXPECT_EQ(dialog.CallerId().text(), "555");
    EXPECT_EQ(dialog.Extension().text(), "201");
    EXPECT_EQ(dialog.DateLimit().currentText(), "Today");
    // With no range in the query, both pickers open on the clock passed in.
    EXPECT_EQ(dialog.After().dateTime().toSecsSinceEpoch(), kNow);
    EXPECT_EQ(dialog.Before().dateTime().toSecsSinceEpoch(), kNow);
    EXPECT_EQ(dialog.TriState(QueryDlg::kImportant).checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(dialog.TriState(QueryDlg::kEncrypted).checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.TriState(QueryDlg::kComment).checkState(), Qt::Checked);

    dialog.Subfolders().setChecked(false);
    dialog.MakeHome().setChecked(false);
    dialog.Password().setText("other");
    dialog.FileName().setText("mail*");
    dialog.CallerId().setText("666");
    dialog.Extension().setText("202");
    dialog.DateLimit().setCurrentIndex(7); // a date range, the pickers hidden or not
    // Two days back to one day back is an ordered range, so OK succeeds even though the pickers
    // were never shown.
    dialog.After().setDateTime(QDateTime::fromSecsSinceEpoch(kNow - 2 * 86400));
    dialog.Before().setDateTime(QDateTime::fromSecsSinceEpoch(kNow - 86400));
    // The tri-state mapping holds both ways: checked is 1, unchecked is 0 and partly checked is
    // -1.
    dialog.TriState(QueryDlg::kImportant).setCheckState(Qt::Checked);
    dialog.TriState(QueryDlg::kEncrypted).setCheckState(Qt::PartiallyChecked);
    dialog.TriState(QueryDlg::kComment).setCheckState(Qt::Unchecked);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(logic.query.includeSubfolders);
    EXPECT_EQ(logic.makeHome, 0);
    EXPECT_EQ(logic.password, "other");
    EXPECT_EQ(logic.query.fileName, "mail*");
    EXPECT_EQ(logic.query.callerId, "666");
    EXPECT_EQ(logic.query.extension, "202");
    EXPECT_EQ(logic.query.timeCode, 10);
    EXPECT_EQ(logic.query.startTime, kNow - 2 * 86400);
    EXPECT_EQ(logic.query.endTime, kNow - 86400);
    EXPECT_EQ(logic.query.important, 1);
    EXPECT_EQ(logic.query.encrypted, -1);
    EXPECT_EQ(logic.query.withNotes, 0);
    // The folders are not edited here, so they come back as they went in.
    EXPECT_EQ(logic.query.folders, std::vector<std::string>{"/calls/2024"});
}

// No folders in the query and a cancelled Browse leave the location empty, which OK refuses with a
// warning.
TEST_F(PlayerDialogsUi, QueryDialog_WithoutLocation_SaysSo)
{
    QueryDlg logic;
    std::vector<QString> warnings;
    QueryDialog dialog(
        logic, nullptr, [] { return std::optional<std::string>(); },
        [&warnings](QWidget*, const QString& text) { warnings.push_back(text); }, kNow);
    dialog.show();
    dialog.Browse(); // cancelled
    dialog.accept();
    EXPECT_EQ(warnings, std::vector<QString>{"You must provide source folders for the search."});
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(PlayerDialogsUi, SearchDialog_OpensOnAll_AndReturnsTextAndField)
{
    CSearchDlg logic;
    // SearchDialog writes into the logic object on accept; its field combo offers four entries.
    SearchDialog dialog(logic);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Search for specific calls");
    ASSERT_EQ(dialog.Field().count(), 4);
    EXPECT_EQ(dialog.Field().currentText(), "All");
    EXPECT_EQ(dialog.Text().maxLength(), 1024);
    dialog.Field().setCurrentIndex(1);
    dialog.Text().setText("0123");
    zyr::ui::SaveScreenshot(dialog, "player_search_dialog");
    dialog.accept();
    EXPECT_EQ(logic.searchText, "0123");
    EXPECT_EQ(logic.field, 1);
}

// Left on its opening entry, the field comes back as 3, while the first test shows index 1
// returning 1.
TEST_F(PlayerDialogsUi, SearchDialog_OpensWithTheFocusInTheText_SoTypingAtOnceSearches)
{
    CSearchDlg logic;
    SearchDialog dialog(logic);
    dialog.show();
    // Focus only goes to an active window, so the dialog is made active and pending events are
    // processed before the focus is checked.
    QApplication::setActiveWindow(&dialog);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), &dialog.Text());
    for (int i = 0; i < 3; ++i) {
        // Each press carries the text "5" and goes to whichever widget has the focus, as real
        // typing would.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_5, Qt::NoModifier, "5");
        QCoreApplication::sendEvent(QApplication::focusWidget(), &press);
    }
    dialog.accept();
    EXPECT_EQ(logic.searchText, "555");
    EXPECT_EQ(logic.field, 3);
}

TEST_F(PlayerDialogsUi, AnnotateDialog_PicksAPredefinedComment_AndStopsTypingAtTheLimit)
{
    // The blank middle line is skipped, so the combo holds two entries and index 1 is the second
    // comment.
    TempTree::WriteAll(tree_ / "config/Comments.txt", "Call back\n\nQuote sent\n");
    CAnnotateDlg logic;
    logic.comment = "old";
    AnnotateDialog dialog(logic, (tree_ / "config").string());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Annotate the call");
    ASSERT_EQ(dialog.Predefined().count(), 2);
    EXPECT_EQ(dialog.Edit().toPlainText(), "old");
    // Activating an entry replaces the edit's text rather than appending to it.
    emit dialog.Predefined().activated(1);
    EXPECT_EQ(dialog.Edit().toPlainText(), "Quote sent");
    zyr::ui::SaveScreenshot(dialog, "player_annotate_dialog");

    // Text set by code may reach the 1024-character limit; inserting past it is refused.
    dialog.Edit().setPlainText(QString(1024, 'x'));
    dialog.Edit().moveCursor(QTextCursor::End);
    dialog.Edit().insertPlainText("y");
    EXPECT_EQ(dialog.Edit().toPlainText(), QString(1024, 'x')) << "the 1025th character is refused";
    // reject leaves the logic untouched; the accept that follows then copies the edit's 1024
    // characters into it.
    dialog.reject();
    EXPECT_EQ(logic.comment, "old") << "Cancel keeps the comment";
    dialog.accept();
    EXPECT_EQ(logic.comment, std::string(1024, 'x'));
}

TEST_F(PlayerDialogsUi, PassphrasePrompt_HidesWhatIsTyped_AndReturnsItTrimmed)
{
    CDecryptionDlg logic;
    DecryptionDialog dialog(logic);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Decryption");
    EXPECT_EQ(dialog.Passphrase().echoMode(), QLineEdit::Password);
    // Spaces and a tab around the word are trimmed on OK, and afterwards the field is empty.
    dialog.Passphrase().setText("  word\t");
    zyr::ui::SaveScreenshot(dialog, "player_passphrase_prompt");
    dialog.accept();
    EXPECT_EQ(logic.GetPassphrase(), "word");
    EXPECT_TRUE(dialog.Passphrase().text().isEmpty()) << "the widget keeps nothing";
}

TEST_F(PlayerDialogsUi, FolderPicker_EnablesOkOnlyForAFolder_AndReturnsIt)
{
    // zips.zip is made as a directory, yet the picker leaves it out, as FindItem returning null
    // shows.
    for (const char* d : {"calls/2024", "calls/2023", "zips.zip"})
        fs::create_directories(tree_ / "place" / d);
    // Two roots, each given as a display name and a path.
    FolderPickerDialog dialog(nullptr, {{"Place", (tree_ / "place").string()}, {"Root", "/"}});
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Select Calls Folder");
    EXPECT_FALSE(dialog.OkButton().isEnabled());
    // FindItem walks the tree by display names, starting from a root.
    QTreeWidgetItem* calls = dialog.FindItem({"Place", "calls"});
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->childCount(), 2) << "read when expanded";
    EXPECT_FALSE(dialog.FindItem({"Place", "zips.zip"}));
    // Child 1 is calls/2024, so the children are listed with 2023 first.
    dialog.Tree().setCurrentItem(calls->child(1));
    EXPECT_TRUE(dialog.OkButton().isEnabled());
    zyr::ui::SaveScreenshot(dialog, "player_folder_picker");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Logic().GetSelectedPath(), (tree_ / "place/calls/2024").string());
}

TEST_F(PlayerDialogsUi, ProgressWindow_ShowsAPathLiterally_AndGoesBusyWithoutACount)
{
    ProgressWindow window;
    int64_t now = 0;
    // Time comes only from the lambda, so the test sets now by hand instead of waiting.
    ProgressWindowUpdate update(window, [&now] { return now; });
    ZyRCache::StatusBlock block;
    // Markup inside a path must show as typed. The label uses plain text, so <b> is not read as
    // bold.
    block.text = "/calls/<b>100%</b> sure.zyr";
    block.count = 3;
    block.total = 12;
    // A count of 3 out of a total of 12 sets the bar to 3 with a maximum of 12.
    update.UpdateProgressWindow(&block, "Loading catalogue");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Loading catalogue");
    EXPECT_EQ(window.Status().text(), "/calls/<b>100%</b> sure.zyr");
    EXPECT_EQ(window.Status().textFormat(), Qt::PlainText);
    EXPECT_EQ(window.Bar().maximum(), 12);
    EXPECT_EQ(window.Bar().value(), 3);
    zyr::ui::SaveScreenshot(window, "player_progress_window");
    now += 60;
    update.UpdateProgressWindow(nullptr, "Searching");
    EXPECT_EQ(window.Bar().minimum(), 0);
    EXPECT_EQ(window.Bar().maximum(), 0) << "Qt's busy bar";
}

TEST_F(PlayerDialogsUi, AboutPage_ShowsTheVersion_AndOpensOnlyWebAndMailAddresses)
{
    std::vector<QString> opened;
    // The opener callback records what it is asked to open instead of starting a browser.
    AboutPage page("ZyR Desktop", "Quorvane", nullptr, [&opened](const QString& a) { opened.push_back(a); });
    page.resize(520, 560);
    page.show();
    EXPECT_EQ(page.VersionLabel().text(), QString("Version:") + ZYR_VERSION_TEXT);
    for (int id : {1063, 1064, 1065, 1066, 1068, 1069, 1070, 1071, 1072, 1074})
        ASSERT_TRUE(page.LinkLabel(id)) << id;
    emit page.LinkLabel(1070)->linkActivated("https://quorvane.example/news/");
    emit page.LinkLabel(1065)->linkActivated("mailto:support@quorvane.example");
    // No file, script or ftp link, and no empty or malformed one, reaches the opener. Only the
    // https and mailto addresses above are recorded, in that order.
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://quorvane.example/", "", "http:x"})
        emit page.LinkLabel(1063)->linkActivated(bad);
    EXPECT_EQ(opened,
              (std::vector<QString>{"https://quorvane.example/news/", "mailto:support@quorvane.example"}));
    zyr::ui::SaveScreenshot(page, "player_about_page");

    // Escape is consumed by the page and does not hide it, unlike a QDialog, which closes on
    // Escape.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&page, &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_TRUE(page.isVisible());
}

TEST_F(PlayerDialogsUi, SaveFilter_IsTheFirstPartOfTheStoredText)
{
    // The stored filter is pairs separated by "|" and ended by "||"; only the text before the
    // first "|" becomes the Qt filter.
    EXPECT_EQ(DialogPrompts::QtFilter("Audio Files (*.wav)|*.wav||"), "Audio Files (*.wav)");
    EXPECT_EQ(DialogPrompts::QtFilter("Call Recording Files (*.zyr)|*.zyr||"),
              "Call Recording Files (*.zyr)");
}
