#pragma once
// The first-run question: record every call, or be asked after each call.
#include <string>

#include "common/DialogLogic.h"

class CSettings;

class CChooseDefaultDlg : public DialogLogic
{
public:
    enum Control {
        kThankYou = 1003,
        kTellUs = 1004,
        kChangeLater = 1005,
        kRecordAll = 1006,
        kPromptAfter = 1008
    };

    explicit CChooseDefaultDlg(CSettings& settings) : settings_(settings) {}

    void OnInitDialog();
    std::string Caption() const;
    void OnRecordAll();
    void OnPromptAfterCall();
    // Saves the settings and ends with OK.
    void OnOK();
    // Escape or the close box: nothing is saved.
    void OnCancel() { End(kIdCancel); }

private:
    CSettings& settings_;
};
