#pragma once
// The search dialog, the annotate dialog and the passphrase prompt on screen; their
// behaviour is CSearchDlg's, CAnnotateDlg's and CDecryptionDlg's.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <optional>
#include <string>

#include "player/AnnotateDlg.h"
#include "player/DecryptionDlg.h"
#include "player/SearchDlg.h"
#include "player/ui/WhiteDialog.h"

class SearchDialog : public WhiteDialog
{
public:
    explicit SearchDialog(CSearchDlg& logic, QWidget* parent = nullptr);
    QComboBox& Field() { return *field_; }
    QLineEdit& Text() { return *text_; }
    void accept() override;

private:
    CSearchDlg& logic_;
    QComboBox* field_;
    QLineEdit* text_;
};

class AnnotateDialog : public WhiteDialog
{
public:
    AnnotateDialog(CAnnotateDlg& logic, const std::string& configFolder, QWidget* parent = nullptr);
    QComboBox& Predefined() { return *predefined_; }
    QPlainTextEdit& Edit() { return *edit_; }
    void accept() override;

private:
    void OnTextChanged();

    CAnnotateDlg& logic_;
    QComboBox* predefined_;
    QPlainTextEdit* edit_;
};

class DecryptionDialog : public WhiteDialog
{
public:
    explicit DecryptionDialog(CDecryptionDlg& logic, QWidget* parent = nullptr);
    QLineEdit& Passphrase() { return *passphrase_; }
    void accept() override;

private:
    CDecryptionDlg& logic_;
    QLineEdit* passphrase_;
};

// The dialogs run modally for the Playback page; nothing on Cancel.
std::optional<CSearchDlg> RunSearchDialog(QWidget* parent);
// The new comment after OK.
std::optional<std::string> RunAnnotateDialog(QWidget* parent, const std::string& comment);
// The passphrase after OK, trimmed.
std::optional<std::string> AskPassphrase(QWidget* parent);
