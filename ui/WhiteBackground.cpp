/*
 * Paints a widget white: white Window colour in its palette, background filled with it.
 */
#include "ui/WhiteBackground.h"

#include <QPalette>
#include <QWidget>

namespace zyr::ui {

void PaintWhite(QWidget& widget)
{
    QPalette white = widget.palette();
    white.setColor(QPalette::Window, Qt::white);
    widget.setPalette(white);
    widget.setAutoFillBackground(true);
}

} // namespace zyr::ui
