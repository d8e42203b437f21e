/*
 * Qt fronts for three small dialogs whose rules live in CSearchDlg, CAnnotateDlg and
 * CDecryptionDlg. Each dialog builds its controls, fills them from its logic object and hands the
 * entered values to it in accept before closing. The Run and Ask functions own a local logic
 * object, run the dialog modally and return a result only when the user pressed OK.
 */
#include "player/ui/SmallDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "common/QVSysUtils.h"

namespace {

// Standard OK and Cancel buttons wired to the dialog's accept and reject, so an overridden accept
// runs on OK.
QDialogButtonBox* OkCancel(QDialog* dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

SearchDialog::SearchDialog(CSearchDlg& logic, QWidget* parent)
    : WhiteDialog(CSearchDlg::kCaption, parent), logic_(logic), field_(new QComboBox(this)),
      text_(new QLineEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox("Search details", this);
    auto* form = new QFormLayout(box);
    form->addRow("Search in:", field_);
    form->addRow("For", text_);
    layout->addWidget(box);
    layout->addWidget(OkCancel(this));
    for (const CSearchDlg::Field& f : CSearchDlg::Fields())
        field_->addItem(QString::fromStdString(f.text), f.stringId);
    text_->setMaxLength(static_cast<int>(CSearchDlg::kMaxText));
    // OnInitDialog runs before setCurrentIndex, which reads the selected field from the logic.
    logic_.OnInitDialog();
    field_->setCurrentIndex(logic_.Selected());
    // Text typed as soon as the dialog opens goes into the search text.
    text_->setFocus(Qt::OtherFocusReason);
}

void SearchDialog::accept()
{
    // The chosen field is passed as its combo index.
    logic_.OnOK(text_->text().toStdString(), field_->currentIndex());
    WhiteDialog::accept();
}

AnnotateDialog::AnnotateDialog(CAnnotateDlg& logic, const std::string& configFolder, QWidget* parent)
    : WhiteDialog(CAnnotateDlg::kCaption, parent), logic_(logic), predefined_(new QComboBox(this)),
      edit_(new QPlainTextEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox("Comment details", this);
    auto* inner = new QVBoxLayout(box);
    inner->addWidget(new QLabel("Predefined comments:", box));
    inner->addWidget(predefined_);
    inner->addWidget(edit_);
    layout->addWidget(box);
    layout->addWidget(OkCancel(this));
    logic_.OnInitDialog(configFolder);
    for (const std::string& comment : logic_.Predefined())
        predefined_->addItem(QString::fromStdString(comment));
    // No predefined comment appears chosen at first, so picking any one of them fires activated.
    predefined_->setCurrentIndex(-1);
    edit_->setPlainText(QString::fromStdString(logic_.EditText()));
    connect(predefined_, &QComboBox::activated, this, [this](int index) {
        logic_.OnPredefinedChosen(index);
        edit_->setPlainText(QString::fromStdString(logic_.EditText()));
    });
    // This is connected after the first setPlainText, so filling in the initial text is not
    // checked as an edit.
    connect(edit_, &QPlainTextEdit::textChanged, this, &AnnotateDialog::OnTextChanged);
}

// Typing beyond the limit is undone; a text that only gets shorter is always taken.
void AnnotateDialog::OnTextChanged()
{
    if (logic_.OnEditChanged(edit_->toPlainText().toStdString()))
        return;
    // The blocker stops setPlainText from re-entering this slot through textChanged.
    QSignalBlocker block(edit_);
    const int position = edit_->textCursor().position();
    edit_->setPlainText(QString::fromStdString(logic_.EditText()));
    QTextCursor cursor = edit_->textCursor();
    // The cursor keeps its place but goes no further than the end of the restored text: a cursor
    // at 205 in a text cut back to 200 characters lands on 200.
    cursor.setPosition(std::min(position, static_cast<int>(edit_->toPlainText().size())));
    edit_->setTextCursor(cursor);
}

void AnnotateDialog::accept()
{
    logic_.OnOK();
    WhiteDialog::accept();
}

DecryptionDialog::DecryptionDialog(CDecryptionDlg& logic, QWidget* parent)
    : WhiteDialog(CDecryptionDlg::kCaption, parent), logic_(logic), passphrase_(new QLineEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox("Decryption Details", this);
    auto* form = new QFormLayout(box);
    passphrase_->setEchoMode(QLineEdit::Password);
    form->addRow("Passphrase:", passphrase_);
    layout->addWidget(box);
    layout->addWidget(OkCancel(this));
    // 320 pixels wide, at the layout's natural height.
    resize(320, sizeHint().height());
}

void DecryptionDialog::accept()
{
    logic_.OnOK(passphrase_->text().toStdString());
    passphrase_->clear(); // nothing of it stays in the widget
    WhiteDialog::accept();
}

std::optional<CSearchDlg> RunSearchDialog(QWidget* parent)
{
    CSearchDlg logic;
    SearchDialog dialog(logic, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The whole logic object goes back, carrying what OnOK stored.
    return logic;
}

std::optional<std::string> RunAnnotateDialog(QWidget* parent, const std::string& comment)
{
    CAnnotateDlg logic;
    logic.comment = comment;
    AnnotateDialog dialog(logic, QVSysUtils::GetConfigFolder(), parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Returns the comment held by the logic after OK; the caller's comment seeds it.
    return logic.comment;
}

std::optional<std::string> AskPassphrase(QWidget* parent)
{
    CDecryptionDlg logic;
    DecryptionDialog dialog(logic, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return logic.GetPassphrase();
}
