#pragma once
// The room recorder window on screen.
#include "recorder/RoomRecorderDlg.h"
#include "ui/LogicDialog.h"

class QSlider;
class RecorderControl;
class ScopeWidget;

class RoomRecorderDialog : public LogicDialog
{
public:
    RoomRecorderDialog(CRoomRecorderDlg& logic, RecorderControl& control, QWidget* parent = nullptr);
    CRoomRecorderDlg& Logic() { return logic_; }
    // Opening as the modal run does it, for tests that show the window without a loop.
    void Open();
    void reject() override;

protected:
    void OnTimer(int id) override;
    void AfterSync() override;

private:
    QWidget* BuildRecorderBox(RecorderControl& control);
    QWidget* BuildLevelBox();
    QWidget* BuildCommentBox();

    CRoomRecorderDlg& logic_;
    ScopeWidget* meter_ = nullptr;
    QSlider* level_ = nullptr;
};
