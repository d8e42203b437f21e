#include "ui/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

namespace zyr::ui {

QString TestArtifactsFolder()
{
    const char* dir = std::getenv("ZYR_TEST_ARTIFACTS");
    return dir && *dir ? QString::fromLocal8Bit(dir) : QString();
}

QString SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = TestArtifactsFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    widget.adjustSize();
    // adjustSize keeps a window within part of the (offscreen) screen: a large window is
    // photographed at the size its contents ask for, not squeezed.
    widget.resize(widget.size().expandedTo(widget.sizeHint()));
    widget.ensurePolished();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name + ".png");
    return widget.grab().save(path, "PNG") ? path : QString();
}

} // namespace zyr::ui
