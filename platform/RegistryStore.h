#pragma once
// Where a program's registry keys are read and changed: the key files themselves
// (RegistryKey), or the texts of those files held in memory, by the file each key would be
// (the fuzz targets give a program its keys this way). Either way a key is read and
// changed through RegistryDocument, so a key in memory reads and changes exactly as its
// file would.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/RegistryDocument.h"

namespace platform {

class RegistryStore
{
public:
    virtual ~RegistryStore() = default;

    // The key files, shared by everyone.
    static RegistryStore& Files();

    // Whether the key is there (RegistryKey::Open without create would open it).
    virtual bool Exists(const std::string& keyPath) const = 0;
    // The key's values; nothing when it is missing, too long or does not parse.
    virtual std::optional<RegistryDocument> Read(const std::string& keyPath) const = 0;
    // Sets the value (removes it when null), making the key when it is missing; false as
    // RegistryKey's setters (an existing key that does not parse is never replaced).
    virtual bool Change(const std::string& keyPath, const std::string& name, const RegistryValue* value) = 0;

    bool SetNumber(const std::string& keyPath, const std::string& name, uint32_t number);
};

// Key files as texts in memory, keyed by RegistryKey::KeyFile's path; a path without a text
// is a missing key. The map may be shared with the settings files' texts. Each key's file
// is found once: the folders are taken to stay where they are while the store lives.
class RegistryTexts : public RegistryStore
{
public:
    explicit RegistryTexts(std::map<std::string, std::string>& texts) : texts_(texts) {}

    bool Exists(const std::string& keyPath) const override;
    std::optional<RegistryDocument> Read(const std::string& keyPath) const override;
    bool Change(const std::string& keyPath, const std::string& name, const RegistryValue* value) override;

private:
    const std::string& File(const std::string& keyPath) const;

    std::map<std::string, std::string>& texts_;
    mutable std::map<std::string, std::string> files_; // key path -> its file
};

} // namespace platform
