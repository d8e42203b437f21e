#pragma once
// The countdown question on screen: "Yes (10)" counts down and answers by itself.
#include "recorder/MessageBoxDlg.h"
#include "ui/LogicDialog.h"

// The logic exists before the window that binds to it.
struct CountdownLogic
{
    CMessageBoxDlg box_;
};

class CountdownBox : private CountdownLogic, public LogicDialog
{
public:
    void reject() override
    {
        Act([this] { box_.OnNo(); });
    }
    explicit CountdownBox(const std::string& message, QWidget* parent = nullptr);
    CMessageBoxDlg& Logic() { return box_; }
    void Open()
    {
        Act([this] { box_.OnInitDialog(); });
    }

protected:
    void OnTimer(int id) override { box_.OnTimer(id); }
};
