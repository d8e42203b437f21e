/*
 * Mirrors the recorder control's state in the recorder window and passes the user's actions back
 * to it. UpdateControls picks one of three layouts (room recorder, idle, plug-in recording) and
 * runs again on every clock tick and after most actions. The call's caller, comment and important
 * mark are kept in fields_, pushed to the window by ShowFields, and each edit is forwarded to the
 * control and restarts the clear delay. Stopping a call or the prompt-before state sets
 * clearArmed_; the clear tick then writes the fields into the last recording, starts the transfer
 * and empties them. Save and Erase act on the last file at once and end the dialog.
 */
#include "recorder/RecorderDlg.h"

#include "recorder/RecorderControl.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"
#include "recorder/WindowServices.h"

// Binds to the shared settings, control and services by reference, so all three must outlive the
// dialog.
CRecorderDlg::CRecorderDlg(CSettings& settings, RecorderControl& control, WindowServices& services,
                           std::string configFolder)
    : settings_(settings), control_(control), services_(services), configFolder_(std::move(configFolder))
{
    // As the window's resource has them before it opens.
    for (int id : {kPause, kMonitorOff, kNotImportant})
        controls_.Show(id, false);
    for (int id : {kSave, kErase})
        controls_.Enable(id, false);
    controls_.SetText(kClock, "00:00:00");
}

bool CRecorderDlg::ManualAllowed() const
{
    return settings_.Flag(Setting::ManualRecordAllowed);
}

void CRecorderDlg::OnInitDialog()
{
    Opened();
    for (int id : {kPause, kMonitorOff, kNotImportant})
        controls_.Show(id, false);
    // Taken from the control so that a reopened window shows the current call's details.
    fields_ = {control_.GetCallerText(), control_.GetComment(), control_.GetImportant()};
    comments_ = LoadComments(configFolder_);
    // The meter ticks every 250 ms and the clock every 750 ms; OnTimer acts only on the clock and
    // clear ids.
    StartTimer(kMeterTimer, 250);
    StartTimer(kClockTimer, 750);
    // With the delay disarmed, an idle control makes UpdateControls clear the fields just loaded,
    // and a room recorder clears them too; only a plug-in recording keeps them.
    clearArmed_ = false;
    UpdateControls();
    ShowFields();
}

void CRecorderDlg::ShowFields()
{
    controls_.SetText(kCaller, fields_.caller);
    controls_.SetText(kNotes, fields_.comment);
    controls_.SetText(kStartTime, startTime_);
    controls_.SetText(kClock, clock_);
}

void CRecorderDlg::ClearFields()
{
    fields_ = {};
}

void CRecorderDlg::ShowImportance(bool important)
{
    controls_.Show(kNotImportant, important);
    controls_.Show(kImportant, !important);
}

void CRecorderDlg::ShowMonitorPair()
{
    const bool monitoring = control_.IsLiveMonitor();
    // While monitoring, the Off button is shown and enabled and On hidden; otherwise the reverse.
    controls_.ShowEnabled(monitoring ? kMonitorOff : kMonitorOn);
    controls_.Show(monitoring ? kMonitorOn : kMonitorOff, false);
}

void CRecorderDlg::UpdateControls()
{
    const bool manual = ManualAllowed();
    // Checked in this order, so a room recorder wins over the idle test; if no test matches, the
    // window is left as it is.
    if (control_.IsRoomRecorder())
        UpdateRoomRecorder(manual);
    else if (control_.IsIdle())
        UpdateIdle(manual);
    else if (control_.IsPluginRecording())
        UpdateRecording(manual);
}

void CRecorderDlg::UpdateRoomRecorder(bool manual)
{
    // A room recorder never carries call details; with manual recording its Record and Stop stay
    // visible but disabled.
    ClearFields();
    if (!manual) {
        for (int id : {kRecord, kPause, kStop, kSnapshot})
            controls_.Show(id, false);
        return;
    }
    controls_.Show(kRecord, true);
    controls_.Show(kStop, true);
    controls_.Show(kPause, false);
    for (int id : {kRecord, kStop, kSnapshot})
        controls_.Enable(id, false);
}

