/*
 * Reads and writes the player's options and its watch-folder list as XML property trees through a
 * SettingsFiles, so tests can supply the files in memory. Load reads global.xml first, because its
 * GlobalSettings value decides whether ConfigXml names the common or the user's config.xml. It
 * then reads the options section and the common file's Cache.Folders list. Save and WriteFolders
 * load the existing file, refuse one that exists but did not parse, change only their own keys and
 * write it back, so keys they do not write survive. AddHome serves both Load and SetHome: it hands
 * the folder to the catalogue, then stores the catalogue's whole list.
 */
#include "player/Settings.h"

#include <filesystem>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/SettingsFiles.h"
#include "common/XMLSettings.h"
#include "player/ZyRCache.h"

namespace player {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
// With a key appended this gives the dotted path of an option, e.g. "profile.section.Path"; the
// trailing dot lets a plain concatenation form the path.
const std::string kSection = "profile.section.";
// The same path without the trailing dot, used to fetch the section node itself.
const char* const kSectionPath = "profile.section";

// The first child of that name, appended when there is none, as a put makes its path.
XMLSettings::Tree& Child(XMLSettings::Tree& node, const std::string& key)
{
    // find matches only a direct child by its literal key, not a dotted path, so keys such as
    // "<xmlattr>" are taken as they are.
    const auto found = node.find(key);
    // A missing child is appended after the existing siblings, so their order in the file is kept.
    return found != node.not_found() ? found->second : node.push_back({key, XMLSettings::Tree()})->second;
}

// Numbers are written as a put writes them, without a stream per value.
void PutNumber(XMLSettings::Tree& node, const std::string& key, int value)
{
    // std::to_string gives plain decimal text, e.g. 225 becomes "225", replacing any earlier value
    // of that child.
    Child(node, key).put_value(std::to_string(value));
}

std::string ConfigFile(bool common, const char* name)
{
    // The name is appended by plain concatenation; no separator is added here.
    return QVSysUtils::GetConfigFolderFor(common, CSettings::kCompany, CSettings::kProduct) + name;
}

std::string DefaultCallsFolder()
{
    // Stripped so that it compares equal to the home paths SetHome stores, which are stripped the
    // same way.
    return QVSysUtils::StripTrailingBackslash(QVSysUtils::GetDefaultCallsFolder());
}

// A settings file that exists but does not parse is kept for the user to mend, never
// replaced by a file holding only what this program writes.
void RefuseUnreadable(const XMLSettings& file, const SettingsFiles& files)
{
    // Only a file that is present yet not loaded is refused; a missing file loads empty and is
    // written fresh. Save and WriteFolders catch the exception and log it.
    if (!file.Loaded() && files.Exists(file.Path()))
        throw std::runtime_error("the file '" + file.Path() + "' cannot be read and is kept as it is");
}

} // namespace

// files_ is a reference, so the disk store must outlive this object.
CSettings::CSettings() : CSettings(SettingsFiles::Disk()) {}

CSettings::CSettings(SettingsFiles& files) : files_(files) {}

std::string CSettings::GlobalXml() const
{
    // Always the common folder, whatever globalSettings holds, since this file is what sets
    // globalSettings.
    return ConfigFile(true, "global.xml");
}
std::string CSettings::ConfigXml() const
{
    // Depends on globalSettings, so it means something only after Load has read global.xml; before
    // that it names the user's file.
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
    // An empty result means no resource file, whether branding.xml is absent or lacks the key.
    if (!files_.Exists(file))
        return "";
    XMLSettings branding;
    files_.Load(branding, file);
    return branding.Get<std::string>(kSection + "ResourceFile", "");
}

