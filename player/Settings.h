#pragma once
// The desktop player's options and the list of folders whose recordings the catalogue
// watches. Loaded once at start-up, changed by the Playback page on the user-interface
// thread, saved at exit, and only then when it was loaded (a start that ended early never
// writes its defaults over the stored settings).
//
// Files (Configuration folders of company "Quorvane", product "ZyR Desktop"):
//   common global.xml          GlobalSettings (written by the recorder)
//   config.xml                 the options, in the common folder when GlobalSettings is 1,
//                              else in the user's
//   common config.xml          Cache.Folders/Folder..., written by the home-folder setter
//   common branding.xml        ResourceFile
// Load, Save and SetHome take the object's lock; the fields are otherwise the UI thread's.
#include <array>
#include <mutex>
#include <string>
#include <vector>

class SettingsFiles;
class ZyRCache;

namespace player {

class CSettings
{
public:
    static constexpr const char* kCompany = "Quorvane";
    static constexpr const char* kProduct = "ZyR Desktop";

    // files: where the settings files are read and written (the disk unless a test or
    // fuzz target gives them in memory).
    CSettings();
    explicit CSettings(SettingsFiles& files);

    // Reads every file; the catalogue receives the recordings folder on a first start.
    void Load(ZyRCache& cache);
    // Writes config.xml; false (logged, with the reason in error) when it cannot be written
    // or when the settings were never loaded.
    bool Save(std::string* error = nullptr);
    bool Loaded() const { return loaded_; }
    std::string GetResourceFile() const;
    // Makes the folder the home folder and adds it to the catalogue's watch folders.
    void SetHome(const std::string& folder, ZyRCache& cache);

    // The main window's show state: maximised (3) or normal (5).
    bool ShowMaximised() const { return showState == 3; }
    void StoreShowState(bool maximised) { showState = maximised ? 3 : 5; }

    std::string GlobalXml() const;
    std::string ConfigXml() const;       // where the options live (by GlobalSettings)
    std::string CommonConfigXml() const; // where the watch folders live

    std::array<int, 9> columnWidths{40, 25, 80, 80, 100, 58, 130, 30, 225};
    int disableDelete = 0;
    int blockExport = 0;
    int includeSubDirs = 1;
    int showState = 5; // 3 maximised, 5 normal
    int showAtStartup = 1;
    int globalSettings = 0;
    int vkRewind = 116, vkPause = 117, vkPlay = 118, vkForward = 119;
    int allowHotkeys = 0;
    // The program that receives mails to send ("MailCommand", read only): a name looked up
    // in PATH or an absolute path, called with xdg-email's arguments.
    std::string mailCommand = "xdg-email";
    std::vector<std::string> folders;
    std::string path;

private:
    void AddHome(const std::string& folder, ZyRCache& cache);
    void WriteFolders();

    SettingsFiles& files_;
    mutable std::recursive_mutex lock_;
    bool loaded_ = false;
};

} // namespace player
