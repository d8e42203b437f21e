/*
 * Keeps the window's buttons in step with the record manager through RecorderControl.
 * UpdateControls runs at open and every 750 ms and picks one of two layouts, depending on which
 * engine is current. The button handlers switch the engine between the plug-in and the room
 * recorder around each recording. The level is kept as a slider position, 33 minus the saved gain,
 * so the top of the slider is the highest gain.
 */
#include "recorder/RoomRecorderDlg.h"

#include <algorithm>

#include "recorder/RecorderControl.h"
#include "recorder/Settings.h"
#include "recorder/StateCodes.h"

namespace {
constexpr int kPluginEngineType = 1;
constexpr int kRoomRecorderType = 2;
} // namespace

CRoomRecorderDlg::CRoomRecorderDlg(CSettings& settings, RecorderControl& control)
    : settings_(settings), control_(control)
{
    controls_.Show(kPause, false);
}

void CRoomRecorderDlg::OnInitDialog()
{
    Opened();
    controls_.Show(kPause, false);
    // A saved gain of 32 puts the slider at position 1; gains outside 1 to 32 are clamped first.
    levelPosition_ =
        kMaxLevel + 1 - std::clamp(settings_.Get(Setting::RoomRecorderGain), kMinLevel, kMaxLevel);
    controls_.SetText(kComment, control_.GetComment());
    // The microphone opens now, so that Record starts it at once.
    if (!control_.IsRoomRecorder())
        control_.PrepareRoomRecorder();
    UpdateControls();
    // OnTimer here acts only on kUpdateTimer.
    StartTimer(kMeterTimer, 250);
    StartTimer(kUpdateTimer, 750);
}

void CRoomRecorderDlg::ApplyLevelRule()
{
    const bool automatic = settings_.Flag(Setting::RoomRecorderAutoGain);
    // Under automatic gain the slider shows the saved gain; under manual gain it keeps its
    // position.
    if (automatic)
        levelPosition_ =
            kMaxLevel + 1 - std::clamp(settings_.Get(Setting::RoomRecorderGain), kMinLevel, kMaxLevel);
    controls_.Check(kAutoGain, automatic);
    controls_.Check(kManualGain, !automatic);
    controls_.Enable(kLevel, !automatic);
}

void CRoomRecorderDlg::ShowImportance(bool important)
{
    // The button shown is the one that changes the mark: Not important while the recording is
    // important, and Important otherwise.
    controls_.Show(kNotImportant, important);
    controls_.Show(kImportant, !important);
    controls_.Enable(important ? kNotImportant : kImportant, true);
}

void CRoomRecorderDlg::UpdateControls()
{
    if (control_.IsRoomRecorder())
        UpdateRoomRecorder();
    else
        UpdatePluginEngine();
}

void CRoomRecorderDlg::UpdateRoomRecorder()
{
    const bool recording = control_.IsRecording();
    const bool paused = control_.IsPaused();
    // While recording, Pause takes the place of Record; while paused, Record comes back to resume
    // and Pause is hidden.
    if (recording) {
        controls_.Show(kRecord, false);
        controls_.ShowEnabled(kPause);
        if (paused) {
            controls_.ShowEnabled(kRecord);
            controls_.Show(kPause, false);
        }
    }
    if (recording || paused) {
        ShowImportance(control_.GetImportant());
        ApplyLevelRule();
        controls_.Enable(kComment, true);
        meter_.SetActive(true);
        controls_.ShowEnabled(kStop);
        return;
    }
    // With no recording, everything but Record is unusable and the importance button shows
    // Important.
    controls_.Enable(kComment, false);
    controls_.Enable(kLevel, false);
    ShowStopped();
    controls_.Show(kNotImportant, false);
    controls_.Show(kImportant, true);
    controls_.Enable(kImportant, false);
    controls_.Enable(kAutoGain, false);
    controls_.Enable(kManualGain, false);
}

void CRoomRecorderDlg::UpdatePluginEngine()
{
    controls_.Show(kStop, true);
    controls_.Show(kRecord, true);
    controls_.Enable(kStop, false);
    // A manual recording cannot be started during a call.
    controls_.Enable(kRecord, !control_.IsInCall());
    controls_.Show(kNotImportant, false);
    controls_.Show(kImportant, true);
    controls_.Enable(kImportant, false);
    controls_.Enable(kComment, false);
    ApplyLevelRule();
    meter_.SetActive(false);
}

