/*
 * Connects the recording export logic to Qt. DialogPrompts answers RecordingExport's questions
 * with message boxes, the file and folder dialogs and the wait cursor, and RecordingCommands polls
 * a started mail send from a 200 ms timer. export_ is given prompts_, which is declared first and
 * so is constructed first.
 */
#include "player/ui/RecordingCommands.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "common/QVLogger.h"
#include "player/ui/FolderPickerDialog.h"
#include "player/ui/QueryDialog.h"

RecordingCommands::RecordingCommands(QWidget* page, std::string mailCommand)
    : prompts_(page), export_(prompts_, std::move(mailCommand))
{
    mailWatch_.setInterval(200);
    // Each tick polls the mail send once; the timer restarts only while PollMail returns true.
    QObject::connect(&mailWatch_, &QTimer::timeout, [this] {
        mailWatch_.stop(); // a message box below runs the event loop
        if (export_.PollMail())
            mailWatch_.start();
    });
}

bool RecordingCommands::Watch(bool started)
{
    // A failed start leaves the timer off, and a timer that is already running is left as it is.
    if (started && !mailWatch_.isActive())
        mailWatch_.start();
    return started;
}

void DialogPrompts::Message(const std::string& text, Icon icon)
{
    const QString caption = QApplication::applicationDisplayName();
    // kError gives a critical box; any other icon gives a warning.
    if (icon == Icon::kError)
        QMessageBox::critical(owner_, caption, QString::fromStdString(text));
    else
        QMessageBox::warning(owner_, caption, QString::fromStdString(text));
}

QString DialogPrompts::QtFilter(const std::string& filter)
{
    // Only the text before the first '|' is kept; a filter with no '|' passes through whole.
    const size_t bar = filter.find('|');
    return QString::fromStdString(bar == std::string::npos ? filter : filter.substr(0, bar));
}

std::optional<std::string> DialogPrompts::AskSaveFile(const std::string& defaultName,
                                                      const std::string& extension, const std::string& filter)
{
    QFileDialog dialog(owner_, QString(), QString::fromStdString(defaultName), QtFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The default suffix is added when the user types a name without an extension. A cancelled
    // dialog or an empty selection gives nullopt.
    dialog.setDefaultSuffix(QString::fromStdString(extension));
    dialog.selectFile(QString::fromStdString(defaultName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> DialogPrompts::AskFolder()
{
    return FolderPickerDialog::Pick(owner_);
}

ExportPrompts::BatchAnswer DialogPrompts::AskBatchFailure(const std::string& text)
{
    switch (QMessageBox::warning(owner_, QApplication::applicationDisplayName(), QString::fromStdString(text),
                                 QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore)) {
    case QMessageBox::Abort:
        return BatchAnswer::kAbort;
    case QMessageBox::Retry:
        return BatchAnswer::kRetry;
    // Any answer other than Abort or Retry counts as Ignore.
    default:
        return BatchAnswer::kIgnore;
    }
}

bool DialogPrompts::AskReplace(const std::string& path)
{
    const QString text = QString::fromStdString(FormatText(exporttext::kReplace, path.c_str()));
    // No is the default button, so pressing Enter does not replace the file.
    return QMessageBox::question(owner_, QApplication::applicationDisplayName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void DialogPrompts::Busy(bool on)
{
    // Qt stacks override cursors, so each Busy(true) needs its own Busy(false).
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

bool RunQueryDialog(QWidget* parent, ZyRFilterConfig& query, bool& makeHome, std::string& password)
{
    QueryDlg logic;
    logic.query = query;
    logic.makeHome = makeHome ? 1 : 0;
    logic.password = password;
    QueryDialog dialog(logic, parent);
    // The caller's values change only on OK; makeHome travels through the logic as 1 or 0.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    query = logic.query;
    makeHome = logic.makeHome != 0;
    password = logic.password;
    return true;
}
