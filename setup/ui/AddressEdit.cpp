#include "setup/ui/AddressEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QValidator>

namespace zyrsetup::ui {

namespace {

constexpr int kPartDigits = 3;
constexpr int kDots = 3;

// Takes out blanks (a copied address often ends with a line break); what is left is taken
// whatever it is, so that pasted text that is no address shows, and the page says why it
// refuses it, instead of the field ignoring it without a word.
class AddressValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override
    {
        for (int i = input.size() - 1; i >= 0; --i) {
            if (!input.at(i).isSpace())
                continue;
            input.remove(i, 1);
            if (i < pos)
                --pos;
        }
        static const QRegularExpression address(R"(^\d{0,3}(\.\d{0,3}){0,3}$)");
        return address.match(input).hasMatch() ? Acceptable : Intermediate;
    }
};

// 0.0.0.0, or blank fields: nothing entered yet.
bool NoAddress(const QString& text)
{
    for (QChar c : text)
        if (c != '0' && c != '.')
            return false;
    return true;
}

} // namespace

AddressEdit::AddressEdit(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new AddressValidator(this));
}

void AddressEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // A click places the cursor where it lands (its release may select all, below); the
    // window coming back keeps what was there.
    const Qt::FocusReason reason = event->reason();
    clickedIn_ = reason == Qt::MouseFocusReason;
    if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
        reason != Qt::ActiveWindowFocusReason)
        selectAll();
}

void AddressEdit::mouseReleaseEvent(QMouseEvent* event)
{
    QLineEdit::mouseReleaseEvent(event);
    // A click into the zero address means to type one: a cursor left after a 0 would make
    // "192..." read "0192" and the address written another one than the one typed.
    if (clickedIn_ && event->button() == Qt::LeftButton && !hasSelectedText() && NoAddress(text()))
        selectAll();
    clickedIn_ = false;
}

bool AddressEdit::PartHasAllDigits() const
{
    const QString value = text();
    const int at = cursorPosition();
    const int start = at == 0 ? 0 : value.lastIndexOf('.', at - 1) + 1;
    int end = value.indexOf('.', at);
    if (end < 0)
        end = value.size();
    return end - start >= kPartDigits;
}

bool AddressEdit::ToNextPart()
{
    const QString value = text();
    const int dot = value.indexOf('.', hasSelectedText() ? selectionStart() : cursorPosition());
    if (dot < 0)
        return false;
    int end = value.indexOf('.', dot + 1);
    if (end < 0)
        end = value.size();
    setSelection(dot + 1, end - dot - 1);
    return true;
}

bool AddressEdit::PartFull() const
{
    if (hasSelectedText())
        return false;
    const QString value = text();
    const int at = cursorPosition();
    const int start = at == 0 ? 0 : value.lastIndexOf('.', at - 1) + 1;
    const bool atEnd = at == value.size() || value.at(at) == '.';
    return atEnd && at - start >= kPartDigits;
}

void AddressEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    // Only digits and dots are typed into an address; shortcuts (paste) and editing keys pass.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!shortcut && typed.size() == 1 && typed.at(0).isPrint() && !typed.at(0).isDigit() && typed != ".") {
        event->accept();
        return;
    }
    if (typed == ".") {
        if (!ToNextPart() && text().count('.') < kDots && !hasSelectedText())
            insert(".");
        event->accept();
        return;
    }
    if (typed.size() == 1 && typed.at(0).isDigit() && PartFull()) {
        if (!ToNextPart()) {
            if (text().count('.') >= kDots) {
                event->accept();
                return;
            }
            insert(".");
        }
    } else if (typed.size() == 1 && typed.at(0).isDigit() && !hasSelectedText() && PartHasAllDigits()) {
        event->accept(); // a fourth digit inside a part
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace zyrsetup::ui
