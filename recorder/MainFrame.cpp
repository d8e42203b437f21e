/*
 * Drives the tray frame from the record manager's state codes: OnSetState hands each new code to a
 * handler that sets the tray icon, tooltip and balloons, opens dialogs and starts transfers
 * through the host, then stores it in lastState_. errorArmed_ and transferArmed_ let an outage or
 * failed transfer show its balloon and start its timer only once, until kGood or a saved file
 * re-arms them. Frame timers follow up: a first-state check 30 s after creation, and 20 s boxes
 * for an outage or transfer failure still in place.
 */
#include "recorder/MainFrame.h"

#include "common/QVLogger.h"
#include "recorder/AboutDlg.h"
#include "recorder/OptionsDlg.h"
#include "recorder/RecorderControl.h"
#include "recorder/RecorderStrings.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"

namespace {

constexpr int kBalloonSeconds = 10;

const std::string& Product()
{
    return RecorderText(text::kProductName);
}

} // namespace

CMainFrame::CMainFrame(CSettings& settings, RecorderControl& control, FrameHost& host, TrayView* tray,
                       std::string configFolder)
    : settings_(settings), control_(control), host_(host), tray_(tray),
      recorderDlg_(settings, control, host, configFolder),
      afterCallDlg_(settings, control, host, configFolder)
{
}

// Every tray update passes through this test, so with no tray or with the tray-icon setting off
// they all do nothing.
bool CMainFrame::TrayShown() const
{
    return tray_ && settings_.Flag(Setting::ShowTrayIcon);
}

void CMainFrame::SetIcon(int icon)
{
    if (TrayShown())
        tray_->SetIcon(icon);
}

void CMainFrame::Balloon(const std::string& text, tray::BalloonIcon icon)
{
    if (TrayShown())
        tray_->ShowBalloon(text, Product(), icon, kBalloonSeconds);
}

void CMainFrame::Tooltip(const std::string& text)
{
    if (TrayShown())
        tray_->SetTooltip(text);
}

// Runs before lastState_ is updated, so OldState is the state being left.
void CMainFrame::Log(int code) const
{
    if (settings_.Flag(Setting::EnableLogging))
        AppLog().Printf("CMainFrame::OnSetState %s, NewState=%d, OldState=%d\n", StateName(code), code,
                        lastState_);
}

void CMainFrame::OnCreate()
{
    if (TrayShown()) {
        tray_->SetTooltip(RecorderText(text::kNotInitialised));
        tray_->SetIcon(tray::kNormal);
        tray_->ShowBalloon(RecorderText(text::kInitialising), Product(), tray::BalloonIcon::Info,
                           kBalloonSeconds);
    }
    // Replays the manager's last state after 30 s unless OnGood stops this timer first.
    host_.StartFrameTimer(kFirstStateTimer, 30000);
    host_.StartTransfer();
}

int CMainFrame::OnSetState(int code)
{
    // A repeated code is ignored, except a repeated recording state, which restarts the blink from
    // its normal phase; the return is always 1.
    if (code == lastState_) {
        if (code == state::kRecording) {
            Log(code);
            if (TrayShown()) {
                blinkPhase_ = true;
                host_.StartBlink(500);
            }
        }
        return 1;
    }
    // Taken before any handler changes lastState_, for the stopped-recording balloon in
    // OnNotRecording.
    const int previous = lastState_;
    if (code != state::kStatusText)
        Log(code);
    // Device errors take lastState_ from the handler's result and skip the switch and the final
    // assignment.
    if (IsDeviceError(code)) {
        lastState_ = OnDeviceError(code);
        return 1;
    }
    switch (code) {
    case state::kGood:
        OnGood();
        break;
    case state::kNotInitialised:
        control_.EnableCapture(true);
        if (TrayShown()) {
            blinkPhase_ = true;
            tray_->SetIcon(tray::kNormal);
        }
        break;
    case state::kGeneralError:
        OnGeneralError();
        break;
    case state::kPromptBeforeCall:
        // The prompt is stored as recording, so a following recording state counts as a repeat and
        // only restarts the blink.
        ViewRecorder([this] { control_.MarkNotRecording(); });
        lastState_ = state::kRecording;
        return 1;
    case state::kPromptAfterCall:
        OnPromptAfterCall();
        break;
    case state::kRecording:
        if (TrayShown()) {
            blinkPhase_ = true;
            host_.StartBlink(500);
        }
        break;
    case state::kNotRecording:
        OnNotRecording(previous);
        break;
    case state::kPromptBeforeCallTime:
        recorderDlg_.OnPromptBeforeCallTime();
        break;
    case state::kStartOfCall:
        OnStartOfCall();
        break;
    case state::kStatusText:
        SetIcon(tray::kNormal);
        Balloon(control_.GetStatusText(), tray::BalloonIcon::Info);
        Tooltip(control_.GetStatusText());
        break;
    default:
        if (TrayShown()) {
            // Unknown codes step through four busy icons: busyFrame_ runs 0, 1, 2, 3, 0 and the
            // icon is kBusy1 plus that frame.
            busyFrame_ = (busyFrame_ + 1) % 4;
            tray_->SetIcon(tray::kBusy1 + busyFrame_);
        }
        break;
    }
    lastState_ = code;
    return 1;
}

