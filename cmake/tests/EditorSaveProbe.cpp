// zyr-editor-probe FILTER ACTION: what the configuration editor does when its user picks
// the VoIP filter and the DTMF action and presses OK (the sheet's logic, without windows),
// logging where the editor logs. Exit 0 when everything was saved; 1 with the sheet's
// message on standard error otherwise. Run by the installed-tree test as group members.
#include <cstdio>
#include <cstdlib>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "config/ZyRConfigDlg.h"
#include "config/ZyRSettings.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zyr-editor-probe FILTER ACTION\n");
        return 2;
    }
    QVSysUtils::SetCompanyAndProduct("Quorvane", "ZyRConfig");
    AppLog().SetFolder(QVSysUtils::GetLogFolder());
    AppLog().SetName("ZyRConfig");
    zyrconfig::ZyRSettings& settings = zyrconfig::ZyRSettings::Instance();
    settings.Load();
    zyrconfig::CZyRConfigDlg sheet(settings);
    if (!sheet.Show(zyrconfig::CZyRConfigDlg::kVoIP))
        return 1;
    sheet.VoIP().SetFilter(std::atoi(argv[1]));
    if (!sheet.Show(zyrconfig::CZyRConfigDlg::kDTMF))
        return 1;
    sheet.DTMF().SetAction(std::atoi(argv[2]));
    if (!sheet.Ok()) {
        std::fprintf(stderr, "%s\n", sheet.LastError() ? sheet.LastError()->message.c_str() : "refused");
        return 1;
    }
    return 0;
}
