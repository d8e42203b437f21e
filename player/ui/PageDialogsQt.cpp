/*
 * Answers the Playback page's dialog requests with stock Qt dialogs. Each method shows a modal
 * dialog over owner_, writes what the user entered into its out-parameters and returns true when
 * the user confirmed.
 */
#include "player/ui/PageDialogsQt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "player/ZyRFilter.h"

// makeHome and password are left untouched. A chosen folder replaces the whole folder list, while
// Cancel, which yields an empty string, leaves the query unchanged.
bool PageDialogsQt::Query(ZyRFilterConfig& query, bool&, std::string&)
{
    const QString start = query.folders.empty() ? QString() : QString::fromStdString(query.folders.front());
    const QString folder = QFileDialog::getExistingDirectory(owner_, "Browse for calls", start);
    if (folder.isEmpty()) return false;
    query.folders = {folder.toStdString()};
    return true;
}

bool PageDialogsQt::Search(std::string& text, int& field)
{
    bool ok = false;
    const QString typed = QInputDialog::getText(owner_, "Search for calls", "Text (user ID, caller ID or comment):",
                                                QLineEdit::Normal, QString(), &ok);
    // text is written even on Cancel, and field is always set to 3.
    text = typed.toStdString();
    field = 3;
    return ok;
}

bool PageDialogsQt::Annotate(std::string& comment)
{
    bool ok = false;
    const QString typed =
        QInputDialog::getMultiLineText(owner_, "Annotate the call", "Comment:", QString::fromStdString(comment), &ok);
    // On Cancel the caller's comment keeps its old text.
    if (ok) comment = typed.toStdString();
    return ok;
}

bool PageDialogsQt::Passphrase(const std::string& path, std::string& passphrase)
{
    bool ok = false;
    const QString typed = QInputDialog::getText(owner_, "Passphrase",
                                                "The recording is encrypted:\n" + QString::fromStdString(path),
                                                QLineEdit::Password, QString(), &ok);
    // Written even on Cancel, so the caller must check the result.
    passphrase = typed.toStdString();
    return ok;
}

bool PageDialogsQt::ConfirmDelete(const std::vector<std::string>& paths)
{
    // One path is named; otherwise only the count is shown, as in "Move these 3 recordings to the
    // trash?". Plain text keeps a path from being read as markup.
    const QString text = paths.size() == 1
                             ? "Move '" + QString::fromStdString(paths.front()) + "' to the trash?"
                             : QString("Move these %1 recordings to the trash?").arg(paths.size());
    QMessageBox box(QMessageBox::Question, "Delete the call(s)", text, QMessageBox::Yes | QMessageBox::No, owner_);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}
