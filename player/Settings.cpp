#include "player/Settings.h"

#include <filesystem>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/XMLSettings.h"
#include "player/ZyRCache.h"

namespace player {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
const std::string kSection = "profile.section.";

std::string ConfigFile(bool common, const char* name)
{
    return QVSysUtils::GetConfigFolderFor(common, CSettings::kCompany, CSettings::kProduct) + name;
}

std::string DefaultCallsFolder()
{
    return QVSysUtils::StripTrailingBackslash(QVSysUtils::GetDefaultCallsFolder());
}

// A settings file that exists but does not parse is kept for the user to mend, never
// replaced by a file holding only what this program writes.
void RefuseUnreadable(const XMLSettings& file)
{
    std::error_code ec;
    if (!file.Loaded() && std::filesystem::exists(file.Path(), ec))
        throw std::runtime_error("the file '" + file.Path() + "' cannot be read and is kept as it is");
}

} // namespace

CSettings::CSettings() = default;

std::string CSettings::GlobalXml() const
{
    return ConfigFile(true, "global.xml");
}
std::string CSettings::ConfigXml() const
{
    return ConfigFile(globalSettings != 0, "config.xml");
}
std::string CSettings::CommonConfigXml() const
{
    return ConfigFile(true, "config.xml");
}

std::string CSettings::GetResourceFile() const
{
    // Most installations have no branding file: that is no error worth a log line.
    const std::string file = ConfigFile(true, "branding.xml");
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return "";
    XMLSettings branding(file);
    return branding.Get<std::string>(kSection + "ResourceFile", "");
}

void CSettings::Load(ZyRCache& cache)
{
    Lock g(lock_);
    globalSettings = XMLSettings(GlobalXml()).Get<int>(kSection + "GlobalSettings", 0);
    XMLSettings config(ConfigXml());
    path = config.Get<std::string>(kSection + "Path", "");
    if (path.empty())
        path = DefaultCallsFolder();
    for (size_t i = 0; i < columnWidths.size(); ++i) {
        const int width = config.Get<int>(kSection + "Col" + std::to_string(i), -1);
        if (width == -1)
            break;
        columnWidths[i] = width;
    }
    showState = config.Get<int>(kSection + "ShowState", 5);
    includeSubDirs = config.Get<int>(kSection + "IncludeSubDirs", 1);
    showAtStartup = config.Get<int>(kSection + "ShowAtStartup", 1);
    allowHotkeys = config.Get<int>(kSection + "AllowHotkeys", 0);
    vkRewind = config.Get<int>(kSection + "VKRewind", 116);
    vkPause = config.Get<int>(kSection + "VKPause", 117);
    vkPlay = config.Get<int>(kSection + "VKPlay", 118);
    vkForward = config.Get<int>(kSection + "VKForward", 119);
    blockExport = config.Get<int>(kSection + "BlockExport", 0);
    disableDelete = config.Get<int>(kSection + "DisableDelete", 0);
    mailCommand = config.Get<std::string>(kSection + "MailCommand", "xdg-email");
    if (mailCommand.empty())
        mailCommand = "xdg-email";
    folders.clear();
    XMLSettings common(CommonConfigXml());
    if (auto list = common.tree().get_child_optional(kSection + "Cache.Folders"))
        for (const auto& [key, node] : *list)
            if (key == "Folder")
                folders.push_back(PtreeGetWideString(node));
    loaded_ = true;
    // A first start watches the recordings folder, also when it is already the home folder.
    std::error_code ec;
    if (folders.empty() && std::filesystem::is_directory(DefaultCallsFolder(), ec))
        AddHome(DefaultCallsFolder(), cache);
}

bool CSettings::Save(std::string* error)
{
    Lock g(lock_);
    if (!loaded_) {
        AppLog().Printf("Settings - The settings were never loaded; nothing is saved.\n");
        if (error)
            *error = "the settings were never loaded";
        return false;
    }
    try {
        XMLSettings config(ConfigXml());
        RefuseUnreadable(config);
        config.Put("profile.<xmlattr>.version", 1);
        config.Put(kSection + "<xmlattr>.name", std::string("settings"));
        config.Put(kSection + "Path", path);
        for (size_t i = 0; i < columnWidths.size(); ++i)
            config.Put(kSection + "Col" + std::to_string(i), columnWidths[i]);
        config.Put(kSection + "ShowState", showState);
        config.Put(kSection + "IncludeSubDirs", includeSubDirs);
        config.Put(kSection + "ShowAtStartup", showAtStartup);
        config.Put(kSection + "AllowHotkeys", allowHotkeys);
        config.Put(kSection + "VKRewind", vkRewind);
        config.Put(kSection + "VKPause", vkPause);
        config.Put(kSection + "VKPlay", vkPlay);
        config.Put(kSection + "VKForward", vkForward);
        config.Save(ConfigXml());
        return true;
    } catch (const std::exception& e) {
        AppLog().Printf("Settings - *** ERROR *** Cannot save the settings: %s\n", e.what());
        if (error)
            *error = e.what();
        return false;
    }
}

void CSettings::SetHome(const std::string& folder, ZyRCache& cache)
{
    Lock g(lock_);
    const std::string home = QVSysUtils::StripTrailingBackslash(folder);
    if (home == path)
        return;
    AddHome(home, cache);
}

void CSettings::AddHome(const std::string& home, ZyRCache& cache)
{
    path = home;
    cache.AddWatchFolder(home);
    cache.GetWatchFolders(folders);
    WriteFolders();
}

void CSettings::WriteFolders()
{
    try {
        XMLSettings common(CommonConfigXml());
        RefuseUnreadable(common);
        auto& list = common.tree().put_child(kSection + "Cache.Folders", XMLSettings::Tree());
        for (const auto& f : folders)
            PtreePutWideString(list.add_child("Folder", XMLSettings::Tree()), f);
        common.Save(CommonConfigXml());
    } catch (const std::exception& e) {
        AppLog().Printf("Settings - *** ERROR *** Cannot save the watch folders: %s\n", e.what());
    }
}

} // namespace player
