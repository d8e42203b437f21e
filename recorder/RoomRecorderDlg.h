#pragma once
// The room recorder window: records the microphone instead of a telephone call. It makes
// the room recorder the record manager's engine when a recording starts and the plug-in's
// engine again when it stops, and offers pause, the importance mark, a comment, the
// recording level (automatic, or the manual slider) and a level meter.
#include <string>

#include "common/DialogLogic.h"
#include "recorder/LevelMeters.h"

class CSettings;
class RecorderControl;

class CRoomRecorderDlg : public DialogLogic
{
public:
    enum Control {
        kMeter = 1007,
        kRecord = 1059,
        kPause = 1058,
        kStop = 1060,
        kLevel = 1002,
        kAutoGain = 1003,
        kManualGain = 1004,
        kImportant = 1019,
        kNotImportant = 1062,
        kComment = 1005,
        kClose = 2
    };
    enum Timer { kMeterTimer = 1, kUpdateTimer = 2 };
    static constexpr int kMinLevel = 1;
    static constexpr int kMaxLevel = 32;

    CRoomRecorderDlg(CSettings& settings, RecorderControl& control);

    void OnInitDialog();
    void UpdateControls();
    void OnTimer(int id);

    void OnRecord();
    void OnPause();
    void OnStop();
    void OnImportant(bool on);
    void OnCommentChanged(const std::string& text);
    // The slider let go after dragging, at position 1 (top, "Max") to 32.
    void OnLevelReleased(int position);
    void OnAutoGain();
    void OnManualGain();
    void OnClose();

    // The slider's position: 33 minus the level.
    int LevelPosition() const { return levelPosition_; }
    const COutputScope& Meter() const { return meter_; }

private:
    void ApplyLevelRule();
    void ShowImportance(bool important);
    void UpdateRoomRecorder();
    void UpdatePluginEngine();
    void ShowStopped();

    CSettings& settings_;
    RecorderControl& control_;
    COutputScope meter_;
    int levelPosition_ = 1;
};