void CRecorderDlg::UpdateIdle(bool manual)
{
    if (manual) {
        for (int id : {kRecord, kStop, kSnapshot})
            controls_.Show(id, true);
        controls_.Show(kPause, false);
        controls_.Enable(kRecord, true);
        controls_.Enable(kStop, false);
        controls_.Enable(kSnapshot, false);
    } else {
        for (int id : {kRecord, kPause, kStop, kSnapshot})
            controls_.Show(id, false);
    }
    ShowMonitorPair();
    // An idle window takes no call details, and Save and Erase are off until a stop or the
    // prompt-before state arms the delay.
    for (int id : {kCaller, kNotes, kNotImportant, kImportant, kComments, kCommentsLabel, kSave, kErase})
        controls_.Enable(id, false);
    // A stopped call's details wait here for the clear delay, which writes them into its
    // recording; only then are they cleared.
    if (!clearArmed_)
        ClearFields();
}

void CRecorderDlg::UpdateRecording(bool manual)
{
    if (manual) {
        const bool paused = control_.IsPaused();
        // Paused shows Record, which resumes; running shows Pause. The hidden twin keeps its
        // place.
        controls_.ShowEnabled(paused ? kRecord : kPause);
        controls_.Show(paused ? kPause : kRecord, false);
        controls_.ShowEnabled(kStop);
        controls_.Enable(kSnapshot, true);
        ShowMonitorPair();
    } else {
        // Without manual recording the record buttons are never shown, whatever the state
        // the window opened in.
        for (int id : {kRecord, kPause, kStop, kSnapshot})
            controls_.Show(id, false);
    }
    for (int id : {kCaller, kNotes, kComments, kCommentsLabel, kNotImportant, kImportant})
        controls_.Enable(id, true);
    ShowImportance(control_.GetImportant());
    controls_.Enable(kSave, false);
    controls_.Enable(kErase, false);
}

void CRecorderDlg::OnTimer(int id)
{
    if (!IsOpen())
        return;
    if (id == kClockTimer)
        OnClockTick();
    else if (id == kClearTimer)
        OnClearTick();
}

void CRecorderDlg::OnClockTick()
{
    if (control_.IsRecording()) {
        startTime_ = control_.GetStartTimeText();
        clock_ = FormatHHMMSS(control_.GetDuration());
    } else {
        startTime_.clear();
        clock_.clear();
    }
    const std::string fromPlugin = control_.GetCallerText();
    // Plug-in caller text replaces the field only when non-empty and at least as long: a typed
    // "Jo" gives way to "01234", but a typed "Smith" is kept against "0123".
    if (!fromPlugin.empty() && fromPlugin.size() >= fields_.caller.size())
        fields_.caller = fromPlugin;
    UpdateControls();
    ShowFields();
}

void CRecorderDlg::OnClearTick()
{
    if (!clearArmed_)
        return;
    // On success the delay is disarmed before UpdateControls, so an idle layout clears the fields
    // and disables the detail controls.
    if (!WriteCallInfo(control_.GetLastFile(), fields_))
        return; // the next tick tries again
    clearArmed_ = false;
    UpdateControls();
    services_.StartTransfer();
    controls_.Enable(kSave, false);
    controls_.Enable(kErase, false);
    ClearFields();
    ShowFields();
    control_.SetImportant(false);
}

void CRecorderDlg::RestartClearTimer()
{
    // The setting is in seconds: 30 starts the clear timer at 30000 ms. Each edit calls this
    // again, and zero starts nothing.
    const int delay = settings_.Get(Setting::PromptBeforeTime);
    if (clearArmed_ && delay != 0)
        StartTimer(kClearTimer, delay * 1000);
}

