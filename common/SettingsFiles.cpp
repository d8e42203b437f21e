#include "common/SettingsFiles.h"

#include <filesystem>

#include "common/XMLSettings.h"

namespace {

class DiskFiles : public SettingsFiles
{
public:
    bool Exists(const std::string& path) const override
    {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    }
    void Load(XMLSettings& doc, const std::string& path) const override { doc.Load(path); }
    void Save(const XMLSettings& doc, const std::string& path) override { doc.SaveTo(path); }
};

} // namespace

SettingsFiles& SettingsFiles::Disk()
{
    static DiskFiles disk;
    return disk;
}

bool SettingsTexts::Exists(const std::string& path) const
{
    return texts.count(path) != 0;
}

void SettingsTexts::Load(XMLSettings& doc, const std::string& path) const
{
    const auto found = texts.find(path);
    if (found == texts.end()) {
        doc.LoadMissing(path);
        return;
    }
    doc.LoadText(found->second, path);
}

void SettingsTexts::Save(const XMLSettings& doc, const std::string& path)
{
    texts[path] = doc.Text();
}
