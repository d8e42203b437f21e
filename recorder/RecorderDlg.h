#pragma once
// The recorder window: follows the plug-in engine's current call (level meter, start time,
// running length, caller ID, notes, important mark) and lets the user start, pause, stop
// and snapshot a manual recording, listen to the call, and save or erase the last one.
#include <string>
#include <vector>

#include "common/DialogLogic.h"
#include "recorder/CallInfo.h"

class CSettings;
class RecorderControl;
class WindowServices;

class CRecorderDlg : public DialogLogic
{
public:
    enum Control {
        kMeter = 1015,
        kRecord = 1000,
        kPause = 1002,
        kStop = 1001,
        kSnapshot = 1010,
        kMonitorOn = 1011,
        kMonitorOff = 1018,
        kSave = 1004,
        kErase = 1003,
        kImportant = 1019,
        kNotImportant = 1012,
        kStartTime = 1017,
        kClock = 1016,
        kCaller = 1014,
        kComments = 1062,
        kCommentsLabel = 1063,
        kNotes = 1013,
        kClose = 2
    };
    enum Timer { kClockTimer = 1, kMeterTimer = 2, kClearTimer = 3 };

    CRecorderDlg(CSettings& settings, RecorderControl& control, WindowServices& services,
                 std::string configFolder);

    void OnInitDialog();
    void UpdateControls();
    void OnTimer(int id);

    void OnRecordOrPause();
    void OnStop();
    void OnSnapshot();
    void OnLiveMonitor(bool on);
    void OnImportant(bool on);
    void OnCallerChanged(const std::string& text);
    void OnNotesChanged(const std::string& text);
    void OnCommentSelected(int index);
    void OnSave();
    void OnErase();
    void OnClose();

    // Only while the window is open: clears the call's fields for a new call.
    void ResetCallFields();
    void RestartClearTimer();
    // The state that makes Save and Erase usable and arms the clear delay.
    void OnPromptBeforeCallTime();

    const CallInfo& Fields() const { return fields_; }
    const std::vector<std::string>& Comments() const { return comments_; }
    bool ClearArmed() const { return clearArmed_; }

private:
    bool ManualAllowed() const;
    void ShowFields();
    void ClearFields();
    void ShowImportance(bool important);
    void ShowMonitorPair();
    void UpdateRoomRecorder(bool manual);
    void UpdateIdle(bool manual);
    void UpdateRecording(bool manual);
    void OnClockTick();
    void OnClearTick();

    CSettings& settings_;
    RecorderControl& control_;
    WindowServices& services_;
    std::string configFolder_;
    std::vector<std::string> comments_;
    CallInfo fields_;
    std::string clock_;
    std::string startTime_;
    bool clearArmed_ = false;
};
