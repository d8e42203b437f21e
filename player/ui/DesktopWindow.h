#pragma once
// The desktop player's main window: a tab control with the Playback and About pages (the
// pages come with later work), shown as the settings' ShowState says.
#include <QTabWidget>
#include <QWidget>
#include <functional>

#include "player/ZyRCache.h"

class PlayerApp;

class DesktopWindow : public QWidget
{
    Q_OBJECT
public:
    explicit DesktopWindow(PlayerApp& app, QWidget* parent = nullptr);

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
    PlayerApp& app_;
    RecordingSelector selector_;
    QTabWidget* tabs_;
};

// The program: start-up, the window until exit, and the exit path; returns the exit code.
int RunDesktopWindow(int argc, char** argv);