void CSettings::Load(ZyRCache& cache)
{
    Lock g(lock_);
    XMLSettings global;
    files_.Load(global, GlobalXml());
    // Read before ConfigXml() below, which depends on it; a missing file or key gives 0, which
    // selects the user's config.xml.
    globalSettings = global.Get<int>(kSection + "GlobalSettings", 0);
    XMLSettings config;
    files_.Load(config, ConfigXml());
    // Every key is under the one section: found once, not once per key.
    const XMLSettings::Tree none;
    const auto found = config.tree().get_child_optional(kSectionPath);
    // A missing section binds to the empty tree none, so each get below falls back to its default;
    // none lives until Load returns, outliving the reference.
    const XMLSettings::Tree& section = found ? *found : none;
    path = section.get<std::string>("Path", "");
    // An empty or missing Path falls back to the system's calls folder.
    if (path.empty())
        path = DefaultCallsFolder();
    // Widths are read from Col0 upward until the first missing one. E.g. Col0=50, Col1=30 and no
    // Col2 set the first two widths and keep 80 and the other defaults for the rest.
    for (size_t i = 0; i < columnWidths.size(); ++i) {
        const int width = section.get<int>("Col" + std::to_string(i), -1);
        // -1 marks a missing key, so a stored -1 also ends the loop.
        if (width == -1)
            break;
        columnWidths[i] = width;
    }
    showState = section.get<int>("ShowState", 5);
    includeSubDirs = section.get<int>("IncludeSubDirs", 1);
    showAtStartup = section.get<int>("ShowAtStartup", 1);
    allowHotkeys = section.get<int>("AllowHotkeys", 0);
    vkRewind = section.get<int>("VKRewind", 116);
    vkPause = section.get<int>("VKPause", 117);
    vkPlay = section.get<int>("VKPlay", 118);
    vkForward = section.get<int>("VKForward", 119);
    blockExport = section.get<int>("BlockExport", 0);
    disableDelete = section.get<int>("DisableDelete", 0);
    mailCommand = section.get<std::string>("MailCommand", "xdg-email");
    // A present but empty MailCommand counts as unset.
    if (mailCommand.empty())
        mailCommand = "xdg-email";
    // Cleared first, so a second Load does not append to the earlier list.
    folders.clear();
    XMLSettings common;
    files_.Load(common, CommonConfigXml());
    // Only children keyed Folder are taken, in file order; any other child is skipped.
    if (auto list = common.tree().get_child_optional(kSection + "Cache.Folders"))
        for (const auto& [key, node] : *list)
            if (key == "Folder")
                folders.push_back(PtreeGetWideString(node));
    // Set before AddHome writes the common file. Save refuses until this is true.
    loaded_ = true;
    // A first start watches the recordings folder, also when it is already the home folder.
    std::error_code ec;
    // The error_code overload reports a missing or unreadable folder as false instead of throwing.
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
        const std::string file = ConfigXml();
        XMLSettings config;
        files_.Load(config, file);
        // Throws into the catch below, so the reason is reported and the unreadable file is left
        // untouched.
        RefuseUnreadable(config, files_);
        // Existing nodes are reused, so keys not written here, such as BlockExport or MailCommand,
        // keep their stored values.
        XMLSettings::Tree& profile = Child(config.tree(), "profile");
        // "<xmlattr>" is the property tree's child for XML attributes: version and name become
        // attributes of profile and section.
        PutNumber(Child(profile, "<xmlattr>"), "version", 1);
        XMLSettings::Tree& section = Child(profile, "section");
        Child(section, "<xmlattr>").put("name", std::string("settings"));
        Child(section, "Path").put_value(path);
        // All nine widths are written, so the next Load reads every one back.
        for (size_t i = 0; i < columnWidths.size(); ++i)
            PutNumber(section, "Col" + std::to_string(i), columnWidths[i]);
        PutNumber(section, "ShowState", showState);
        PutNumber(section, "IncludeSubDirs", includeSubDirs);
        PutNumber(section, "ShowAtStartup", showAtStartup);
        PutNumber(section, "AllowHotkeys", allowHotkeys);
        PutNumber(section, "VKRewind", vkRewind);
        PutNumber(section, "VKPause", vkPause);
        PutNumber(section, "VKPlay", vkPlay);
        PutNumber(section, "VKForward", vkForward);
        files_.Save(config, file);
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
    // Compared after stripping, so the same folder with or without a trailing backslash writes
    // nothing.
    if (home == path)
        return;
    AddHome(home, cache);
}

void CSettings::AddHome(const std::string& home, ZyRCache& cache)
{
    path = home;
    cache.AddWatchFolder(home);
    // The stored list is refilled from the catalogue rather than appended to here, so it matches
    // what the catalogue watches.
    cache.GetWatchFolders(folders);
    WriteFolders();
}

void CSettings::WriteFolders()
{
    try {
        XMLSettings common;
        files_.Load(common, CommonConfigXml());
        RefuseUnreadable(common, files_);
        // put_child replaces the whole Cache.Folders node, so folders no longer in the list
        // disappear; add_child then appends one Folder child per entry, as the key may repeat.
        auto& list = common.tree().put_child(kSection + "Cache.Folders", XMLSettings::Tree());
        for (const auto& f : folders)
            PtreePutWideString(list.add_child("Folder", XMLSettings::Tree()), f);
        files_.Save(common, CommonConfigXml());
    } catch (const std::exception& e) {
        // Only logged: neither Load nor SetHome can return the failure.
        AppLog().Printf("Settings - *** ERROR *** Cannot save the watch folders: %s\n", e.what());
    }
}

} // namespace player
