#pragma once
// The server address field: an IPv4 address of four parts of up to three digits. Entered
// from the keyboard it is selected whole, so that an address typed replaces it; so is the
// zero address that a click enters (a click into a real address places the cursor). The
// zero address the program shows is replaced by whatever is first typed, pasted or dropped
// into it, however the field was entered and wherever its cursor stands. A dot, or a digit
// beyond the third of a part, moves on to the next part, which is then typed over. Blanks
// around a pasted or dropped text are no part of it. Anything else is shown as it was typed
// or pasted (letters, commas, blanks, a fifth part, a fourth digit), for the page to refuse
// with a message: the field never takes a key or a pasted text in part.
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
    // Notes the text and where the next edit puts what it inserts: the selection, or the
    // cursor, or where a drop lands.
    void Mark(int at = -1);
    // Selects the part after the one at the cursor; false when the cursor is in the last part.
    bool ToNextPart();
    // Whether the part at the cursor is full and the cursor at its end.
    bool PartFull() const;

    bool clickedIn_ = false; // focus came with a press that is not released yet
    bool zeroShown_ = false; // the program shows the zero address, not edited yet
    bool replacing_ = false; // the field is being given what was put in
    bool pasting_ = false;   // the edit under way comes from the clipboard or a drop
    QString before_;         // the text before the edit under way
    int from_ = 0;           // where that edit puts its text
    int replaced_ = 0;       // how many characters from there it replaces
};

} // namespace zyrsetup::ui
