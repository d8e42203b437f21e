#pragma once
// The server address field: an IPv4 address of four parts of up to three digits. Entered
// from the keyboard it is selected whole, so that an address typed replaces it; so is the
// zero address that a click enters (a click into a real address places the cursor). The
// zero address the program shows is replaced by whatever is first typed, pasted or dropped
// into it, however the field was entered and wherever its cursor stands. A dot, or a digit
// beyond the third of a part, moves on to the next part, which is then typed over. Blanks
// around a pasted or dropped address are no part of it; other pasted text is shown as it
// is, for the page to refuse with a message.
#include <QLineEdit>

namespace zyrsetup::ui {

class AddressEdit : public QLineEdit
{
public:
    explicit AddressEdit(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnEdited(const QString& now);
    // Selects the part after the one at the cursor; false when the cursor is in the last part.
    bool ToNextPart();
    // Whether the part at the cursor is full and the cursor at its end.
    bool PartFull() const;
    // Whether the part at the cursor holds three digits already.
    bool PartHasAllDigits() const;

    bool clickedIn_ = false; // focus came with a press that is not released yet
    bool zeroShown_ = false; // the program shows the zero address, not edited yet
    bool replacing_ = false; // the field is being given what was put into the zero address
    QString shown_;          // what the program showed, or what is left of it
};

} // namespace zyrsetup::ui
