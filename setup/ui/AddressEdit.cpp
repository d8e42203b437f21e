#include "setup/ui/AddressEdit.h"

#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace zyrsetup::ui {

namespace {

constexpr int kPartDigits = 3;
constexpr int kDots = 3;

// 0.0.0.0, or blank fields: nothing entered yet.
bool NoAddress(const QString& text)
{
    for (QChar c : text)
        if (c != '0' && c != '.')
            return false;
    return true;
}

// Digits and dots only: the keys move through the parts. Any other text is edited as plain
// text, so that what is typed shows as it was typed.
bool AddressLike(const QString& text)
{
    for (QChar c : text)
        if (!c.isDigit() && c != '.')
            return false;
    return true;
}

// Edits whose text comes from the clipboard, the primary selection or a drop.
bool Pastes(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste);
    case QEvent::MouseButtonRelease:
        return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
    case QEvent::Drop:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Events that may edit the text; others (painting, timers) come between, also while a
// context menu is open, and say nothing of the edit to come.
bool MayEdit(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Drop:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

struct Inserted
{
    int at;
    QString text;
};

// What an edit put in place of what was there: the new text between the parts it shares
// with the old one at its start and at its end. Those parts reach no further than the
// place the edit changed (`from`, `replaced` characters): a pasted address ending in 0 over
// the zero address shares that 0 with the zero's end, and is no shorter for it.
Inserted PutIn(const QString& before, const QString& after, int from, int replaced)
{
    const int kept = std::max(0, static_cast<int>(before.size()) - from - replaced);
    int start = 0;
    while (start < from && start < before.size() && start < after.size() &&
           before.at(start) == after.at(start))
        ++start;
    int end = 0;
    while (end < kept && end < before.size() - start && end < after.size() - start &&
           before.at(before.size() - 1 - end) == after.at(after.size() - 1 - end))
        ++end;
    return {start, after.mid(start, after.size() - start - end)};
}

} // namespace

AddressEdit::AddressEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textEdited, this, &AddressEdit::OnEdited);
}

bool AddressEdit::event(QEvent* event)
{
    // Every edit comes with an event (a key, a click, a drop, a menu's paste): before it is
    // handled, a text that no one has edited since the program set it is the program's.
    if (!replacing_ && MayEdit(event->type())) {
        if (!isModified())
            zeroShown_ = NoAddress(text());
        pasting_ = Pastes(event);
        // A drop inserts where it lands, whatever the cursor and selection were; the middle
        // button's paste at the cursor, the selection left as it was (a press right after a
        // double click selects all).
        if (event->type() == QEvent::Drop)
            Mark(cursorPositionAt(static_cast<QDropEvent*>(event)->position().toPoint()));
        else if (event->type() == QEvent::MouseButtonRelease && pasting_)
            Mark(cursorPosition());
        else
            Mark();
    }
    return QLineEdit::event(event);
}

void AddressEdit::Mark(int at)
{
    before_ = text();
    if (at >= 0) {
        from_ = at;
        replaced_ = 0;
    } else if (hasSelectedText()) {
        from_ = selectionStart();
        replaced_ = static_cast<int>(selectedText().size());
    } else {
        from_ = cursorPosition();
        replaced_ = 0;
    }
}

void AddressEdit::OnEdited(const QString& now)
{
    const Inserted put = PutIn(before_, now, from_, replaced_);
    // Blanks around what is pasted or dropped are no part of it (a copied address often
    // ends with a line break); typed blanks show, for the page to refuse.
    const QString text = pasting_ ? put.text.trimmed() : put.text;
    QString result = now.left(put.at) + text + now.mid(put.at + put.text.size());
    int cursor = put.at + static_cast<int>(text.size());
    if (zeroShown_ && !text.isEmpty()) {
        // The first thing typed, pasted or dropped into the zero address is the address,
        // wherever the cursor stood and however the field was entered.
        zeroShown_ = false;
        result = text;
        cursor = static_cast<int>(result.size());
    } else if (zeroShown_) {
        zeroShown_ = NoAddress(result); // a zero taken away: the rest still waits to be typed over
    }
    if (result != now) {
        replacing_ = true;
        setText(result);
        setCursorPosition(cursor);
        setModified(true);
        replacing_ = false;
    }
    // One key may edit twice (a dot put in before a digit).
    Mark();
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
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!shortcut && AddressLike(text())) {
        if (typed == ".") {
            // A move to the next part: the parts are being typed one by one. After the last
            // part the dot is put in as typed, and the text is no address.
            zeroShown_ = false;
            setModified(true);
            if (ToNextPart()) {
                event->accept();
                return;
            }
        } else if (typed.size() == 1 && typed.at(0).isDigit() && PartFull()) {
            // A fourth digit goes on into the next part; after the last part it is put in as
            // typed, and the text is no address.
            if (!ToNextPart() && text().count('.') < kDots) {
                Mark();
                insert(".");
            }
        }
    }
    Mark();
    QLineEdit::keyPressEvent(event);
}

} // namespace zyrsetup::ui
