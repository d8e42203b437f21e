#include "ui/DialogInstance.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>

#include "platform/SingleInstance.h"

namespace zyr::ui {

namespace {

// Runs on the instance's command thread: the raise happens on the window thread.
void Activate()
{
    QMetaObject::invokeMethod(
        qApp,
        [] {
            QWidget* window = QApplication::activeModalWidget();
            if (!window)
                return;
            window->showNormal();
            window->raise();
            window->activateWindow();
        },
        Qt::QueuedConnection);
}

} // namespace

bool HoldDialogInstance(platform::SingleInstance& instance)
{
    if (!instance.Acquire()) {
        if (!instance.Problem().empty()) {
            // Nothing runs to activate: say why this start ends.
            std::fprintf(stderr, "%s\n", instance.Problem().c_str());
            QMessageBox::critical(nullptr, QApplication::applicationName(),
                                  QString::fromStdString(instance.Problem()));
            return false;
        }
        instance.Send("activate");
        return false;
    }
    instance.Serve([](const std::string& command) {
        if (command == "activate")
            Activate();
    });
    return true;
}

} // namespace zyr::ui
