#include "config/SettingsDocument.h"

#include <boost/property_tree/xml_parser.hpp>
#include <cstdio>
#include <sstream>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "config/SaveTransaction.h"

namespace zyrconfig {

namespace {

bool Exists(const std::string& path, const SettingsFiles& files)
{
    // A staged document counts as existing even when nothing is on disk at that path yet.
    if (SaveTransaction* save = SaveTransaction::Active(); save && save->StagedText(path))
        return true;
    return files.Occupied(path);
}

// What an open save transaction wrote aside for the path counts as its text.
std::optional<std::string> FileText(const std::string& path, const SettingsFiles& files)
{
    if (SaveTransaction* save = SaveTransaction::Active())
        if (auto staged = save->StagedText(path))
            return staged;
    return files.ReadText(path);
}

void SetState(SettingsFile& file)
{
    // Missing is never set here; only ReadSettingsFile leaves it, when the path does not exist.
    if (!file.doc.Loaded())
        file.state = FileState::Unreadable;
    else
        file.state = FindSettingsSection(file.doc.tree()) ? FileState::Ready : FileState::NoSection;
}

} // namespace

SettingsFile ReadSettingsFile(const std::string& path, const SettingsFiles& files)
{
    SettingsFile file;
    if (!Exists(path, files))
        return file;
    std::optional<std::string> staged;
    // The staged temporary file is loaded by its path, since the document loads from a file.
    if (SaveTransaction* save = SaveTransaction::Active())
        staged = save->StagedFile(path);
    if (staged)
        file.doc.Load(*staged);
    else
        files.Load(file.doc, path);
    SetState(file);
    return file;
}

SettingsFile SettingsFileFromText(std::string_view text, const std::string& path)
{
    SettingsFile file;
    file.doc.LoadText(text, path);
    SetState(file);
    return file;
}

SettingsFile FreshSettingsFile()
{
    SettingsFile file;
    // The new section is created here, so the state can be set to Ready without a lookup.
    AddEmptySettingsProfile(file.doc.tree());
    file.state = FileState::Ready;
    return file;
}

int ReadInt(const XMLSettings::Tree& section, const std::string& key, int fallback)
{
    auto text = section.get_optional<std::string>(key);
    if (!text || text->empty())
        return fallback;
    int value = 0;
    // "42" gives 42, "7x" gives 7, "abc" gives 0; an empty element gives fallback, as a missing
    // one does.
    return std::sscanf(text->c_str(), "%d", &value) == 1 ? value : 0;
}

std::optional<std::string> ReadText(const XMLSettings::Tree& section, const std::string& key)
{
    auto child = section.get_child_optional(key);
    if (!child)
        return std::nullopt;
    // An element that is present but empty gives an empty string, not nullopt.
    return child->data();
}

void PutText(XMLSettings::Tree& section, const std::string& key, const std::string& text)
{
    // Only the first direct child of that name is found; any later duplicates keep their text.
    auto found = section.find(key);
    if (found == section.not_found())
        section.push_back({key, XMLSettings::Tree(text)});
    else
        found->second.put_value(text);
}

std::string DocumentText(const XMLSettings& doc)
{
    std::ostringstream out;
    // Two-blank indentation in UTF-8, so that a file saved the same way compares equal byte for
    // byte.
    boost::property_tree::write_xml(
        out, doc.tree(), boost::property_tree::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
    return out.str();
}

std::string WriteIfChanged(const std::string& path, const std::string& text, unsigned mode,
                           SettingsFiles& files)
{
    // The comparison also covers staged text: writing the same text again in one OK stages nothing
    // new.
    if (auto old = FileText(path, files); old && *old == text)
        return {};
    // Inside a transaction nothing touches disk here; StageFile's error text is the result.
    if (SaveTransaction* save = SaveTransaction::Active())
        return save->StageFile(path, text, mode);
    try {
        // A failing write is turned into an error text and logged, not propagated.
        files.WriteText(path, text, mode);
    } catch (const std::exception& e) {
        AppLog().Printf("ZyRConfig - *** ERROR *** Cannot write '%s': %s\n", path.c_str(), e.what());
        return "Cannot write " + path + ": " + e.what();
    }
    AppLog().Printf("ZyRConfig - Saved file '%s'.\n", path.c_str());
    return {};
}

} // namespace zyrconfig
