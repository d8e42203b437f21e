#include "setup/ui/AddressEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace zyrsetup::ui {

namespace {

constexpr int kPartDigits = 3;
constexpr int kDots = 3;

} // namespace

AddressEdit::AddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // Four fields of up to three digits; the logic keeps each at most 255, a blank field is 0.
    setValidator(new QRegularExpressionValidator(QRegularExpression(R"(\d{0,3}(\.\d{0,3}){0,3})"), this));
}

void AddressEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // A click places the cursor where it lands; the window coming back keeps what was there.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
        reason != Qt::ActiveWindowFocusReason)
        selectAll();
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
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace zyrsetup::ui