// Record shown and usable, Pause hidden, Stop shown but unusable, meter off.
void CRoomRecorderDlg::ShowStopped()
{
    controls_.ShowEnabled(kRecord);
    controls_.Show(kPause, false);
    controls_.Show(kStop, true);
    controls_.Enable(kStop, false);
    meter_.SetActive(false);
}

void CRoomRecorderDlg::OnTimer(int id)
{
    if (IsOpen() && id == kUpdateTimer)
        UpdateControls();
}

void CRoomRecorderDlg::OnRecord()
{
    bool switched = false;
    // Pressing Record while the plug-in's engine is current first stops its capture and makes the
    // room recorder the engine.
    if (control_.IsPluginEngine()) {
        control_.EnableCapture(false);
        control_.Init(kRoomRecorderType);
        switched = true;
    }
    // A paused recording resumes; otherwise a new one starts.
    if (control_.IsPaused()) {
        control_.SetPause(false);
    } else if (control_.SetRecord(true)) {
        controls_.Enable(kComment, true);
    } else {
        // Refused (a call is on, or the microphone or the file failed): telephone calls
        // must not stay unrecorded behind a room recorder that does not record.
        if (switched)
            control_.Init(kPluginEngineType);
        return;
    }
    controls_.Show(kRecord, false);
    controls_.ShowEnabled(kPause);
    controls_.ShowEnabled(kStop);
    meter_.SetActive(true);
}

void CRoomRecorderDlg::OnPause()
{
    controls_.ShowEnabled(kRecord);
    controls_.Show(kPause, false);
    controls_.ShowEnabled(kStop);
    meter_.SetActive(true);
    control_.SetPause(true);
    // The kNotRecording state is posted while the recording is paused.
    control_.PostState(state::kNotRecording);
}

void CRoomRecorderDlg::OnStop()
{
    // When SetRecord(false) returns true, the window stays as it is and the engine is not
    // switched.
    if (control_.SetRecord(false))
        return;
    ShowStopped();
    controls_.SetText(kComment, "");
    controls_.Enable(kComment, false);
    // Only a room-recorder engine is handed back to the plug-in's engine.
    if (control_.IsRoomRecorder()) {
        control_.EnableCapture(false);
        control_.Init(kPluginEngineType);
    }
    control_.PostState(state::kNotRecording);
    control_.PrepareRoomRecorder(); // for the next recording while the window stays
}

void CRoomRecorderDlg::OnImportant(bool on)
{
    control_.SetImportant(on);
    ShowImportance(on);
}

void CRoomRecorderDlg::OnCommentChanged(const std::string& text)
{
    controls_.SetText(kComment, text);
    control_.SetComment(text);
}

void CRoomRecorderDlg::OnLevelReleased(int position)
{
    // Position 1 saves gain 32, and position 32 saves gain 1.
    levelPosition_ = std::clamp(position, kMinLevel, kMaxLevel);
    settings_.Set(Setting::RoomRecorderGain, kMaxLevel + 1 - levelPosition_);
}

void CRoomRecorderDlg::OnAutoGain()
{
    controls_.Enable(kLevel, false);
    controls_.Check(kAutoGain, true);
    controls_.Check(kManualGain, false);
    // The slider does not move here; the next update's ApplyLevelRule sets it from the saved gain.
    settings_.Set(Setting::RoomRecorderAutoGain, 1);
}

void CRoomRecorderDlg::OnManualGain()
{
    controls_.Enable(kLevel, true);
    controls_.Check(kAutoGain, false);
    controls_.Check(kManualGain, true);
    // With manual gain, the slider stays where it was.
    settings_.Set(Setting::RoomRecorderAutoGain, 0);
}

void CRoomRecorderDlg::OnClose()
{
    // A running room recording goes on; the tray offers the window again. An idle
    // microphone is given back.
    control_.ReleaseRoomRecorder();
    End(kIdCancel);
}
