#pragma once
// The about box: product, version, the interface the recorder uses right now (refreshed
// every 500 ms) and the maker's links.
#include <string>
#include <vector>

#include "common/DialogLogic.h"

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
