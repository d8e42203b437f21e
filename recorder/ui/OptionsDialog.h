#pragma once
// The options dialog on screen.
#include "recorder/OptionsDlg.h"
#include "ui/LogicDialog.h"

class QGridLayout;

class OptionsDialog : public LogicDialog
{
public:
    void accept() override;
    explicit OptionsDialog(COptionsDlg& logic, QWidget* parent = nullptr);
    void Open()
    {
        Act([this] { logic_.OnInitDialog(); });
    }

protected:
    void OnTimer(int) override {}

private:
    QWidget* RecordBox();
    QWidget* FormatBox();
    QWidget* CallBox();
    QWidget* LevelBox();
    QWidget* FilesBox();
    QWidget* DeleteBox();
    QWidget* Check(int id, const char* text);
    QWidget* Radio(int id, const char* text);
    // A numeric edit with its up and down arrows; typed: the user may also type in it.
    QWidget* SpinEdit(int edit, int spin, bool typed);
    QWidget* Label(int id, const char* text);
    void PickFolder(int button);

    COptionsDlg& logic_;
    bool pickerOpen_ = false;
};
