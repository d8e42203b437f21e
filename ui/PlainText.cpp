/*
 * Escapes text for places that show rich text, using Qt's HTML escaping, and makes a label show
 * its text without interpreting markup.
 */
#include "ui/PlainText.h"

#include <QLabel>

namespace zyr::ui {

QString EscapeForMarkup(const QString& text)
{
    return text.toHtmlEscaped();
}

QString EscapeForMarkup(const std::string& utf8)
{
    return EscapeForMarkup(QString::fromStdString(utf8));
}

void SetPlainText(QLabel& label, const QString& text)
{
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
}

} // namespace zyr::ui
