#pragma once
// The desktop player's main window: a tab control with the Playback and About pages, shown
// as the settings' ShowState says. The Playback page needs a started catalogue; before the
// program has started one the tab stays empty.
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "player/ZyRCache.h"

class CZyrDesktopApp;
class PlaybackPage;
class CPlaybackManager;
class PlaybackDialogs;
namespace player {
class AudioWaveCtrl;
}

class DesktopWindow : public QWidget
{
    Q_OBJECT
public:
    explicit DesktopWindow(CZyrDesktopApp& app, QWidget* parent = nullptr);
    ~DesktopWindow() override;

    // The Playback page, or null before the catalogue exists.
    PlaybackPage* Playback() { return page_; }

    QTabWidget& Tabs() { return *tabs_; }
    // Shows the window maximised or normally, as the settings say.
    void ShowAsStored();
    // Stores the show state into the settings.
    void StoreState();

    // The Playback page installs how a recording is selected in its list; true when it was.
    using RecordingSelector = std::function<bool(const ZyRCache::EntryPtr&)>;
    void SetRecordingSelector(RecordingSelector selector) { selector_ = std::move(selector); }
    // A recording announced over the pipe: the Playback page shows and selects it.
    void SelectRecording(const ZyRCache::EntryPtr& entry);

public slots:
    void Activate();

private:
    CZyrDesktopApp& app_;
    RecordingSelector selector_;
    QTabWidget* tabs_;
    std::unique_ptr<player::AudioWaveCtrl> waveCtrl_;
    std::unique_ptr<CPlaybackManager> player_;
    std::unique_ptr<PlaybackDialogs> dialogs_;
    PlaybackPage* page_ = nullptr;
};

// The program: start-up, the window until exit, and the exit path; returns the exit code.
int RunDesktopWindow(int argc, char** argv);
