#include "config/ui/EditorApp.h"

#include <QApplication>
#include <QMessageBox>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/RecorderRestart.h"
#include "config/PasswordPromptDlg.h"
#include "config/ZyRConfigDlg.h"
#include "config/ZyRSettings.h"
#include "config/ui/PasswordPromptDialog.h"
#include "config/ui/ZyRConfigDialog.h"
#include "platform/SingleInstance.h"
#include "ui/DialogInstance.h"
#include "ui/DisplayProbe.h"
#include "ui/Icons.h"
#include "ui/QuitOnSignals.h"

namespace zyrconfig::ui {

namespace {

const char kProgram[] = "ZyRConfig";

void StartLog()
{
    QVSysUtils::SetCompanyAndProduct("Quorvane", kProgram);
    AppLog().SetFolder(QVSysUtils::GetLogFolder());
    AppLog().SetName(kProgram);
}

} // namespace

int RunZyRConfig(int argc, char** argv)
{
    zyr::ui::QuitOnSignals quit;
    if (!zyr::ui::RequireDisplay(kProgram))
        return 1;
    QApplication app(argc, argv);
    zyr::ui::QuitOnSignals::Armed armed(quit);
    // Every window of the program, its message boxes included, carries the program's icon.
    QApplication::setWindowIcon(zyr::ui::DrawIcon(zyr::ui::Glyph::Tray));
    StartLog();
    platform::SingleInstance instance(kProgram);
    if (!zyr::ui::HoldDialogInstance(instance))
        return 0;
    ZyRSettings& settings = ZyRSettings::Instance();
    if (!settings.Load())
        AppLog().Printf("ZyRConfig - The plug-in's registry key cannot be read.\n");
    if (CPasswordPromptDlg::Needed(settings)) {
        CPasswordPromptDlg prompt(settings);
        PasswordPromptDialog dialog(prompt);
        if (dialog.exec() != QDialog::Accepted)
            return 0;
    }
    CZyRConfigDlg sheet(settings);
    ZyRConfigDialog dialog(sheet);
    if (dialog.exec() != QDialog::Accepted)
        return 0;
    RecorderRestart::Options options;
    options.logName = kProgram;
    options.quitting = [&quit] { return quit.Requested(); };
    RecorderRestart::Result restart = RecorderRestart::Run(options);
    if (!restart.warning.empty() && !quit.Requested())
        QMessageBox::warning(nullptr, kProgram, QString::fromStdString(restart.warning));
    return 0;
}

} // namespace zyrconfig::ui
