#pragma once
// The after-call dialog on screen: above every other window, no close box, Enter and
// Escape do nothing.
#include "recorder/AfterCallDlg.h"
#include "ui/LogicDialog.h"

class QComboBox;

class AfterCallDialog : public LogicDialog
{
public:
    void reject() override {}
    explicit AfterCallDialog(CAfterCallDlg& logic, QWidget* parent = nullptr);
    void Open();

protected:
    void OnTimer(int id) override { logic_.OnTimer(id); }

private:
    CAfterCallDlg& logic_;
    QComboBox* comments_ = nullptr;
};
