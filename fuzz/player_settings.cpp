// The player's settings files from untrusted bytes (parts of the input, as texts in
// memory; see FuzzSettingsFiles.h): the common global.xml, config.xml (common and own) and
// branding.xml. The player loads them, changes its window state and saves; a file that
// does not parse is left as it was.
#include <cstdint>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "fuzz/FuzzSettingsFiles.h"
#include "player/Settings.h"
#include "player/ZyRCache.h"

namespace {

std::string File(bool common, const char* name)
{
    return QVSysUtils::GetConfigFolderFor(common, player::CSettings::kCompany, player::CSettings::kProduct) +
           name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzSettingsFiles files = [] {
        PrivateFolders();
        AppLog().SetEnabled(false);
        return FuzzSettingsFiles{{File(true, "global.xml"), File(true, "config.xml"),
                                  File(false, "config.xml"), File(true, "branding.xml")}};
    }();
    static ZyRCache cache; // never started: the settings only hand it folders
    SettingsFiles* where = files.Put(data, size);
    if (!where)
        return 0;
    player::CSettings settings(*where);
    settings.Load(cache);
    settings.GetResourceFile();
    settings.StoreShowState(!settings.ShowMaximised());
    settings.Save();
    files.CheckUnreadableKept(where);
    return 0;
}
