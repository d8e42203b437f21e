#pragma once
// Screenshots of windows rendered by the tests, kept for a person to look at: written to
// $ZYR_TEST_ARTIFACTS (the build's test-artifacts/ folder under CTest) as <name>.png.
#include <QString>

class QWidget;

namespace zyr::ui {

// The folder screenshots go to; empty when the environment names none.
QString TestArtifactsFolder();

// Lays the widget out, renders it offscreen and saves it. Returns the file written, or an
// empty string when there is no artefacts folder or the image could not be saved.
QString SaveScreenshot(QWidget& widget, const QString& name);

} // namespace zyr::ui
