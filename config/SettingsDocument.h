#pragma once
// The settings documents the editor reads and writes: an XML declaration, a root "profile"
// with version="1", one "section" named "settings" and one element per key. Helpers on the
// shared XMLSettings tree; a document is only rewritten when its text would change, so an
// OK without changes leaves every file byte for byte as it was.
#include <optional>
#include <string>
#include <string_view>

#include "common/SettingsFiles.h"
#include "common/XMLSettings.h"

namespace zyrconfig {

enum class FileState { Missing, Unreadable, NoSection, Ready };

// A settings document read from a file, with its section when it has one.
struct SettingsFile
{
    XMLSettings doc;
    FileState state = FileState::Missing;
    // Looked up each time: the struct is copied, so no pointer into the tree is kept.
    XMLSettings::Tree* Section()
    {
        return state == FileState::Ready ? ::FindSettingsSection(doc.tree()) : nullptr;
    }
    const XMLSettings::Tree* Section() const
    {
        return state == FileState::Ready ? ::FindSettingsSection(doc.tree()) : nullptr;
    }
};

// Reads the file; a missing file is not logged as an error.
SettingsFile ReadSettingsFile(const std::string& path, const SettingsFiles& files = SettingsFiles::Disk());
// The document a file holding the text would read as (the path names it in log lines).
SettingsFile SettingsFileFromText(std::string_view text, const std::string& path = {});
// A new document holding an empty "settings" section.
SettingsFile FreshSettingsFile();

// An element's text read as "%d"; no element gives fallback, a text that is no number 0.
int ReadInt(const XMLSettings::Tree& section, const std::string& key, int fallback);
std::optional<std::string> ReadText(const XMLSettings::Tree& section, const std::string& key);
// Sets the first element of that name (appended when missing) to the text.
void PutText(XMLSettings::Tree& section, const std::string& key, const std::string& text);

// The document's file text (indented by two blanks, as XMLSettings saves).
std::string DocumentText(const XMLSettings& doc);
// Writes the text atomically unless the file already holds exactly it. Returns an error
// text, empty on success. An open SaveTransaction stages it among the disk's files.
std::string WriteIfChanged(const std::string& path, const std::string& text, unsigned mode = 0640,
                           SettingsFiles& files = SettingsFiles::Disk());

} // namespace zyrconfig
