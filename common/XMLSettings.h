#pragma once
// One settings file held as a case-insensitive property tree ("profile.section.Path").
// Load never throws: a missing or malformed file is logged and leaves an empty tree.
// Save writes a temporary file beside the target and renames it over, so a failed save
// leaves the old file whole; failures are logged and thrown to the caller.
#include "common/SettingsTree.h"
#include <functional>
#include <string>
#include <string_view>

class XMLSettings
{
public:
    using Tree = SettingsTree;

    explicit XMLSettings(const std::string& path = {});
    virtual ~XMLSettings() = default;

    virtual void Load(const std::string& path);
    // Parses the text as the file's content (Load reads the file and parses it here), the
    // path naming it in log lines and for a later Save.
    void LoadText(std::string_view text, const std::string& path = {});
    // What Load leaves for a file that cannot be opened (logged as such).
    void LoadMissing(const std::string& path);
    virtual void Save(const std::string& path = {});
    // Save to that path (never empty) without naming it.
    void SaveTo(const std::string& path) const;
    // The text Save writes. Throws boost::property_tree::ptree_error when it cannot be made.
    std::string Text() const;
    virtual void Clear();

    // True when the last Load read and parsed a file.
    bool Loaded() const { return loaded_; }
    bool Named() const { return named_; }
    const std::string& Path() const { return path_; }

    void SetPath(const std::string& text);
    // Texts are UTF-8 throughout; the name is kept from the design.
    std::string GetWideString(const std::string& path, const std::string& defaultValue) const;

    template <class T> T Get(const std::string& path, const T& defaultValue) const
    {
        return tree_.get<T>(path, defaultValue);
    }
    template <class T> void Put(const std::string& path, const T& value) { tree_.put(path, value); }

    Tree& tree() { return tree_; }
    const Tree& tree() const { return tree_; }

private:
    bool named_ = false;
    bool loaded_ = false;
    std::string path_;
    Tree tree_;
};

// The programs' settings documents: a root "profile" with version="1" holding "section"
// elements, the one named "settings" with one element per key.
// That section under the document's root element, or nullptr.
XMLSettings::Tree* FindSettingsSection(XMLSettings::Tree& tree);
const XMLSettings::Tree* FindSettingsSection(const XMLSettings::Tree& tree);
// Adds the root "profile" with an empty "settings" section to an empty tree.
void AddEmptySettingsProfile(XMLSettings::Tree& tree);

void PtreePutWideString(XMLSettings::Tree& node, const std::string& text);
std::string PtreeGetWideString(const XMLSettings::Tree& node);

// Writes the text to a temporary file in the target's folder, syncs it and renames it over
// the target. A new file gets the mode given (0640 by default), an existing one keeps its
// own. Throws std::runtime_error naming the cause.
void WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode = 0640);
// The same with the content streamed by the writer into the temporary file's descriptor; an
// exception from the writer removes the temporary file and leaves the target untouched.
void WriteFileAtomically(const std::string& path, const std::function<void(int fd)>& writer,
                         unsigned mode = 0640);
