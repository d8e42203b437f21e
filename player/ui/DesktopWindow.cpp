/*
 * Builds the main window and runs the program around it. The constructor creates the waveform
 * control, the playback manager, the dialogs and the Playback page only when the app has a
 * catalogue, and installs a selector that picks a recording in that page. The destructor stops the
 * player and deletes the page before those owned objects are destroyed. RunDesktopWindow fixes the
 * start-up order: the quit-signal watcher, the display check, QApplication, the app start, and
 * then the window. It then hooks up commands, session saves and pipe announcements, runs the event
 * loop, and finishes by storing the window state and calling the app's exit save.
 */
#include "player/ui/DesktopWindow.h"

#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QVBoxLayout>

#include "common/QVLogger.h"
#include "player/AudioWaveCtrl.h"
#include "player/PlaybackManager.h"
#include "player/ZyrDesktopApp.h"
#include "player/ui/AboutPage.h"
#include "player/ui/PlaybackDialogs.h"
#include "player/ui/PlaybackPage.h"
#include "ui/DisplayProbe.h"
#include "ui/QuitOnSignals.h"

DesktopWindow::DesktopWindow(CZyrDesktopApp& app, QWidget* parent)
    : QWidget(parent), app_(app), tabs_(new QTabWidget(this))
{
    setWindowTitle(QString::fromStdString(app.Product()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(tabs_);
    // Without a cache, the Playback tab is an empty placeholder, page_ stays null and selector_
    // stays empty, so SelectRecording only logs.
    if (app.CachePtr()) {
        waveCtrl_ = std::make_unique<player::AudioWaveCtrl>();
        player_ = std::make_unique<CPlaybackManager>();
        dialogs_ = std::make_unique<PlaybackDialogs>(this);
        page_ = new PlaybackPage(app.Cache(), app.Settings(), *player_, *waveCtrl_, *dialogs_, tabs_);
        player_->SetOwner(page_);
        // The source captures app by reference, so app must outlive the page, as it does in
        // RunDesktopWindow.
        page_->Logic().SetPendingFileSource([&app] { return app.TakePendingFile(); });
        page_->Logic().SetStartQuery(app.ShowQueryAtStart());
        tabs_->addTab(page_, tr("Playback"));
        selector_ = [this](const ZyRCache::EntryPtr& entry) {
            page_->Logic().SelectRecording(entry->GetPath());
            // The selector reports success only when, after selecting by path, the page's current
            // entry compares equal to the announced one.
            return page_->Logic().Current() == entry;
        };
    } else {
        tabs_->addTab(new QWidget(tabs_), tr("Playback"));
    }
    tabs_->addTab(new AboutPage(app.Product(), app.Maker(), tabs_), tr("About"));
    // Playback is tab 0, which SelectRecording switches back to.
    tabs_->setCurrentIndex(0);
    resize(800, 560);
}

// The player stops and the page goes before the objects they use (children would otherwise
// outlive them).
DesktopWindow::~DesktopWindow()
{
    if (player_) {
        player_->Stop();
        player_->SetOwner(nullptr);
    }
    // page_ is a child of tabs_ but is deleted here, before the unique_ptr members it refers to
    // are destroyed; deleting a child removes it from its parent, so it is not deleted a second
    // time.
    delete page_;
}

void DesktopWindow::ShowAsStored()
{
    if (app_.Settings().ShowMaximised())
        showMaximized();
    else
        show();
}

void DesktopWindow::StoreState()
{
    app_.Settings().StoreShowState(isMaximized());
}

void DesktopWindow::SelectRecording(const ZyRCache::EntryPtr& entry)
{
    if (!entry)
        return;
    tabs_->setCurrentIndex(0);
    // With no selector installed, the recording counts as not selected.
    const bool selected = selector_ && selector_(entry);
    AppLog().Printf("Player - Recording '%s' %s.\n", entry->GetPath().c_str(),
                    selected ? "selected" : "announced (no list to select it in)");
}

void DesktopWindow::Activate()
{
    // A minimised window is restored first, then raised and activated.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

int RunDesktopWindow(int argc, char** argv)
{
    // Before any other thread, so that every thread leaves the quit signals to the watcher.
    zyr::ui::QuitOnSignals quit;
    // Without a display, the function returns 1 before QApplication is created.
    if (!zyr::ui::RequireDisplay("ZyRDesktop"))
        return 1;
    QApplication qt(argc, argv);
    zyr::ui::QuitOnSignals::Armed armed(quit);
    CZyrDesktopApp app;
    // The program name is left out of the arguments passed to Start.
    switch (app.Start(std::vector<std::string>(argv + 1, argv + argc))) {
    case CZyrDesktopApp::StartResult::kOtherInstance:
        return 0;
    case CZyrDesktopApp::StartResult::kBrandingMissing:
        QMessageBox::critical(nullptr, "Initialization error", QString::fromStdString(app.BrandingError()));
        return 1;
    case CZyrDesktopApp::StartResult::kNoInstanceLock:
        std::fprintf(stderr, "ZyRDesktop: %s\n", app.StartProblem().c_str());
        QMessageBox::critical(nullptr, "Initialization error", QString::fromStdString(app.StartProblem()));
        return 1;
    case CZyrDesktopApp::StartResult::kRun:
        break;
    }
    DesktopWindow window(app);
    app.OnCommand([&window](const std::string& command) {
        // A queued invoke posts the call to the event loop of the target's thread, so Activate and
        // quit run later on that thread whichever thread delivered the command.
        if (command == "activate")
            QMetaObject::invokeMethod(&window, &DesktopWindow::Activate, Qt::QueuedConnection);
        if (command == "stop")
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    // The session manager ending the session saves as the Exit does.
    QObject::connect(&qt, &QGuiApplication::commitDataRequest, [&](QSessionManager&) {
        window.StoreState();
        app.SaveAll();
    });
    app.StartPipeServer([&window](const ZyRCache::EntryPtr& entry) {
        // The lambda captures entry by value, so the entry stays alive until the queued selection
        // runs.
        QMetaObject::invokeMethod(
            &window, [&window, entry] { window.SelectRecording(entry); }, Qt::QueuedConnection);
    });
    window.ShowAsStored();
    const int code = qt.exec();
    // The window state is stored after the event loop ends, before Exit saves the settings.
    window.StoreState();
    std::string error;
    // No warning box is shown when the quit was requested by a signal.
    if (!app.Exit(&error) && !quit.Requested())
        QMessageBox::warning(nullptr, QString::fromStdString(app.Product()),
                             QString::fromStdString("The settings could not be saved: " + error));
    return code;
}
