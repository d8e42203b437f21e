/*
 * Runs the player process's lifetime around the catalogue singleton. Start holds quit signals,
 * loads branding, starts the log and takes the single-instance lock; a running instance is sent
 * "activate" instead. It then loads settings into the catalogue and starts its thread and load.
 * StartPipeServer links CComms to a RecordingAnnouncer, whose paths are looked up in the catalogue
 * and handed to the select sink. Exit, also run by the destructor, saves settings and tears all
 * this down once, under lock_.
 */
#include "player/ZyrDesktopApp.h"

#include <filesystem>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "common/Singleton.h"
#include "common/XMLSettings.h"
#include "platform/Event.h"
#include "platform/Folders.h"
#include "platform/SignalWatcher.h"

CZyrDesktopApp::CZyrDesktopApp() : settings_(Singleton<player::CSettings>::Instance()) {}

CZyrDesktopApp::~CZyrDesktopApp()
{
    Exit();
}

std::string CZyrDesktopApp::BrandingFolder()
{
    return (platform::InstallPrefix() / "share/zyr/branding").string();
}

// An empty name keeps the current branding. Only the file name part is used, so "../x/b.xml" reads
// "b.xml" from BrandingFolder(). Among the "string" children of "resources", id 1000 fills maker
// and id 128 fills product. Both must be found, or brandingError_ is set and maker_ and product_
// stay unchanged.
bool CZyrDesktopApp::LoadBranding(const std::string& resourceFile)
{
    if (resourceFile.empty())
        return true;
    // Only a plain name in the install folder: nothing from a settings file picks a path.
    const std::string name = std::filesystem::path(resourceFile).filename().string();
    const std::string path = BrandingFolder() + "/" + name;
    XMLSettings strings(path);
    std::string maker, product;
    const auto list = strings.tree().get_child_optional("resources");
    if (strings.Loaded() && list)
        for (const auto& [key, node] : *list) {
            if (key != "string")
                continue;
            const int id = node.get<int>("<xmlattr>.id", 0);
            if (id == 1000)
                maker = node.get_value<std::string>();
            if (id == 128)
                product = node.get_value<std::string>();
        }
    if (maker.empty() || product.empty() || name.empty() || name == "." || name == "..") {
        brandingError_ =
            FormatText("Unable to locate the resources file\n\n(%s)\n\nin the system path. Unable to "
                       "continue.",
                       resourceFile.c_str());
        return false;
    }
    maker_ = maker;
    product_ = product;
    return true;
}

void CZyrDesktopApp::StartLog()
{
    QVSysUtils::SetCompanyAndProduct(maker_, product_);
    AppLog().SetFolder(QVSysUtils::GetLogFolder());
    AppLog().SetName("ZyrDesktop");
    AppLog().SetSizeLimit(0x500000);
    AppLog().SetEnabled(true);
    AppLog().Printf("Application - %s %s started on %s\n", product_.c_str(),
                    QVSysUtils::GetFileVersionText().c_str(), QVSysUtils::GetOSDescription().c_str());
}

// Held back from before the first thread starts, and so in every thread: a quit signal that
// comes while the player starts waits for the watcher of the loop that follows (which
// saves the catalogue) instead of ending the process on whichever thread it meets.
void CZyrDesktopApp::HoldQuitSignals()
{
    platform::HoldQuitSignals();
}

