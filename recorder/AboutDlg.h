#pragma once
// The about box: product, version, the interface the recorder uses right now (refreshed
// every 500 ms) and the maker's links.
#include <string>
#include <vector>

#include "recorder/DialogLogic.h"

class RecorderControl;

struct AboutLink
{
    int id;
    std::string text;
    std::string target;
};

class CAboutDlg : public DialogLogic
{
public:
    enum Control { kVersion = 1072, kInterface = 1055, kClose = 1 };
    enum Timer { kRefreshTimer = 1 };

    // version: four dot-separated numbers, or empty when the program has no version record.
    CAboutDlg(RecorderControl& control, std::string version);

    void OnInitDialog();
    void OnTimer(int id);
    void OnClose() { End(kIdOk); }

    static const std::vector<AboutLink>& Links();

private:
    RecorderControl& control_;
    std::string version_;
};

// The first-run question: record every call, or be asked after each call.
class CSettings;

class CChooseDefaultDlg : public DialogLogic
{
public:
    enum Control { kThankYou = 1003, kTellUs = 1004, kChangeLater = 1005, kRecordAll = 1006, kPromptAfter = 1008 };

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
