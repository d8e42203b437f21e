#pragma once
// The player's small dialogs paint themselves and their controls white.
#include <QDialog>

class WhiteDialog : public QDialog
{
public:
    explicit WhiteDialog(const QString& caption, QWidget* parent = nullptr) : QDialog(parent)
    {
        setWindowTitle(caption);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::white);
        setPalette(p);
        setAutoFillBackground(true);
    }
};
