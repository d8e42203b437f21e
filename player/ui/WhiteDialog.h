#pragma once
// The player's small dialogs paint themselves and their controls white.
#include <QDialog>

#include "ui/WhiteBackground.h"

class WhiteDialog : public QDialog
{
public:
    explicit WhiteDialog(const QString& caption, QWidget* parent = nullptr) : QDialog(parent)
    {
        setWindowTitle(caption);
        zyr::ui::PaintWhite(*this);
    }
};
