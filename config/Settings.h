#pragma once
// CSettings: the editor's key/value access to one settings file (the plug-in's
// voip-sip.xml, cloud.xml), with the plug-in's registry key as the fall-back of every read.
// Every call reads the file again; nothing is cached. A file that exists but does not
// parse is never replaced: SetValue reports it and writes nothing. Writes are atomic.
#include <mutex>
#include <optional>
#include <string>

#include "config/SettingsDocument.h"
#include "platform/RegistryDocument.h"
#include "platform/RegistryStore.h"

namespace zyrconfig {

// Where the editor's settings live: its files and the registry keys, on disk or held in
// memory. An open SaveTransaction stages the disk's files and keys, so it goes with Disk().
struct SettingsStores
{
    SettingsFiles& files;
    platform::RegistryStore& registry;

    static SettingsStores Disk() { return {SettingsFiles::Disk(), platform::RegistryStore::Files()}; }
};

class CSettings
{
public:
    static constexpr const char* kRegistryKey = "HKEY_LOCAL_MACHINE\\Software\\MultiZyR\\MultiZyR";
    static constexpr size_t kMaxRegistryText = 2048;

    explicit CSettings(std::string path, unsigned fileMode = 0640,
                       SettingsStores stores = SettingsStores::Disk());
    virtual ~CSettings() = default;

    // What GetValue reads, from one read of the file (and of the registry key, on the
    // first key the file lacks): for reading many keys at once.
    class Snapshot
    {
    public:
        explicit Snapshot(SettingsFile file,
                          const platform::RegistryStore& registry = platform::RegistryStore::Files())
            : file_(std::move(file)), section_(file_.Section()), registry_(registry)
        {
        }
        // It points into its own document.
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        std::string GetValue(const std::string& key) const;
        bool GetBool(const std::string& key) const { return GetValue(key) == "true"; }
        bool HasInFile(const std::string& key) const;
        FileState State() const { return file_.state; }

    private:
        SettingsFile file_;
        const XMLSettings::Tree* section_; // found once for every key
        const platform::RegistryStore& registry_;
        mutable std::optional<std::optional<platform::RegistryDocument>> values_; // read on first need
    };

    // The key's text in the file's "settings" section; else the registry value of that
    // name (a number in decimal, a text up to 2048 bytes); else empty.
    std::string GetValue(const std::string& key) const;
    bool GetBool(const std::string& key) const { return GetValue(key) == "true"; }
    Snapshot Read() const;

    // Store one key and write the file. Returns an error text, empty on success. A file
    // that parses but has no "settings" section is replaced by one holding only this key.
    std::string SetValue(const std::string& key, const std::string& text);
    std::string SetBool(const std::string& key, bool flag) { return SetValue(key, flag ? "true" : "false"); }
    std::string SetInt(const std::string& key, int number) { return SetValue(key, std::to_string(number)); }

    // Whether the file holds the key itself (no registry look-up).
    bool HasInFile(const std::string& key) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    unsigned mode_;
    SettingsStores stores_;
};

// The plug-in's settings file: <common>/Quorvane/Configuration/voip-sip.xml.
std::string PluginSettingsFile();

} // namespace zyrconfig
