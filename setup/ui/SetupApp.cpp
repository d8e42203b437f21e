#include "setup/ui/SetupApp.h"

#include <QApplication>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/SingleInstance.h"
#include "setup/ui/ZyRSetupDialog.h"
#include "ui/DialogInstance.h"
#include "ui/DisplayProbe.h"
#include "ui/QuitOnSignals.h"

namespace zyrsetup::ui {

namespace {

using zyr::ui::QuitOnSignals;

const char kProgram[] = "ZyRSetup";

} // namespace

int RunZyRSetup(int argc, char** argv, PluginApi& plugin)
{
    QuitOnSignals quit;
    if (!zyr::ui::RequireDisplay(kProgram))
        return 1;
    QApplication app(argc, argv);
    QuitOnSignals::Armed armed(quit);
    QVSysUtils::SetCompanyAndProduct("Quorvane", kProgram);
    // The wizard keeps no log of its own; the plug-in keeps its own.
    AppLog().SetEnabled(false);
    platform::SingleInstance instance(kProgram);
    // A second start has brought the first to the front and ends with code 2, which tells
    // whoever started it that it did not run (so does one that found no place for the lock).
    if (!zyr::ui::HoldDialogInstance(instance))
        return 2;
    CZyRSetupDlg::Options options;
    // A wizard ending with its session starts no recorder.
    options.recorder.quitting = [&quit] { return quit.Requested(); };
    CZyRSetupDlg wizard(plugin, options);
    wizard.OnInitDialog(); // a recorder that cannot be stopped is not reported
    ZyRSetupDialog dialog(wizard);
    const int result = dialog.exec();
    return result == QDialog::Accepted || result == QDialog::Rejected ? 0 : result;
}

} // namespace zyrsetup::ui
