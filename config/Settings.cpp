/*
 * Gives key/value access to one settings file, serialised by one mutex for the process. Each call
 * reads the file again through ReadSettingsFile, so the text staged by an open SaveTransaction is
 * what gets read. A Snapshot holds one read of the file and asks the registry key only for the
 * first key the file lacks. Writes go through WriteIfChanged, and a file that does not parse is
 * left untouched.
 */
#include "config/Settings.h"

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "config/SettingsDocument.h"

namespace zyrconfig {

namespace {

// One lock for every settings file of the process, as every page runs on the one thread
// that also saves the model.
std::mutex g_fileLock;

// Numbers come back as signed decimal, so a stored 0xFFFFFFFF reads as "-1". A text longer than
// kMaxRegistryText, a missing value or an unreadable key all give empty.
std::string RegistryText(const std::optional<platform::RegistryDocument>& registry, const std::string& key)
{
    auto value = registry ? registry->QueryValue(key) : std::nullopt;
    if (!value)
        return {};
    if (value->type == platform::RegistryType::Number)
        return std::to_string(static_cast<int32_t>(value->number));
    return value->text.size() <= CSettings::kMaxRegistryText ? value->text : std::string();
}

} // namespace

std::string PluginSettingsFile()
{
    return QVSysUtils::ConfigFolderNameFor(true, "Quorvane", "") + "voip-sip.xml";
}

CSettings::CSettings(std::string path, unsigned fileMode, SettingsStores stores)
    : path_(std::move(path)), mode_(fileMode), stores_(stores)
{
}

bool CSettings::HasInFile(const std::string& key) const
{
    std::lock_guard<std::mutex> hold(g_fileLock);
    SettingsFile file = ReadSettingsFile(path_, stores_.files);
    XMLSettings::Tree* section = file.Section();
    return section && ReadText(*section, key).has_value();
}

std::string CSettings::GetValue(const std::string& key) const
{
    return Read().GetValue(key);
}

CSettings::Snapshot CSettings::Read() const
{
    std::lock_guard<std::mutex> hold(g_fileLock);
    // The lock covers only the file read; the registry is read later by the Snapshot, outside it.
    return Snapshot(ReadSettingsFile(path_, stores_.files), stores_.registry);
}

bool CSettings::Snapshot::HasInFile(const std::string& key) const
{
    return section_ && ReadText(*section_, key).has_value();
}

std::string CSettings::Snapshot::GetValue(const std::string& key) const
{
    // An element in the file wins even when its text is empty, which hides any registry value of
    // that name.
    if (section_)
        if (auto text = ReadText(*section_, key))
            return *text;
    // The registry key is read at most once per Snapshot; the outer optional also caches a key
    // that could not be read.
    if (!values_)
        values_ = registry_.Read(kRegistryKey);
    return RegistryText(*values_, key);
}

std::string CSettings::SetValue(const std::string& key, const std::string& text)
{
    std::lock_guard<std::mutex> hold(g_fileLock);
    SettingsFile file = ReadSettingsFile(path_, stores_.files);
    // A file that exists but does not parse is reported and never replaced.
    if (file.state == FileState::Unreadable) {
        AppLog().Printf("CSettings - *** ERROR *** '%s' does not parse; '%s' not written.\n", path_.c_str(),
                        key.c_str());
        return path_ + " does not parse; it was left as it is.";
    }
    // A missing file, or one without a "settings" section, is replaced by a new document holding
    // only this key.
    if (file.state != FileState::Ready)
        file = FreshSettingsFile();
    PutText(*file.Section(), key, text);
    return WriteIfChanged(path_, DocumentText(file.doc), mode_, stores_.files);
}

} // namespace zyrconfig
