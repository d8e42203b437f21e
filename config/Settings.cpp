#include "config/Settings.h"

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "config/SettingsDocument.h"
#include "platform/Registry.h"

namespace zyrconfig {

namespace {

// One lock for every settings file of the process, as every page runs on the one thread
// that also saves the model.
std::mutex g_fileLock;

std::string RegistryText(const std::string& key)
{
    auto registry = platform::RegistryKey::Open(CSettings::kRegistryKey);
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
    return QVSysUtils::GetConfigFolderFor(true, "Quorvane", "") + "voip-sip.xml";
}

CSettings::CSettings(std::string path, unsigned fileMode) : path_(std::move(path)), mode_(fileMode) {}

bool CSettings::HasInFile(const std::string& key) const
{
    std::lock_guard<std::mutex> hold(g_fileLock);
    SettingsFile file = ReadSettingsFile(path_);
    XMLSettings::Tree* section = file.Section();
    return section && ReadText(*section, key).has_value();
}

std::string CSettings::GetValue(const std::string& key) const
{
    {
        std::lock_guard<std::mutex> hold(g_fileLock);
        SettingsFile file = ReadSettingsFile(path_);
        if (XMLSettings::Tree* section = file.Section()) {
            if (auto text = ReadText(*section, key))
                return *text;
        }
    }
    return RegistryText(key);
}

std::string CSettings::SetValue(const std::string& key, const std::string& text)
{
    std::lock_guard<std::mutex> hold(g_fileLock);
    SettingsFile file = ReadSettingsFile(path_);
    if (file.state == FileState::Unreadable) {
        AppLog().Printf("CSettings - *** ERROR *** '%s' does not parse; '%s' not written.\n", path_.c_str(),
                        key.c_str());
        return path_ + " does not parse; it was left as it is.";
    }
    if (file.state != FileState::Ready)
        file = FreshSettingsFile();
    PutText(*file.Section(), key, text);
    return WriteIfChanged(path_, DocumentText(file.doc), mode_);
}

} // namespace zyrconfig
