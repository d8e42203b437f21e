#include "ui/DialogInstance.h"

#include <QApplication>
#include <QWidget>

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