void CRecorderDlg::ResetCallFields()
{
    if (!IsOpen())
        return;
    // Drops any pending clear; the fields are emptied before UpdateControls and ShowFields
    // repaint.
    StopTimer(kClearTimer);
    ClearFields();
    UpdateControls();
    ShowFields();
}

void CRecorderDlg::OnPromptBeforeCallTime()
{
    // Only a positive delay arms the clear; zero or less leaves Save and Erase as they are.
    if (!IsOpen() || settings_.Get(Setting::PromptBeforeTime) <= 0)
        return;
    clearArmed_ = true;
    controls_.Enable(kSave, true);
    controls_.Enable(kErase, true);
    RestartClearTimer();
}

void CRecorderDlg::OnRecordOrPause()
{
    // One button serves three ways: paused resumes, recording pauses, otherwise a recording
    // starts.
    if (control_.IsPaused())
        control_.SetPause(false);
    else if (control_.IsRecording())
        control_.SetPause(true);
    else
        control_.SetRecord(true);
    // The button is set from the state read back from the control, not from the action asked for.
    const bool running = control_.IsRecording() && !control_.IsPaused();
    controls_.ShowEnabled(running ? kPause : kRecord);
    controls_.Show(running ? kRecord : kPause, false);
}

void CRecorderDlg::OnStop()
{
    if (!control_.IsRecording())
        return;
    control_.SetRecord(false);
    // The not-recording state is posted before the delay is armed, so the details stay until the
    // clear tick stores them.
    control_.PostState(state::kNotRecording);
    clearArmed_ = true;
    RestartClearTimer();
}

void CRecorderDlg::OnSnapshot()
{
    control_.Snapshot();
}

void CRecorderDlg::OnLiveMonitor(bool on)
{
    control_.SetLiveMonitor(on);
    controls_.ShowEnabled(on ? kMonitorOff : kMonitorOn);
    controls_.Show(on ? kMonitorOn : kMonitorOff, false);
}

void CRecorderDlg::OnImportant(bool on)
{
    control_.SetImportant(on);
    ShowImportance(on);
    // ShowImportance only shows and hides, so the button now visible is enabled here.
    controls_.Enable(on ? kNotImportant : kImportant, true);
    fields_.important = on;
    RestartClearTimer();
}

// The control keeps what was typed: the window shows the control's text after every key.
void CRecorderDlg::OnCallerChanged(const std::string& text)
{
    fields_.caller = text;
    controls_.SetText(kCaller, text);
    control_.SetCallerText(text);
    RestartClearTimer();
}

void CRecorderDlg::OnNotesChanged(const std::string& text)
{
    fields_.comment = text;
    controls_.SetText(kNotes, text);
    control_.SetComment(text);
    RestartClearTimer();
}

void CRecorderDlg::OnCommentSelected(int index)
{
    // Out-of-range indexes, -1 included, change nothing.
    if (index < 0 || index >= static_cast<int>(comments_.size()))
        return;
    fields_.comment = comments_[index];
    control_.SetComment(fields_.comment);
    RestartClearTimer();
    ShowFields();
}

void CRecorderDlg::OnSave()
{
    if (WriteCallInfo(control_.GetLastFile(), fields_)) {
        services_.StartTransfer();
        ClearFields();
        ShowFields();
        control_.SetImportant(false);
    } else {
        services_.ShowError(kDetailsNotSaved);
    }
    // The dialog ends with OK even after the error is shown.
    End(kIdOk);
}

void CRecorderDlg::OnErase()
{
    std::string error;
    // On failure the error is shown and the dialog stays open with its fields.
    if (!services_.MoveToTrash(control_.GetLastFile(), error)) {
        services_.ShowError("The call could not be erased:\n" + error);
        return;
    }
    ClearFields();
    ShowFields();
    End(kIdOk);
}

void CRecorderDlg::OnClose()
{
    // Live monitoring is turned off before the timers stop and the dialog ends as cancelled.
    control_.SetLiveMonitor(false);
    StopTimer(kClockTimer);
    StopTimer(kMeterTimer);
    End(kIdCancel);
}
