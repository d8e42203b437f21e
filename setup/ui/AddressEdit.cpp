#include "setup/ui/AddressEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QValidator>

#include <algorithm>

namespace zyrsetup::ui {

namespace {

constexpr int kPartDigits = 3;
constexpr int kDots = 3;

// Takes out the blanks around the text (a copied address often ends with a line break);
// what is left is taken whatever it is, so that pasted text that is no address shows as it
// was pasted, and the page says why it refuses it, instead of the field ignoring it without
// a word.
class AddressValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override
    {
        while (!input.isEmpty() && input.back().isSpace())
            input.chop(1);
        while (!input.isEmpty() && input.front().isSpace()) {
            input.remove(0, 1);
            if (pos > 0)
                --pos;
        }
        pos = std::min<int>(pos, input.size());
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

// What an edit put in place of what was there: the new text between the parts that it
// shares with the old one at its start and at its end.
QString PutIn(const QString& before, const QString& after)
{
    int start = 0;
    while (start < before.size() && start < after.size() && before.at(start) == after.at(start))
        ++start;
    int end = 0;
    while (end < before.size() - start && end < after.size() - start &&
           before.at(before.size() - 1 - end) == after.at(after.size() - 1 - end))
        ++end;
    return after.mid(start, after.size() - start - end);
}

} // namespace

AddressEdit::AddressEdit(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new AddressValidator(this));
    connect(this, &QLineEdit::textEdited, this, &AddressEdit::OnEdited);
}

bool AddressEdit::event(QEvent* event)
{
    // Every edit comes with an event (a key, a click, a drop, a menu's paste): before it is
    // handled, a text that no one has edited since the program set it is the program's.
    if (!isModified() && !replacing_) {
        shown_ = text();
        zeroShown_ = NoAddress(shown_);
    }
    return QLineEdit::event(event);
}

void AddressEdit::OnEdited(const QString& now)
{
    if (!zeroShown_)
        return;
    // The first thing typed, pasted or dropped into the zero address is the address,
    // wherever the cursor stood and however the field was entered.
    const QString putIn = PutIn(shown_, now).trimmed();
    if (putIn.isEmpty()) {
        zeroShown_ = NoAddress(now); // a zero taken away: the rest still waits to be typed over
        shown_ = now;
        return;
    }
    zeroShown_ = false;
    replacing_ = true;
    setText(putIn);
    setModified(true);
    replacing_ = false;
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
        // A move to the next part: the parts are being typed one by one.
        zeroShown_ = false;
        setModified(true);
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
