/*
 * Gives two SettingsFiles backends. DiskFiles is one shared static that works on the real file
 * system. SettingsTexts keeps each file as a map entry keyed by its path string. Both pass
 * documents through XMLSettings: a missing file goes through LoadMissing, present text goes
 * through the parser, and saving goes through the same serialiser. This way, a document's
 * resulting state and logged lines do not depend on the backend.
 */
#include "common/SettingsFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/XMLSettings.h"
#include "platform/Folders.h"

namespace {

class DiskFiles : public SettingsFiles
{
public:
    bool Exists(const std::string& path) const override
    {
        std::error_code ec;
        // The error_code overload reports an error, such as a denied permission, as "absent"
        // instead of throwing. exists follows links, so a dangling link does not exist here.
        return std::filesystem::exists(path, ec);
    }
    bool Occupied(const std::string& path) const override
    {
        std::error_code ec;
        // symlink_status does not follow the final link, so a link pointing nowhere still counts
        // as occupied.
        return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    }
    void Load(XMLSettings& doc, const std::string& path) const override { doc.Load(path); }
    void Save(const XMLSettings& doc, const std::string& path) override { doc.SaveTo(path); }
    std::optional<std::string> ReadText(const std::string& path) const override
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        // The file is read in binary mode, so its bytes arrive unchanged, with no newline
        // translation.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteText(const std::string& path, const std::string& text, unsigned mode) override
    {
        // The folder must exist first, because the temporary file is created inside it.
        platform::CreateFolders(std::filesystem::path(path).parent_path());
        WriteFileAtomically(path, text, mode);
    }
};

} // namespace

SettingsFiles& SettingsFiles::Disk()
{
    static DiskFiles disk;
    return disk;
}

bool SettingsTexts::Exists(const std::string& path) const
{
    // Paths match only as exact strings: "a/b" and "a//b" are different files here.
    return texts.count(path) != 0;
}

void SettingsTexts::Load(XMLSettings& doc, const std::string& path) const
{
    const auto found = texts.find(path);
    if (found == texts.end()) {
        // A missing path takes the same route as an unreadable disk file: an empty tree that is
        // not Loaded.
        doc.LoadMissing(path);
        return;
    }
    doc.LoadText(found->second, path);
}

void SettingsTexts::Save(const XMLSettings& doc, const std::string& path)
{
    // Text() serialises before the assignment, so if it throws, the stored text is left as it was.
    texts[path] = doc.Text();
}

std::optional<std::string> SettingsTexts::ReadText(const std::string& path) const
{
    const auto found = texts.find(path);
    if (found == texts.end())
        return std::nullopt;
    return found->second;
}

void SettingsTexts::WriteText(const std::string& path, const std::string& text, unsigned /*mode*/)
{
    // The mode has no meaning in memory and is ignored.
    texts[path] = text;
}
