#pragma once
// The recorder's main window behind its tray icon: the tray menu and its commands, the
// reactions to the record manager's state codes (icon, tooltip, balloons, blinking, the
// after-call prompt, reloading the plug-in after a device error), and the frame's timers.
// Runs on the user-interface thread; the Qt frame shows the tray and runs the dialogs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/DialogControls.h"
#include "recorder/AfterCallDlg.h"
#include "recorder/RecorderDlg.h"
#include "recorder/StateCodes.h"
#include "recorder/WindowServices.h"

class CSettings;
class RecorderControl;
class COptionsDlg;
class CAboutDlg;

namespace tray {
// Icons of the tray.
enum Icon { kNormal = 128, kError = 154, kBusy1 = 161, kRecordingRed = 165 };
// Commands of the tray menu; 0 is a separator.
enum Command {
    kSeparator = 0,
    kViewOptions = 32772,
    kViewRoomRecorder = 32771,
    kViewRecorder = 32773,
    kAbout = 32775,
    kViewPlayer = 32776,
    kStartRecording = 32777,
    kExit = 57665
};
enum class BalloonIcon { Info, Error };
} // namespace tray

struct TrayMenuItem
{
    int command = tray::kSeparator;
    std::string text;
    bool enabled = true;
    bool isDefault = false;
};

// The icon in the tray.
class TrayView
{
public:
    virtual ~TrayView() = default;
    virtual bool SetIcon(int icon) = 0;
    virtual void SetTooltip(const std::string& text) = 0;
    virtual void ShowBalloon(const std::string& text, const std::string& title, tray::BalloonIcon icon,
                             int seconds) = 0;
};

// The program around the frame.
//
// The windows are opened, not run: an Open call returns at once and `done` is called with the
// window's result once it has closed, so the tray and the other windows stay usable meanwhile.
// The logic object given to an Open call lives until its `done` has been called.
class FrameHost : public WindowServices
{
public:
    using DialogDone = std::function<void(int result)>;

    // The frame's own timers, by id; restarting one that runs restarts its period.
    virtual void StartFrameTimer(int id, int periodMs) = 0;
    virtual void StopFrameTimer(int id) = 0;
    virtual void OpenRecorderDlg(CRecorderDlg& dlg, DialogDone done) = 0;
    virtual void RaiseRecorderDlg() = 0;
    virtual void OpenRoomRecorderDlg(DialogDone done) = 0;
    virtual void OpenOptionsDlg(COptionsDlg& dlg, DialogDone done) = 0;
    virtual void OpenAboutDlg(CAboutDlg& dlg, DialogDone done) = 0;
    virtual void OpenAfterCallDlg(CAfterCallDlg& dlg, DialogDone done) = 0;
    // Brings the open menu window (recorder, room recorder, options or about) to the front.
    virtual void RaiseOpenDialog() = 0;
    // One of the frame's timer boxes; `closed` is called when the user has closed it.
    virtual void ShowBox(const std::string& message, std::function<void()> closed) = 0;
    // Starts the desktop player; false when it could not be started.
    virtual bool LaunchPlayer() = 0;
    // Asks a running player to show a saved recording; off the user-interface thread.
    virtual void AnnounceToPlayer(const std::string& path) = 0;
    virtual void StartAutoDelete() = 0;
    virtual bool SaveSettings() = 0;
    // The blink thread: calls OnUserTimer every interval until StopBlink.
    virtual void StartBlink(int intervalMs) = 0;
    virtual void StopBlink() = 0;
    virtual void Quit() = 0;
};

class CMainFrame
{
public:
    enum Timer { kNotConnectedTimer = 1, kFirstStateTimer = 2, kNetworkTimer = 3 };

    CMainFrame(CSettings& settings, RecorderControl& control, FrameHost& host, TrayView* tray,
               std::string configFolder);

    // Creation: the tray icon's first look, then the first-state check and the transfer.
    void OnCreate();
    int OnSetState(int code);
    void OnSavedFile(const std::string& path);
    void OnTransferError();
    void OnUserTimer();
    void OnTimer(int id);
    void OnSessionChange(int event);

    // The tray menu as it opens: items removed by the restrictions, enabled and texts set.
    std::vector<TrayMenuItem> TrayMenu() const;
    bool IsCommandEnabled(int command) const;
    // Runs a menu command (refused while its item is disabled, as the framework does).
    void OnCommand(int command);
    // A double-click on the tray icon: the default item, View Recorder; while a menu window
    // is open, that window comes to the front instead.
    void OnTrayDoubleClick();

    bool TrayShown() const;
    int LastState() const { return lastState_; }
    bool ErrorArmed() const { return errorArmed_; }
    bool ModalOpen() const { return modalOpen_; }
    bool AfterCallOpen() const { return afterCallOpen_; }
    CRecorderDlg& RecorderDlg() { return recorderDlg_; }
    CAfterCallDlg& AfterCallDlg() { return afterCallDlg_; }

private:
    void Log(int code) const;
    void SetIcon(int icon);
    void Balloon(const std::string& text, tray::BalloonIcon icon);
    void Tooltip(const std::string& text);
    void OnGood();
    // Returns the state the frame is in afterwards.
    int OnDeviceError(int code);
    void OnGeneralError();
    // The icon between calls: the normal one, or the error one while a folder problem lasts.
    int RestingIcon() const;
    // The tooltip between calls and while one blinks: "Ready", or the folder problem while it lasts.
    std::string RestingTooltip() const;
    void OnPromptAfterCall();
    void OnNotRecording(int previous);
    void OnStartOfCall();
    void OnPromptBeforeCallTime();
    // `then` runs once the recorder window has closed, or at once when it was not opened.
    void ViewRecorder(std::function<void()> then = {});
    void ViewPlayer();
    void ViewOptions();
    void ShowTimerBox(const std::string& message);
    // Marks a menu window open until its `done` is called.
    FrameHost::DialogDone MenuWindowDone(std::function<void(int)> then = {});

    CSettings& settings_;
    RecorderControl& control_;
    FrameHost& host_;
    TrayView* tray_;
    CRecorderDlg recorderDlg_;
    CAfterCallDlg afterCallDlg_;

    bool modalOpen_ = false;
    bool afterCallOpen_ = false;
    bool boxOpen_ = false;
    int lastState_ = state::kNotInitialised;
    bool errorArmed_ = true;
    bool transferArmed_ = true;
    bool transferShown_ = false; // the tray shows a failed transfer until a move succeeds
    int busyFrame_ = 0;
    bool blinkPhase_ = true;
};
