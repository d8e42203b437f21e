#pragma once
// CloudServiceSettings: the cloud back-up settings in cloud.xml
// (<common>/Quorvane/Configuration/cloud.xml), which the cloud plug-in reads. Flags are
// "true"/"false"; the two passwords are stored enciphered (AES code book under the cloud
// key, NUL-terminated and zero-filled to whole blocks) as Base32 text. A field that does
// not decode reads as empty, with a log line.
#include <cstdint>
#include <optional>
#include <string>

#include "config/Settings.h"

namespace zyrconfig {

struct CloudProtocol
{
    const char* name;
    int id;
    uint16_t defaultPort;
};

class CloudServiceSettings : public CSettings
{
public:
    enum RecordOnBits : uint32_t { kOutgoing = 2, kIncoming = 4, kLost = 16 };
    static constexpr const char* kDefaultServer = "backup.quorvane.com";
    static constexpr const char* kDefaultEventScript = "listen_event.php";

    CloudServiceSettings();
    explicit CloudServiceSettings(std::string path);

    static std::string DefaultPath();
    static std::optional<CloudProtocol> FindProtocolByName(const std::string& name);
    static std::optional<CloudProtocol> FindProtocolById(int id);
    // "a.b.c.d" with four numbers of 0 to 255, the first in the highest byte.
    static std::optional<uint32_t> ParseAddress(const std::string& text);
    static std::string AddressText(uint32_t address);

    // Reads every key from one read of the file (see CSettings::Read).
    void Load();
    void Load(const Snapshot& values);
    // Writes every key in one atomic write; an error text, empty on success. Without a
    // readable cloud key the two password fields are left as the file holds them (a
    // password enciphered with another key would come back as garbage), and
    // PasswordsNotSaved says so.
    std::string Save();
    // The text Save writes over a file that reads as `current`; nothing when it does not
    // parse (it is then left as it is).
    std::optional<std::string> TextToSave(SettingsFile current);
    const std::string& PasswordsNotSaved() const { return passwordsNotSaved_; }
    void ApplyDefaults();

    std::string ReadEncrypted(const std::string& key) const;
    // The Base32 text stored for the plain text; empty when no cloud key is available.
    std::string Encipher(const std::string& plain) const;

    bool Enabled = false;
    uint32_t RecordOn = 0;
    std::string SiteCode;
    std::string ServerName;
    int ServerProtocol = 0;
    uint16_t ServerPort = 0;
    std::string EventScript;
    std::string UserName;
    std::string Password;
    int32_t ClientRetransmitDelay = 0;
    std::string StagingArea;
    int32_t UploadTimeout = 0;
    std::string ProxyUserName;
    std::string ProxyPassword;
    uint32_t ProxyAddress = 0;
    uint16_t ProxyPort = 0;
    bool UseProxy = false;
    bool UseWindowsProxyProfile = false;

private:
    static uint16_t ReadPort(const std::string& key, const std::string& text);
    static uint32_t ReadRecordOn(const std::string& text);

    std::string passwordsNotSaved_;
};

} // namespace zyrconfig
