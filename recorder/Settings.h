#pragma once
// Every setting of the recorder in one shared object, read from seven settings documents
// in four product folders; the recorder writes back only its own global.xml, config.xml
// and the player's global.xml. Numbers are atomics and texts are guarded and handed out
// as copies, because the engine, the writer and the user interface read them from their
// own threads. A file that exists but does not parse is never replaced by defaults.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "common/Singleton.h"
#include "recorder/LoggedSemaphore.h"

class SettingsFiles;
class XMLSettings;

// The numeric settings, in the order of the settings table.
enum class Setting {
    AutoRecord,
    TagDirection,
    Compress,
    WindowAtStart,
    DiscardShort,
    DiscardLength,
    PromptBeforeCall,
    PromptAfterCall,
    PromptAfterTime,
    PromptBeforeTime,
    LocalGain,
    RemoteGain,
    AutoDeleteMode,
    AutoDeleteSize,
    AutoDeleteAge,
    GlobalSettings,
    RoomRecorderGain,
    RoomRecorderAutoGain,
    LockGainControl,
    EnableLogging,
    ShowTrayIcon,
    ShowSystrayRecInfo,
    ManualRecordAllowed,
    RecorderWindowAllowed,
    ExitAllowed,
    DeleteAllowed,
    OptionsAllowed,
    TelephoneLine,
    AudioBoost,
    AudioBoostLevel,
    IdleThreshold,
    HWIdleThreshold,
    IdleTimeout,
    MicGain,
    EarGain,
    EarTrigger,
    MicTrigger,
    MicStartThreshold,
    EarStartThreshold,
    SaveAsWav,
    PlayerExists,
    Count
};

class CSettings
{
public:
    // files: where the settings files are read and written (the disk unless a test or
    // fuzz target gives them in memory).
    CSettings();
    explicit CSettings(SettingsFiles& files);
    virtual ~CSettings() = default;

    // False only on a first run: the recorder's config.xml has its section but no
    // DiscardShort. Marks the settings as loaded, so that Save may write them.
    bool Load();
    // Writes the recorder's global.xml, config.xml and the player's global.xml; false when
    // one of them could not be written. Nothing is written before a Load or a change.
    bool Save();
    static int LoadEnableLogging();
    static int LoadEnableLogging(const SettingsFiles& files);

    int Get(Setting s) const { return values_[Index(s)].load(std::memory_order_relaxed); }
    void Set(Setting s, int value);
    bool Flag(Setting s) const { return Get(s) != 0; }

    // Stores the three auto-delete values, then hands the rule to the auto-delete thread
    // once (a rule built from half-stored values must never run).
    void SetAutoDelete(int mode, int sizeMegabytes, int ageDays);
    // The rule for Path from the stored values: mode 1 by age, 2 by size, else none.
    void ApplyAutoDelete();

    std::string GetPath() const;
    std::string GetLocalBuffer() const;
    std::string GetPlayerPath() const;
    void SetPath(const std::string& path);
    void SetLocalBuffer(const std::string& path);

    // Where the recorder's files lie (the folder of config.xml follows GlobalSettings).
    static std::string RecorderGlobalFile();
    std::string RecorderConfigFile() const;
    static std::string Bx3File();

private:
    static size_t Index(Setting s) { return static_cast<size_t>(s); }
    void Put(Setting s, int value) { values_[Index(s)].store(value, std::memory_order_relaxed); }
    void LoadRecorderGlobal();
    void LoadBx3();
    bool LoadRecorderConfig();
    void LoadRestrictions();
    void LoadPlayerGlobal();
    void NormaliseFolders();
    bool SaveGlobalValue(const std::string& file, const char* what);
    bool SaveRecorderConfig();
    void ReadInts(const XMLSettings& doc, const Setting* keys, size_t n, bool missingDefaults);

    SettingsFiles& files_;
    CQVLoggedSemaphore lock_{"SETTINGS"};
    std::array<std::atomic<int>, static_cast<size_t>(Setting::Count)> values_{};
    mutable std::mutex textLock_;
    std::string path_;
    std::string localBuffer_;
    std::string playerPath_;
    std::atomic<bool> loaded_{false};
    std::atomic<bool> changed_{false};
    bool configUnreadable_ = false;
};

// The key of a numeric setting as stored in its file ("AutoRecord", "HideSystray", ...).
const char* SettingKey(Setting s);
