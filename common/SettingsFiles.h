#pragma once
// Where a program's settings files are read from and written to: the file system, or texts
// held in memory. Either way each document goes through XMLSettings' one parser and one
// writer, so a program given its files as texts reads and writes exactly what it would
// from and to the disk (the fuzz targets feed their input this way).
#include <map>
#include <optional>
#include <string>

class XMLSettings;

class SettingsFiles
{
public:
    virtual ~SettingsFiles() = default;

    // The file system, shared by everyone.
    static SettingsFiles& Disk();

    virtual bool Exists(const std::string& path) const = 0;
    // Whether anything stands at the path, a link to nothing included: a writer that never
    // replaces an unreadable file counts such a link as one.
    virtual bool Occupied(const std::string& path) const { return Exists(path); }
    // Loads the file into the document (missing or malformed: an empty tree, not Loaded).
    virtual void Load(XMLSettings& doc, const std::string& path) const = 0;
    // Writes the document as the file; throws as XMLSettings::Save does.
    virtual void Save(const XMLSettings& doc, const std::string& path) = 0;
    // The file's bytes; nothing when it cannot be read.
    virtual std::optional<std::string> ReadText(const std::string& path) const = 0;
    // Replaces the file with the text (a new file gets the mode, and its folder is made);
    // throws std::runtime_error as WriteFileAtomically does.
    virtual void WriteText(const std::string& path, const std::string& text, unsigned mode) = 0;
};

// Files as texts in memory, by path; a path without a text is a missing file.
class SettingsTexts : public SettingsFiles
{
public:
    std::map<std::string, std::string> texts;

    bool Exists(const std::string& path) const override;
    void Load(XMLSettings& doc, const std::string& path) const override;
    void Save(const XMLSettings& doc, const std::string& path) override;
    std::optional<std::string> ReadText(const std::string& path) const override;
    void WriteText(const std::string& path, const std::string& text, unsigned mode) override;
};
