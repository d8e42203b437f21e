#pragma once
// The machine-wide key store in place of the Windows registry: one XML file per key path
// under <common application data>/Quorvane/Registry/ (for example
// HKEY_LOCAL_MACHINE/Software/MultiZyR/MultiZyR.xml), holding typed values (string or
// 32-bit number). Reads are bounded; every change rewrites the file atomically under a
// lock file, so readers in other processes see the old or the new file, never a mix.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <key>
//       <value name="ProcessDTMF" type="REG_DWORD">1</value>
//       <value name="Path" type="REG_SZ">/srv/calls/</value>
//   </key>
//
// Value names compare without regard to ASCII case, as the Windows registry does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/RegistryDocument.h"

namespace platform {

class RegistryKey
{
public:
    // Longest file and string value read; anything larger reads as missing.
    static constexpr std::uintmax_t kMaxFileBytes = RegistryDocument::kMaxTextBytes;
    static constexpr size_t kMaxStringBytes = RegistryDocument::kMaxStringBytes;

    // keyPath: "HKEY_LOCAL_MACHINE\Software\MultiZyR\MultiZyR" ('\' or '/'). Without create,
    // only an existing key opens. A path with empty, "." or ".." parts never opens.
    static std::optional<RegistryKey> Open(const std::string& keyPath, bool create = false);
    // The file that holds a key path (empty for an invalid path).
    static std::filesystem::path KeyFile(const std::string& keyPath);
    static std::filesystem::path RootFolder();

    std::optional<RegistryValue> QueryValue(const std::string& name) const;
    // The whole key as its file holds it now, for reading many values from one read;
    // nothing when the file cannot be read or does not parse.
    std::optional<RegistryDocument> Read() const;
    bool SetString(const std::string& name, const std::string& value);
    bool SetNumber(const std::string& name, uint32_t value);
    bool DeleteValue(const std::string& name);

    const std::filesystem::path& File() const { return file_; }

private:
    explicit RegistryKey(std::filesystem::path file) : file_(std::move(file)) {}
    bool Change(const std::string& name, const RegistryValue* value);

    std::filesystem::path file_;
};

} // namespace platform
