#pragma once
// Where a program's settings files are read from and written to: the file system, or texts
// held in memory. Either way each document goes through XMLSettings' one parser and one
// writer, so a program given its files as texts reads and writes exactly what it would
// from and to the disk (the fuzz targets feed their input this way).
#include <map>
#include <string>

class XMLSettings;

class SettingsFiles
{
public:
    virtual ~SettingsFiles() = default;

    // The file system, shared by everyone.
    static SettingsFiles& Disk();

    virtual bool Exists(const std::string& path) const = 0;
    // Loads the file into the document (missing or malformed: an empty tree, not Loaded).
    virtual void Load(XMLSettings& doc, const std::string& path) const = 0;
    // Writes the document as the file; throws as XMLSettings::Save does.
    virtual void Save(const XMLSettings& doc, const std::string& path) = 0;
};

// Files as texts in memory, by path; a path without a text is a missing file.
class SettingsTexts : public SettingsFiles
{
public:
    std::map<std::string, std::string> texts;

    bool Exists(const std::string& path) const override;
    void Load(XMLSettings& doc, const std::string& path) const override;
    void Save(const XMLSettings& doc, const std::string& path) override;
};
