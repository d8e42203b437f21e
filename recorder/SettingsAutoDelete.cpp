// The auto-delete rule of the recordings folder, handed to the auto-delete thread.
#include "recorder/AutoDelete.h"
#include "recorder/Settings.h"

void CSettings::SetAutoDelete(int mode, int sizeMegabytes, int ageDays)
{
    Set(Setting::AutoDeleteSize, sizeMegabytes);
    Set(Setting::AutoDeleteAge, ageDays);
    // The mode is stored after the size and the age, and the rule is built only once all three are
    // stored.
    Set(Setting::AutoDeleteMode, mode);
    ApplyAutoDelete();
}

void CSettings::ApplyAutoDelete()
{
    const std::string folder = GetPath();
    // For example, mode 1 with age 30 configures kByAge with 30 and ignores the stored size. Mode
    // 0 or any unknown mode configures 0, 0.
    switch (Get(Setting::AutoDeleteMode)) {
    case 1:
        CAutoDelete::Instance()->Configure(folder, CAutoDelete::kByAge, Get(Setting::AutoDeleteAge));
        break;
    case 2:
        CAutoDelete::Instance()->Configure(folder, CAutoDelete::kBySize, Get(Setting::AutoDeleteSize));
        break;
    default:
        CAutoDelete::Instance()->Configure(folder, 0, 0);
        break;
    }
}
