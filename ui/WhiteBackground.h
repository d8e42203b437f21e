#pragma once
// The programs' windows and pages are painted white, as the design's windows are.
class QWidget;

namespace zyr::ui {

void PaintWhite(QWidget& widget);

} // namespace zyr::ui
