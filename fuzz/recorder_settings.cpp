// The recorder's settings files from untrusted bytes (parts of the input, as texts in
// memory; see FuzzSettingsFiles.h): its global.xml, bx3.xml and config.xml (common and own), the
// editor's global.xml and config.xml, the player's global.xml and the product folder's
// config.xml. The recorder loads them, changes one setting and saves; a file that does not
// parse is left as it was.
#include <cstdint>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "fuzz/FuzzSettingsFiles.h"
#include "recorder/Settings.h"

namespace {

std::string File(bool common, const char* product, const char* name)
{
    return QVSysUtils::GetConfigFolderFor(common, "Quorvane", product) + name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzSettingsFiles files = [] {
        PrivateFolders();
        AppLog().SetEnabled(false);
        return FuzzSettingsFiles{
            {File(true, "Zy Recorder", "global.xml"), File(true, "Zy Recorder", "bx3.xml"),
             File(true, "Zy Recorder", "config.xml"), File(false, "Zy Recorder", "config.xml"),
             File(true, "ZyR Config", "global.xml"), File(true, "ZyR Config", "config.xml"),
             File(true, "ZyR Desktop", "global.xml"), File(true, "", "config.xml")}};
    }();
    SettingsFiles* where = files.Put(data, size);
    if (!where)
        return 0;
    CSettings settings(*where);
    settings.Load();
    CSettings::LoadEnableLogging(*where);
    settings.Set(Setting::DiscardLength, settings.Get(Setting::DiscardLength) + 1);
    settings.Save();
    files.CheckUnreadableKept(where);
    return 0;
}
