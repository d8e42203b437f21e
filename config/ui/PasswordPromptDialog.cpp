/*
 * Shows the password prompt as a Qt dialog over its CPasswordPromptDlg logic: a label, a masked
 * edit and OK/Cancel. accept asks the logic to check the typed text before closing, and a refusal
 * goes to the message sink, a warning box unless tests swap it.
 */
#include "config/ui/PasswordPromptDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "ui/Icons.h"

namespace zyrconfig::ui {

PasswordPromptDialog::PasswordPromptDialog(const CPasswordPromptDlg& prompt, QWidget* parent)
    : QDialog(parent), prompt_(prompt), edit_(new QLineEdit(this))
{
    setWindowTitle(CPasswordPromptDlg::kTitle);
    setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setObjectName(QString::number(CPasswordPromptDlg::kPasswordEdit));
    sink_ = [](QWidget* owner, const QString& text) {
        QMessageBox::warning(owner, CPasswordPromptDlg::kTitle, text);
    };
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Enter the administrator password:", this));
    layout->addWidget(edit_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordPromptDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PasswordPromptDialog::reject);
}

void PasswordPromptDialog::accept()
{
    // Check yields a message only on refusal; the text is then selected and focused so the next
    // try overwrites it, and returning before QDialog::accept keeps the dialog open.
    if (auto wrong = prompt_.Check(edit_->text().toStdString())) {
        sink_(this, QString::fromStdString(*wrong));
        edit_->selectAll();
        edit_->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace zyrconfig::ui
