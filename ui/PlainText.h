#pragma once
// Texts from outside (caller IDs, plug-in warnings, interface names, file names) are shown
// as plain text only: a caller ID such as "<img src=...>" must never become markup.
#include <QString>

class QLabel;

namespace zyr::ui {

// For places that always interpret rich text (balloons, tooltips): the text escaped.
QString EscapeForMarkup(const QString& text);
QString EscapeForMarkup(const std::string& utf8);

// Sets the label's text with Qt::PlainText so that no markup in it is interpreted.
void SetPlainText(QLabel& label, const QString& text);

} // namespace zyr::ui
