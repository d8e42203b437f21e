#pragma once
// The desktop player's start-up and exit without its windows: branding, log, single
// instance, settings and the catalogue. The program's main runs Start, then its window (or
// a headless wait), then Exit. Exit is the one way out: the window's Exit, the desktop
// session ending (SIGTERM and SIGHUP, or the session manager's request) and a "stop" start all reach
// it, so settings and catalogue are saved every time.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SingleInstance.h"
#include "player/CComms.h"
#include "player/RecordingAnnouncer.h"
#include "player/Settings.h"
#include "player/ZyRCache.h"

class CZyrDesktopApp
{
public:
    // kNoInstanceLock: the single-instance lock has no place (StartProblem() says why).
    enum class StartResult { kRun, kOtherInstance, kBrandingMissing, kNoInstanceLock };

    CZyrDesktopApp();
    ~CZyrDesktopApp();

    // args without the program name. A second start hands "activate" to the first one.
    // The quit signals (platform::QuitSignals) are blocked in the calling thread first (and
    // so in every thread started from it): a loop's signal watcher takes them.
    StartResult Start(const std::vector<std::string>& args);
    static void HoldQuitSignals();
    // Saves the settings (false with the reason when that failed: shown, never fatal),
    // stops the catalogue thread and saves the catalogue when it changed. Runs once.
    bool Exit(std::string* error = nullptr);

    // Runs until a quit signal or a "stop" start, then exits: the program without windows.
    int RunWithoutWindow();

    // Saves settings and catalogue without stopping anything (the session manager asking
    // before the session ends, which the user may still cancel).
    bool SaveAll(std::string* error = nullptr);

    // Commands of later starts ("activate", "stop"), called on the instance's own thread.
    void OnCommand(std::function<void(const std::string&)> handler);

    // The open-recording pipe. The program starts it once its window is up. The pipe answers
    // at once; select gets the entry of every recording the recorder announces when the
    // catalogue has it, on the announcer's thread (it must only post to the window).
    // Stopped by Exit, before the catalogue.
    using SelectSink = std::function<void(const ZyRCache::EntryPtr&)>;
    bool StartPipeServer(SelectSink select);
    // An announced recording: into the catalogue, then to the select sink when it has an entry.
    void OpenFileInRunningInstance(const std::string& path);

    // A recording named on the command line (exactly one argument); taken once.
    std::string TakePendingFile();
    bool ShowQueryAtStart() const { return showQueryAtStart_; }
    const std::string& BrandingError() const { return brandingError_; }
    const std::string& StartProblem() const { return instance_.Problem(); }
    std::string Maker() const { return maker_; }
    std::string Product() const { return product_; }

    player::CSettings& Settings() { return *settings_; }
    ZyRCache& Cache() { return *cache_; }
    std::shared_ptr<ZyRCache> CachePtr() { return cache_; }

    // The branding data file that branding.xml names: a plain file name looked up in
    // <prefix>/share/zyr/branding/; strings 1000 (maker) and 128 (product).
    static std::string BrandingFolder();

private:
    bool LoadBranding(const std::string& resourceFile);
    void StartLog();

    std::shared_ptr<player::CSettings> settings_;
    std::shared_ptr<ZyRCache> cache_;
    std::unique_ptr<RecordingAnnouncer> announcer_;
    std::unique_ptr<CComms> comms_;
    SelectSink select_;
    platform::SingleInstance instance_{"ZyRDesktop"};
    std::mutex lock_;
    std::string pendingFile_;
    bool showQueryAtStart_ = true;
    bool exited_ = false;
    bool started_ = false;
    std::string brandingError_;
    std::string maker_ = player::CSettings::kCompany;
    std::string product_ = player::CSettings::kProduct;
};