// The good state ends an outage: it re-arms the error balloons, stops the not-connected follow-up
// and, being a real state, the first-state check.
void CMainFrame::OnGood()
{
    blinkPhase_ = true;
    SetIcon(tray::kNormal);
    host_.StopFrameTimer(kNotConnectedTimer);
    errorArmed_ = true;
    control_.EnableCapture(true);
    Balloon(RecorderText(text::kReady), tray::BalloonIcon::Info);
    Tooltip(RecorderText(text::kReady));
    if (settings_.Flag(Setting::WindowAtStart))
        ViewPlayer();
    host_.StartAutoDelete();
    host_.StopFrameTimer(kFirstStateTimer);
}

// The engine has ended the call (with its audio, direction and caller) before the state came.
int CMainFrame::OnDeviceError(int code)
{
    control_.SetInCall(false);
    control_.SetCallType(0);
    control_.EnableCapture(false);
    SetIcon(tray::kError);
    // Not connected: the plug-in waits for its adapter or tap and opens it as it comes; a
    // reload would only lose the calls that begin meanwhile. Unless the adapter went in a
    // call: the plug-in, which cannot see that call's end, would take the phone's next call
    // for more of it.
    const bool callCut = control_.TakeCallCutByDevice();
    // Only the first not-connected state of an outage acts, and the code itself is kept as the
    // state, not an initialisation failure.
    if (code == DEVICE_STATUS_NOT_CONNECTED) {
        if (errorArmed_) {
            if (callCut) {
                control_.ReloadPlugin();
                control_.SetPort(0);
            }
            host_.StartFrameTimer(kNotConnectedTimer, 20000);
            errorArmed_ = false;
            Balloon(DeviceErrorText(code), tray::BalloonIcon::Error);
            Tooltip(DeviceErrorText(code));
        }
        return code;
    }
    // Any other device error reloads the plug-in and resets the port once per outage; its balloon
    // names the error while the tooltip stays generic.
    if (errorArmed_) {
        control_.ReloadPlugin();
        control_.SetPort(0);
        host_.StartFrameTimer(kNotConnectedTimer, 20000);
        errorArmed_ = false;
        Balloon(DeviceErrorText(code), tray::BalloonIcon::Error);
        Tooltip(RecorderText(text::kDeviceInError));
    }
    // The outage is an initialisation failure from here on. Settled here, not posted: a
    // posted one that came after the plug-in's next ready state would take it for a new
    // outage and reload the plug-in again. The record manager's state is settled too, unless
    // a newer state has been posted since.
    if (code != state::kInitError) {
        lastState_ = code;
        Log(state::kInitError);
        control_.SettleLastState(code, state::kInitError);
    }
    return state::kInitError;
}

void CMainFrame::OnGeneralError()
{
    // Shown once until kGood re-arms it; the tooltip prefers the folder problem when there is one.
    if (!errorArmed_)
        return;
    host_.StartFrameTimer(kNotConnectedTimer, 20000);
    errorArmed_ = false;
    Balloon(control_.GetStatusText(), tray::BalloonIcon::Error);
    SetIcon(tray::kError);
    const std::string folderProblem = control_.GetFolderProblem();
    Tooltip(folderProblem.empty() ? RecorderText(text::kDeviceInError) : folderProblem);
}

int CMainFrame::RestingIcon() const
{
    // A folder that cannot take calls, or a failed transfer, stays in sight between calls.
    return control_.GetFolderProblem().empty() && !transferShown_ ? tray::kNormal : tray::kError;
}

std::string CMainFrame::RestingTooltip() const
{
    const std::string problem = control_.GetFolderProblem();
    if (!problem.empty())
        return problem;
    return RecorderText(transferShown_ ? text::kNetworkInError : text::kReady);
}

// The icon goes to its resting one, error while a folder or transfer problem stands.
void CMainFrame::OnPromptAfterCall()
{
    if (TrayShown()) {
        blinkPhase_ = true;
        tray_->SetIcon(RestingIcon());
    }
    afterCallDlg_.SetFile(control_.GetLastFile(), afterCallOpen_);
    // With the dialog already open, the manager is marked not recording at once and no second
    // dialog opens.
    if (afterCallOpen_) {
        control_.MarkNotRecording();
        return;
    }
    afterCallOpen_ = true;
    // OK starts a transfer; any result clears the open flag and marks the manager not recording.
    host_.OpenAfterCallDlg(afterCallDlg_, [this](int result) {
        if (result == kIdOk)
            host_.StartTransfer();
        afterCallOpen_ = false;
        control_.MarkNotRecording();
    });
}

