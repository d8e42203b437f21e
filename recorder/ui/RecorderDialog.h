#pragma once
// The recorder window on screen.
#include "recorder/RecorderDlg.h"
#include "ui/LogicDialog.h"

class QComboBox;
class RecorderControl;
class ScopeWidget;

class RecorderDialog : public LogicDialog
{
public:
    void reject() override;
    RecorderDialog(CRecorderDlg& logic, RecorderControl& control, QWidget* parent = nullptr);
    CRecorderDlg& Logic() { return logic_; }
    // Opening as the modal run does it, for tests that show the window without a loop.
    void Open();

protected:
    void OnTimer(int id) override;

private:
    QWidget* BuildRecorderBox(RecorderControl& control);
    QWidget* BuildNotesBox();

    CRecorderDlg& logic_;
    ScopeWidget* meter_ = nullptr;
    QComboBox* comments_ = nullptr;
};
