/*
 * Declares the two dialog classes. Each holds a reference to its logic object, so that object must
 * outlive the dialog. Open, called after construction, starts the logic through its OnInitDialog.
 */
#pragma once
// The about box and the first-run question on screen.
#include "recorder/AboutDlg.h"
#include "recorder/ChooseDefaultDlg.h"
#include "ui/LogicDialog.h"

class AboutDialog : public LogicDialog
{
public:
    explicit AboutDialog(CAboutDlg& logic, QWidget* parent = nullptr);
    void Open()
    {
        Act([this] { logic_.OnInitDialog(); });
    }

protected:
    void OnTimer(int id) override { logic_.OnTimer(id); }

private:
    CAboutDlg& logic_;
};

class ChooseDefaultDialog : public LogicDialog
{
public:
    void reject() override;
    explicit ChooseDefaultDialog(CChooseDefaultDlg& logic, QWidget* parent = nullptr);
    void Open()
    {
        Act([this] { logic_.OnInitDialog(); });
    }

protected:
    // The first-run dialog drops timer events; the about box passes them to its logic.
    void OnTimer(int) override {}

private:
    CChooseDefaultDlg& logic_;
};