void CMainFrame::OnNotRecording(int previous)
{
    if (TrayShown()) {
        host_.StopBlink();
        tray_->SetIcon(RestingIcon());
        if (transferShown_ || !control_.GetFolderProblem().empty())
            tray_->SetTooltip(RestingTooltip());
        // The stopped balloon appears only when the call had reached the start-of-call state.
        if (previous == state::kStartOfCall && settings_.Flag(Setting::ShowSystrayRecInfo))
            Balloon(RecorderText(text::kRecordingStopped), tray::BalloonIcon::Info);
    }
    // With the after-call prompt on, the transfer waits for the dialog's OK instead.
    if (!settings_.Flag(Setting::PromptAfterCall))
        host_.StartTransfer();
}

void CMainFrame::OnStartOfCall()
{
    if (settings_.Flag(Setting::ShowSystrayRecInfo))
        Balloon(RecorderText(text::kRecordingStarted), tray::BalloonIcon::Info);
    if (modalOpen_ && recorderDlg_.IsOpen())
        recorderDlg_.ResetCallFields();
}

void CMainFrame::OnSavedFile(const std::string& path)
{
    if (settings_.Flag(Setting::PlayerExists) && !path.empty())
        host_.AnnounceToPlayer(path);
    // Re-arms the failure display, so the next transfer error is shown again.
    transferArmed_ = true;
    // A move has succeeded: the failed transfer's error state is over.
    if (transferShown_ && control_.GetFolderProblem().empty()) {
        transferShown_ = false;
        host_.StopFrameTimer(kNetworkTimer);
        // During a recording the blink owns the icon and tooltip, so they are left alone.
        if (lastState_ != state::kRecording) {
            SetIcon(tray::kNormal);
            Tooltip(RecorderText(text::kReady));
        }
    }
}

void CMainFrame::OnTransferError()
{
    // One failure display per armed run; the network box follows 20 s later unless a saved file
    // stops its timer.
    if (!transferArmed_)
        return;
    host_.StartFrameTimer(kNetworkTimer, 20000);
    transferArmed_ = false;
    transferShown_ = true;
    // Which folder and why, where the transfer could tell.
    const std::string problem = control_.GetFolderProblem();
    const std::string failed = RecorderText(text::kTransferFailed);
    Balloon(problem.empty() ? failed : failed + "\n\n" + problem, tray::BalloonIcon::Error);
    SetIcon(tray::kError);
    Tooltip(problem.empty() ? RecorderText(text::kNetworkInError) : problem);
}

void CMainFrame::OnUserTimer()
{
    if (!TrayShown())
        return;
    tray_->SetTooltip(RestingTooltip());
    // Alternates each tick: the normal icon when blinkPhase_ is true, the red one next, and the
    // tooltip is refreshed every tick.
    const int icon = blinkPhase_ ? tray::kNormal : tray::kRecordingRed;
    blinkPhase_ = !blinkPhase_;
    if (!tray_->SetIcon(icon) && settings_.Flag(Setting::EnableLogging))
        AppLog().Printf("CMainFrame::OnUserTimer m_TrayIcon.SetIcon(%s)\n",
                        icon == tray::kNormal ? "IDR_MAINFRAME" : "IDR_MAINFRAMERED");
}

void CMainFrame::ShowTimerBox(const std::string& message)
{
    // Only one box at a time; the host's close callback frees the slot.
    if (boxOpen_)
        return;
    boxOpen_ = true;
    host_.ShowBox(message, [this] { boxOpen_ = false; });
}

void CMainFrame::OnTimer(int id)
{
    if (id == kNotConnectedTimer) {
        const int last = control_.GetLastState();
        // The box appears only if the manager still holds a negative state other than
        // kNotInitialised when the 20 s are up.
        if (last < 0 && last != state::kNotInitialised)
            ShowTimerBox(FormatText(text::kNotConnectedBox, Product()));
    } else if (id == kFirstStateTimer) {
        // This timer stops itself and returns early, having replayed the last state; every other
        // timer is stopped after its single firing below.
        host_.StopFrameTimer(kFirstStateTimer);
        OnSetState(control_.GetLastState());
        return;
    } else if (id == kNetworkTimer) {
        ShowTimerBox(RecorderText(text::kNetworkBox));
    }
    host_.StopFrameTimer(id);
}

void CMainFrame::OnSessionChange(int event)
{
    if (!settings_.Flag(Setting::EnableLogging))
        return;
    // Session events are only logged, named after the console and lock events they stand for.
    switch (event) {
    case 1:
        AppLog().Printf("CMainFrame::OnSessionChange WTS_CONSOLE_CONNECT\n");
        break;
    case 2:
        AppLog().Printf("CMainFrame::OnSessionChange WTS_CONSOLE_DISCONNECT\n");
        break;
    case 7:
        AppLog().Printf("CMainFrame::OnSessionChange WTS_SESSION_LOCK\n");
        break;
    case 8:
        AppLog().Printf("CMainFrame::OnSessionChange WTS_SESSION_UNLOCK\n");
        break;
    default:
        AppLog().Printf("CMainFrame::OnSessionChange wParam=%d\n", event);
        break;
    }
}
