#pragma once
// The program around the windows, for the tests: the tray's looks, the timers, the modal
// runs and the services are recorded; what a modal run does is up to the test.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "recorder/MainFrame.h"

class FakeTray : public TrayView
{
public:
    int icon = 0;
    std::string tooltip;
    struct Balloon
    {
        std::string text, title;
        tray::BalloonIcon icon;
        int seconds;
    };
    std::vector<Balloon> balloons;
    std::vector<int> icons;
    bool failIcons = false;

    bool SetIcon(int id) override
    {
        icon = id;
        icons.push_back(id);
        return !failIcons;
    }
    void SetTooltip(const std::string& text) override { tooltip = text; }
    void ShowBalloon(const std::string& text, const std::string& title, tray::BalloonIcon kind,
                     int seconds) override
    {
        balloons.push_back({text, title, kind, seconds});
    }
};

class FakeFrameHost : public FrameHost, public DialogTimers
{
public:
    std::map<int, int> timers; // running timers and their periods
    std::vector<std::string> journal;
    std::vector<std::string> errors, warnings, announced;
    int transfers = 0, autoDeletes = 0, saves = 0, blinkStarts = 0, blinkStops = 0;
    bool blinking = false, quit = false, playerStarts = true;
    int countdownAnswer = kIdOk;
    bool trashWorks = true;
    std::vector<std::string> trashed;
    std::function<int(CRecorderDlg&)> recorderRun = [](CRecorderDlg&) { return kIdCancel; };
    std::function<int(CAfterCallDlg&)> afterCallRun = [](CAfterCallDlg&) { return kIdOk; };
    std::function<int(COptionsDlg&)> optionsRun = [](COptionsDlg&) { return kIdCancel; };

    void StartTimer(int id, int periodMs) override { timers[id] = periodMs; }
    void StopTimer(int id) override { timers.erase(id); }
    void StartFrameTimer(int id, int periodMs) override { StartTimer(id, periodMs); }
    void StopFrameTimer(int id) override { StopTimer(id); }
    bool Running(int id) const { return timers.count(id) != 0; }

    bool MoveToTrash(const std::string& path, std::string& error) override
    {
        if (!trashWorks) {
            error = "the trash cannot be reached";
            return false;
        }
        trashed.push_back(path);
        return true;
    }
    void StartTransfer() override { ++transfers; }
    int AskWithCountdown(const std::string& message) override
    {
        journal.push_back("Ask " + message);
        return countdownAnswer;
    }
    void ShowError(const std::string& message) override { errors.push_back(message); }
    void ShowWarning(const std::string& message) override { warnings.push_back(message); }

    int RunRecorderDlg(CRecorderDlg& dlg) override
    {
        journal.push_back("RunRecorderDlg");
        return recorderRun(dlg);
    }
    void RaiseRecorderDlg() override { journal.push_back("RaiseRecorderDlg"); }
    int RunRoomRecorderDlg() override
    {
        journal.push_back("RunRoomRecorderDlg");
        return kIdCancel;
    }
    int RunOptionsDlg(COptionsDlg& dlg) override
    {
        journal.push_back("RunOptionsDlg");
        return optionsRun(dlg);
    }
    int RunAboutDlg(CAboutDlg&) override
    {
        journal.push_back("RunAboutDlg");
        return kIdOk;
    }
    int RunAfterCallDlg(CAfterCallDlg& dlg) override
    {
        journal.push_back("RunAfterCallDlg");
        return afterCallRun(dlg);
    }
    bool LaunchPlayer() override
    {
        journal.push_back("LaunchPlayer");
        return playerStarts;
    }
    void AnnounceToPlayer(const std::string& path) override { announced.push_back(path); }
    void StartAutoDelete() override { ++autoDeletes; }
    bool SaveSettings() override
    {
        ++saves;
        return true;
    }
    void StartBlink(int) override
    {
        ++blinkStarts;
        blinking = true;
    }
    void StopBlink() override
    {
        ++blinkStops;
        blinking = false;
    }
    void Quit() override { quit = true; }
    bool Did(const std::string& entry) const
    {
        for (const std::string& e : journal)
            if (e == entry)
                return true;
        return false;
    }
};
