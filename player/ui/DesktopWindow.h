#pragma once
// The desktop player's main window: a tab control with the Playback and About pages (the
// pages come with later work), shown as the settings' ShowState says.
#include <QTabWidget>
#include <QWidget>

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

public slots:
    void Activate();

private:
    PlayerApp& app_;
    QTabWidget* tabs_;
};

// The program: start-up, the window until exit, and the exit path; returns the exit code.
int RunDesktopWindow(int argc, char** argv);