// Every return but kRun leaves started_ false, so SaveAll, Exit and StartPipeServer do nothing
// afterwards.
CZyrDesktopApp::StartResult CZyrDesktopApp::Start(const std::vector<std::string>& args)
{
    HoldQuitSignals();
    QVSysUtils::SetCompanyAndProduct(maker_, product_);
    if (!LoadBranding(settings_->GetResourceFile()))
        return StartResult::kBrandingMissing;
    StartLog();
    if (args.size() == 1)
        pendingFile_ = args[0];
    // A failed Acquire with a problem text is an error. Without one, a lock not held here means
    // another instance is running.
    if (!instance_.Acquire() && !instance_.Problem().empty()) {
        AppLog().Printf("Application - Cannot start: %s\n", instance_.Problem().c_str());
        return StartResult::kNoInstanceLock;
    }
    if (!instance_.Held()) {
        AppLog().Printf("Application - Previous instance is running, activating and exiting...\n");
        instance_.Send("activate");
        return StartResult::kOtherInstance;
    }
    // A file named on the command line turns off the query at start.
    if (!pendingFile_.empty())
        showQueryAtStart_ = false;
    cache_ = Singleton<ZyRCache>::Instance();
    settings_->Load(*cache_);
    // The cache file and folders are set before Start, and SignalLoad comes last so the started
    // thread then runs the deferred load.
    cache_->SetCacheFile(ZyRCache::DefaultCacheFile());
    cache_->Configure("", settings_->folders, {});
    cache_->Start();
    cache_->SignalLoad();
    started_ = true;
    return StartResult::kRun;
}

void CZyrDesktopApp::OnCommand(std::function<void(const std::string&)> handler)
{
    if (instance_.Held())
        instance_.Serve(std::move(handler));
}

// Swapping empties pendingFile_, so a file is handed out once.
std::string CZyrDesktopApp::TakePendingFile()
{
    std::lock_guard<std::mutex> g(lock_);
    std::string file;
    file.swap(pendingFile_);
    return file;
}

// Works only after a successful Start and while no server exists. On failure both parts are
// dropped, comms first, so a later call can try again.
bool CZyrDesktopApp::StartPipeServer(SelectSink select)
{
    if (!started_ || comms_)
        return false;
    select_ = std::move(select);
    announcer_ = std::make_unique<RecordingAnnouncer>(
        [this](const std::string& path) { OpenFileInRunningInstance(path); });
    comms_ = std::make_unique<CComms>([this](const std::string& path) { announcer_->Add(path); });
    if (announcer_->Start() && comms_->Start())
        return true;
    comms_.reset();
    announcer_.reset();
    return false;
}

void CZyrDesktopApp::OpenFileInRunningInstance(const std::string& path)
{
    // Paths unknown to the catalogue are ignored. With no select sink, as in RunWithoutWindow, the
    // entry is only logged.
    ZyRCache::EntryPtr entry = cache_ ? cache_->GetEntry(path, false) : nullptr;
    if (!entry)
        return;
    AppLog().Printf("Application - Selecting the announced recording '%s'.\n", path.c_str());
    if (select_)
        select_(entry);
}

bool CZyrDesktopApp::SaveAll(std::string* error)
{
    std::lock_guard<std::mutex> g(lock_);
    if (exited_ || !started_)
        return true;
    const bool saved = settings_->Save(error);
    // The catalogue is saved by its thread after the signal, so the result covers only the
    // settings.
    if (cache_->IsChanged())
        cache_->SignalSave();
    return saved;
}

bool CZyrDesktopApp::Exit(std::string* error)
{
    std::lock_guard<std::mutex> g(lock_);
    if (exited_ || !started_)
        return true;
    exited_ = true;
    instance_.SetClosing();
    const bool saved = settings_->Save(error);
    comms_.reset(); // its sink reaches the announcer, which reaches the catalogue
    announcer_.reset();
    cache_->Shutdown();
    // The singletons are reset only after the catalogue has shut down.
    Singleton<player::CSettings>::Instance().reset();
    Singleton<ZyRCache>::Instance().reset();
    AppLog().Printf("Application - Exit.\n");
    return saved;
}

int CZyrDesktopApp::RunWithoutWindow()
{
    // Nobody reads the catalogue's statuses here; taking them keeps them from piling up.
    if (cache_)
        cache_->SetStatusSink([](int, const std::string&, const ZyRCache::StatusBlock*) {});
    platform::Event quit(true, false);
    platform::SignalWatcher watcher([&quit](int sig) {
        AppLog().Printf("Application - Signal %d: the player exits.\n", sig);
        quit.Set();
    });
    OnCommand([&quit](const std::string& command) {
        if (command == "stop")
            quit.Set();
    });
    StartPipeServer(nullptr);
    quit.Wait(-1);
    std::string error;
    // Exit code 1 when saving the settings failed.
    return Exit(&error) ? 0 : 1;
}
