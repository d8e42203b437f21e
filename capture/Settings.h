#pragma once
// CSettings: the plug-in's key/value settings in voip-sip.xml (maker-level Configuration
// folder in the common application data), with the registry key
// HKEY_LOCAL_MACHINE\Software\MultiZyR\MultiZyR as fallback for fresh reads.
//
// Get reads the document that Open cached (no fallback; the capture path uses it), whole
// values of any length (a filter list is used as written or refused, never cut);
// GetEntry reads the file afresh each time (parsing it again only when it has changed) and
// falls back to the registry; Set writes one key.
// Every call takes the settings lock and returns a copy, so any thread may call any of
// them. A file that exists but does not parse, or lacks the "settings" section, is never
// replaced: Set logs an error and writes nothing. Every save is atomic.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture/QVXMLSettings.h"

class TiXmlElement;

// The DTMF settings as read (and written back) when the library is loaded.
struct DTMFSettings
{
    int processDTMF = 0; // limited to 0..3
    int8_t stopKey = 0;
    int8_t restartKey = 0;
    int method = 0;
    int forceG722Mode = 0;
};

namespace capture {

class CSettings
{
public:
    // What GetEntry gives, the text a host reads through MP_GetConfigEntry, holds at most this.
    static constexpr size_t kMaxValue = 2048;
    static constexpr const char* kRegistryKey = "HKEY_LOCAL_MACHINE\\Software\\MultiZyR\\MultiZyR";

    // The library's one settings object, on voip-sip.xml; built on first use.
    static CSettings& Instance();
    static void ReleaseInstance();
    static std::string DefaultPath();

    explicit CSettings(std::string path);
    virtual ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    void Open();
    void Close() {}
    std::string Get(const std::string& key);
    std::string GetEntry(const std::string& key);
    int Set(const std::string& key, const std::string& value);

    // Reads the DTMF settings through GetEntry and writes ProcessDTMF, DTMFStopKey,
    // DTMFRestartKey and DTMFMethod back in decimal where the stored text differs (the
    // keys only when they are DTMF keys). Returns what was read, ProcessDTMF limited.
    DTMFSettings WriteBackDTMF();
    // What the last WriteBackDTMF read (the library does it once when loaded).
    DTMFSettings DTMF() const;

    const std::string& Path() const { return path_; }

private:
    std::string RegistryValue(const std::string& key);
    bool FileEntry(const std::string& key, std::string& value);
    bool LoadFresh();
    static std::string Cut(std::string text);

    std::string path_;
    mutable std::mutex lock_;
    CQVXMLSettings opened_; // the document Open cached
    TiXmlElement* section_ = nullptr;
    CQVXMLSettings fresh_; // reloaded by GetEntry and Set
    // The file as fresh_ was last loaded from it (device, inode, size, modification time),
    // whether that load succeeded and whether the file's time was settled then: an
    // unchanged file is not parsed again.
    std::array<int64_t, 5> freshStamp_{};
    bool freshLoaded_ = false;
    bool freshSettled_ = false;
    std::string freshText_; // what that load parsed
    DTMFSettings dtmf_;
};

} // namespace capture
