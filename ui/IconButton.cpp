/*
 * Keeps two icons, the full one and a darkened copy, and swaps them as the mouse enters and leaves
 * the button.
 */
#include "ui/IconButton.h"

#include "ui/Icons.h"

namespace zyr::ui {

IconButton::IconButton(const QIcon& icon, const QString& tooltip, QWidget* parent)
    : QToolButton(parent), bright_(icon), dark_(Darkened(icon))
{
    // Starts dark because the mouse is not over it yet.
    setIcon(dark_);
    setIconSize(QSize(32, 32));
    setAutoRaise(true);
    setToolTip(tooltip);
}

void IconButton::enterEvent(QEnterEvent* event)
{
    setIcon(bright_);
    QToolButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event)
{
    setIcon(dark_);
    QToolButton::leaveEvent(event);
}

} // namespace zyr::ui
