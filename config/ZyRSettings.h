#pragma once
// ZyRSettings: every value of the General, DTMF and Administration pages, and the values
// that only pass through, gathered from the settings files of the editor, the recorder and
// the player and from the plug-in's registry key. Loaded once before the sheet opens and
// saved after OK. Each file, and the registry key, is written only when its content would
// change, so an OK that changed nothing (or a page never shown) writes nothing.
//
// Folders: each value lies where the program that reads it looks for it.
//   editor global.xml  <common>/Quorvane/ZyR Config/Configuration/global.xml  GlobalSettings
//   editor config.xml  <common or user>/Quorvane/ZyR Config/Configuration/config.xml
//                      (restriction flags, LockConfig, PasswordHash; the recorder reads the
//                      restrictions here)
//   player global.xml  <common>/Quorvane/ZyR Desktop/Configuration/global.xml
//   player config.xml  <common or user>/Quorvane/ZyR Desktop/Configuration/config.xml
//                      (hotkeys, BlockExport, DisableDelete; only updated, never created)
//   recorder global.xml <common>/Quorvane/Zy Recorder/Configuration/global.xml
//                      (LockGainControl, read only)
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Singleton.h"
#include "config/Settings.h"

namespace zyrconfig {

// The values themselves, apart from the model's lock and bookkeeping.
struct ZyRValues
{
    // Registry values (the plug-in's key).
    int RemoteOnly = 0;
    int IdDelay = 7;
    int DialOverrides = 1;
    int TriggerLevel = 33;
    int UpdateTime = 30;
    int RemoteTriggerLevel = 33;
    int SilenceTime = 2500;
    int CallerLine = 0;
    int NMTriggerMode = 2;
    // Editor files.
    std::string PasswordHash;
    int LockConfig = 0;
    int BlockExport = 0;
    int GlobalSettings = 1;
    int DesktopGlobalSettings = 0;
    int RemoveExit = 0;
    int LockGainControl = 0;
    int DisableDelete = 0;
    int HideSystray = 0;
    int ShowSystrayRecInfo = 0;
    int DisableManualRecord = 0;
    int HideRecorder = 0;
    int RemoveOptions = 0;
    int UpdateMode = 0;
    // Player hotkeys (virtual-key codes).
    int AllowHotkeys = 0;
    int VKRewind = 0x74;
    int VKPlay = 0x76;
    int VKPause = 0x75;
    int VKForward = 0x77;
    // DTMF handling.
    int ProcessDTMF = 0;
    char DTMFStopKey = '#';
    char DTMFRestartKey = '#';
};

class ZyRSettings : public ZyRValues
{
public:
    explicit ZyRSettings(SettingsStores stores = SettingsStores::Disk()) : stores_(stores) {}
    virtual ~ZyRSettings() = default;

    static ZyRSettings& Instance() { return *Singleton<ZyRSettings>::Instance(); }

    // 1, or 0 when the registry key could not be opened for reading.
    int Load();
    // The error texts of the files or registry values that could not be written; empty
    // when everything was stored.
    std::vector<std::string> Save();

    // The administrator password: only its hash is kept.
    bool CheckPassword(const std::string& typed) const;
    void SetPassword(const std::string& plain);
    void ClearPassword() { PasswordHash.clear(); }
    bool HasPassword() const { return !PasswordHash.empty(); }

    static std::string EditorGlobalFile();
    static std::string EditorConfigFile(int globalSettings);
    static std::string DesktopGlobalFile();
    static std::string DesktopConfigFile(int desktopGlobalSettings);
    static std::string RecorderGlobalFile();

private:
    void LoadEditorFiles();
    void LoadDesktopFiles();
    bool LoadRegistry();
    void LoadPluginDTMF();
    std::string SaveEditorGlobal() const;
    std::string SaveEditorConfig() const;
    std::string SaveDesktopConfig() const;
    std::vector<std::string> SaveRegistry() const;
    std::string SavePluginDTMF() const;
    bool Changed(std::initializer_list<int ZyRValues::*> fields) const;
    SettingsFile Read(const std::string& path) const { return ReadSettingsFile(path, stores_.files); }
    std::string RefuseUnreadable(const std::string& path) const;
    std::string Write(const std::string& path, const XMLSettings& doc) const;

    SettingsStores stores_;

    // What Load found, so that Save can tell what changed.
    ZyRValues loaded_;
    std::map<std::string, int> registryRaw_; // the registry's numbers as read, before any limit
    std::mutex lock_;
};

} // namespace zyrconfig
