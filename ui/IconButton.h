#pragma once
// A flat button with an icon that shows a darker copy while the mouse is not over it and
// the full colours while it is, and a tooltip.
#include <QIcon>
#include <QToolButton>

namespace zyr::ui {

class IconButton : public QToolButton
{
public:
    IconButton(const QIcon& icon, const QString& tooltip, QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QIcon bright_;
    QIcon dark_;
};

} // namespace zyr::ui
