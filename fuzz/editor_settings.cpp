// The configuration editor's files from untrusted bytes (parts of the input, as texts in
// memory; see FuzzSettingsFiles.h): its own global.xml and config.xml (common and own), the
// player's global.xml and config.xml (common and own), the plug-in's voip-sip.xml and the
// plug-in's registry key. The editor loads them all, changes one setting of each file it
// writes and saves; a file that does not parse is left as it was.
#include <cstdint>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "config/Settings.h"
#include "config/ZyRSettings.h"
#include "fuzz/FuzzSettingsFiles.h"
#include "platform/Registry.h"

using zyrconfig::ZyRSettings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzSettingsFiles files = [] {
        PrivateFolders();
        AppLog().SetEnabled(false);
        return FuzzSettingsFiles{
            {ZyRSettings::EditorGlobalFile(), ZyRSettings::EditorConfigFile(1),
             ZyRSettings::EditorConfigFile(0), ZyRSettings::DesktopGlobalFile(),
             ZyRSettings::DesktopConfigFile(1), ZyRSettings::DesktopConfigFile(0),
             zyrconfig::PluginSettingsFile(),
             platform::RegistryKey::KeyFile(zyrconfig::CSettings::kRegistryKey).string()}};
    }();
    SettingsFiles* where = files.Put(data, size);
    if (!where)
        return 0;
    ZyRSettings settings({*where, files.Registry(where)});
    settings.Load();
    settings.LockConfig ^= 1;
    settings.AllowHotkeys ^= 1;
    settings.TriggerLevel += 1;
    settings.ProcessDTMF ^= 1;
    settings.Save();
    files.CheckUnreadableKept(where);
    return 0;
}
