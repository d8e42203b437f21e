#pragma once
// The recorder's main window with a display: the tray icon and its menu, the record
// manager's messages as queued calls on the user-interface thread, the frame's timers,
// and the dialogs run modally. Its behaviour is CMainFrame's.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "recorder/MainFrame.h"
#include "recorder/ManagerControl.h"
#include "recorder/PlayerLink.h"
#include "recorder/RecorderWindow.h"

namespace platform {
class DBusTrayWatch;
class DesktopNotifications;
} // namespace platform

class CRecordManager;
class CSettings;
class CUserTimer;
class DialogLogic;
class LogicDialog;
class QMenu;
class QRect;
class QScreen;
class QWindow;
class QWidget;
class QSystemTrayIcon;
class QTimer;
class RecorderDialog;

class TrayFrame : public QObject, public RecorderWindow, public FrameHost, public TrayView
{
public:
    TrayFrame(CRecordManager& manager, CSettings& settings, std::function<void()> quit);
    ~TrayFrame() override;

    // The tray icon (unless hidden), the engine, the first-state check.
    void Create();
    CMainFrame& Frame() { return frame_; }
    QMenu* Menu() const { return menu_.get(); }
    // The icon: made once a tray of the desktop is there; null before, and when it is hidden.
    QSystemTrayIcon* Tray() const { return tray_.get(); }
    // Fills the menu as it is about to open.
    void RefreshMenu();
    // Whether the desktop's tray holds the icon now; false when the icon is hidden.
    bool TrayThere() const { return trayThere_; }
    // A second start of the recorder: its open windows come to the front; where no tray shows
    // the icon, the recorder window opens as the icon's double-click would open it.
    void Activate();

    // RecorderWindow: from any thread.
    void PostState(int code, int arg) override;
    void PostSavedFile(const std::string& path) override;
    void SendTransferError() override;
    int StartTimer(int periodMs, std::function<void()> onTick) override;
    void StopTimer(int id) override;

    // TrayView
    bool SetIcon(int icon) override;
    void SetTooltip(const std::string& text) override;
    void ShowBalloon(const std::string& text, const std::string& title, tray::BalloonIcon icon,
                     int seconds) override;

    // FrameHost
    void StartFrameTimer(int id, int periodMs) override;
    void StopFrameTimer(int id) override;
    bool MoveToTrash(const std::string& path, std::string& error) override;
    void StartTransfer() override;
    void AskWithCountdown(const std::string& message, std::function<void(int)> answer) override;
    void ShowError(const std::string& message) override;
    void ShowWarning(const std::string& message) override;
    void ShowBox(const std::string& message, std::function<void()> closed) override;
    void OpenRecorderDlg(CRecorderDlg& dlg, DialogDone done) override;
    void RaiseRecorderDlg() override;
    void OpenRoomRecorderDlg(DialogDone done) override;
    void OpenOptionsDlg(COptionsDlg& dlg, DialogDone done) override;
    void OpenAboutDlg(CAboutDlg& dlg, DialogDone done) override;
    void OpenAfterCallDlg(CAfterCallDlg& dlg, DialogDone done) override;
    void RaiseOpenDialog() override;

    // The windows open now (the tests look at them).
    QDialog* OpenMenuWindow() const { return menuWindow_; }
    QDialog* OpenAfterCallWindow() const { return afterCallWindow_; }
    bool LaunchPlayer() override;
    void AnnounceToPlayer(const std::string& path) override;
    void StartAutoDelete() override;
    bool SaveSettings() override;
    void StartBlink(int intervalMs) override;
    void StopBlink() override;
    void Quit() override;

private:
    void OnGuiThread(std::function<void()> call);
    // The tray comes (a panel that starts after the recorder), goes and comes back.
    void WatchTray();
    void CheckTray();
    bool TrayThereNow() const;
    void MakeTrayIcon();
    // A balloon while no tray shows the icon: its warnings, and the news that follows one,
    // go to the desktop's notifications.
    // Whether a notice was sent.
    bool Notify(const std::string& text, const std::string& title, tray::BalloonIcon icon, int seconds);
    void SyncWindows();
    // Shows a window without blocking anything else; `done` follows its destruction.
    void ShowWindow(LogicDialog* window, const DialogLogic& logic, DialogDone done);
    // Where a window opens: inside the screen, off the tray icon's band, beside the
    // after-call dialog when that is shown.
    void Place(QWidget* window) const;
    QRect FreeArea(const QScreen* screen) const;
    void KeepFocusInFront(QWindow* focus);
    // The window a box asked for now belongs to: the active one of ours, if any.
    QWidget* BoxParent() const;
    void ShowMessage(int icon, const std::string& message, QWidget* parent, std::function<void()> closed);
    QTimer* FrameTimer(int id);

    CRecordManager& manager_;
    CSettings& settings_;
    std::function<void()> quit_;
    ManagerControl control_;
    const bool showIcon_; // the icon is not hidden by the administrator
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool dbusIcon_ = false; // the icon is in a tray served over D-Bus
    // What the icon shows, kept for an icon made when a tray comes.
    int icon_;
    QString tooltip_;
    std::unique_ptr<QMenu> menu_;
    CMainFrame frame_;
    PlayerLink player_;
    std::map<int, QTimer*> frameTimers_;
    std::mutex engineTimerLock_;
    std::map<int, QTimer*> engineTimers_;
    std::atomic<int> nextEngineTimer_{0};
    std::shared_ptr<CUserTimer> blink_;
    std::shared_ptr<std::function<void()>> blinkTarget_;
    QPointer<RecorderDialog> recorderDialog_;
    QPointer<QDialog> menuWindow_;
    QPointer<QDialog> afterCallWindow_;
    QTimer* trayWatch_ = nullptr;
    std::unique_ptr<platform::DBusTrayWatch> dbusTray_;
    bool trayThere_ = false;
    std::unique_ptr<platform::DesktopNotifications> notices_;
    bool warned_ = false; // the last notice was a warning
    bool closing_ = false;
};
