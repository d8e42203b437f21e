/*
 * Answers the Playback page's dialog requests with the application's own dialogs. Each method
 * copies the result into its out-parameters only when the dialog returns one, and returns whether
 * it did.
 */
#include "player/ui/PlaybackDialogs.h"

#include <QMessageBox>

#include "player/ui/RecordingCommands.h"
#include "player/ui/SmallDialogs.h"

bool PlaybackDialogs::Query(ZyRFilterConfig& query, bool& makeHome, std::string& password)
{
    return RunQueryDialog(owner_, query, makeHome, password);
}

bool PlaybackDialogs::Search(std::string& text, int& field)
{
    // An empty result means Cancel, and text and field keep their values.
    const std::optional<CSearchDlg> search = RunSearchDialog(owner_);
    if (!search)
        return false;
    text = search->searchText;
    field = search->field;
    return true;
}

bool PlaybackDialogs::Annotate(std::string& comment)
{
    const std::optional<std::string> typed = RunAnnotateDialog(owner_, comment);
    if (typed)
        comment = *typed;
    return typed.has_value();
}

// The recording's path is not passed on to this dialog.
bool PlaybackDialogs::Passphrase(const std::string&, std::string& passphrase)
{
    const std::optional<std::string> typed = AskPassphrase(owner_);
    if (typed)
        passphrase = *typed;
    return typed.has_value();
}

bool PlaybackDialogs::ConfirmDelete(const std::vector<std::string>& paths)
{
    // With several paths only their count is shown; plain text keeps a file name from being read
    // as markup.
    const QString text = paths.size() == 1
                             ? "Move '" + QString::fromStdString(paths.front()) + "' to the trash?"
                             : QString("Move these %1 recordings to the trash?").arg(paths.size());
    QMessageBox box(QMessageBox::Question, "Delete the call(s)", text, QMessageBox::Yes | QMessageBox::No,
                    owner_);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}
