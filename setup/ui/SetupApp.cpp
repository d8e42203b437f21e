#include "setup/ui/SetupApp.h"

#include <QApplication>
#include <QMessageBox>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/SingleInstance.h"
#include "setup/ui/SetupWizardDialog.h"

namespace zyrsetup::ui {

namespace {

const char kProgram[] = "ZyRSetup";

// Runs on the instance's command thread: the raise happens on the window thread.
void Activate()
{
    QMetaObject::invokeMethod(
        qApp,
        [] {
            QWidget* window = QApplication::activeModalWidget();
            if (!window) return;
            window->showNormal();
            window->raise();
            window->activateWindow();
        },
        Qt::QueuedConnection);
}

}  // namespace

int RunZyRSetup(int argc, char** argv, PluginApi& plugin)
{
    QApplication app(argc, argv);
    QVSysUtils::SetCompanyAndProduct("Quorvane", kProgram);
    // The wizard keeps no log of its own; the plug-in keeps its own.
    AppLog().SetEnabled(false);
    platform::SingleInstance instance(kProgram);
    if (!instance.Acquire()) {
        instance.Send("activate");
        return 2;
    }
    instance.Serve([](const std::string& command) {
        if (command == "activate") Activate();
    });
    SetupWizard wizard(plugin, SetupWizard::Options());
    RecorderRestart::Result stopped = wizard.OnInitDialog();
    (void)stopped;  // a recorder that cannot be stopped is not reported, as before
    SetupWizardDialog dialog(wizard);
    const int result = dialog.exec();
    return result == QDialog::Accepted || result == QDialog::Rejected ? 0 : result;
}

}  // namespace zyrsetup::ui
