#pragma once
// The server address field: an IPv4 address of four parts of up to three digits. Entered
// from the keyboard it is selected whole, so that an address typed replaces it; a dot, or a
// digit beyond the third of a part, moves on to the next part, which is then typed over.
#include <QLineEdit>

namespace zyrsetup::ui {

class AddressEdit : public QLineEdit
{
public:
    explicit AddressEdit(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Selects the part after the one at the cursor; false when the cursor is in the last part.
    bool ToNextPart();
    // Whether the part at the cursor is full and the cursor at its end.
    bool PartFull() const;
};

} // namespace zyrsetup::ui
