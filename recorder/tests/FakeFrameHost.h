/*
 * Stands in for the program around the recorder's windows and records what they ask of it.
 * FakeTray keeps the latest icon, every icon set and each balloon. FakeFrameHost serves both the
 * frame and the dialogs' timers from one map of ids to periods, and never fires a timer. Opening a
 * window adds its name to journal and then either passes the result of the test's run function to
 * done at once or, with deferDialogs, queues done for CloseOldest. Countdown questions and boxes
 * follow the same choice through their own queues, and the other services only count calls or set
 * flags.
 */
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
    // icon holds the latest id; icons keeps every id in the order set.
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
    // With failIcons set, SetIcon still records the id but reports failure.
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
    // Frame and dialog timers share this map, so the same id from either side names one timer, and
    // starting it again replaces its period.
    std::map<int, int> timers; // running timers and their periods
    std::vector<std::string> journal;
    std::vector<std::string> errors, warnings, announced;
    int transfers = 0, autoDeletes = 0, saves = 0, blinkStarts = 0, blinkStops = 0;
    bool blinking = false, quit = false, playerStarts = true;
    // The answer given at once when deferDialogs is off.
    int countdownAnswer = kIdOk;
    bool trashWorks = true;
    std::vector<std::string> trashed;
    // By default the recorder and options windows end with kIdCancel and the after-call window
    // with kIdOk.
    std::function<int(CRecorderDlg&)> recorderRun = [](CRecorderDlg&) { return kIdCancel; };
    std::function<int(CAfterCallDlg&)> afterCallRun = [](CAfterCallDlg&) { return kIdOk; };
    std::function<int(COptionsDlg&)> optionsRun = [](COptionsDlg&) { return kIdCancel; };
    bool deferDialogs = false;
    std::vector<std::pair<std::string, DialogDone>> pendingDialogs;
    // Queued answers and boxes are not touched by CloseOldest; the test calls them itself.
    std::vector<std::function<void(int)>> pendingAnswers;
    std::vector<std::function<void()>> pendingBoxes;

    void StartTimer(int id, int periodMs) override { timers[id] = periodMs; }
    void StopTimer(int id) override { timers.erase(id); }
    void StartFrameTimer(int id, int periodMs) override { StartTimer(id, periodMs); }
    void StopFrameTimer(int id) override { StopTimer(id); }
    bool Running(int id) const { return timers.count(id) != 0; }

    bool MoveToTrash(const std::string& path, std::string& error) override
    {
        if (!trashWorks) {
            // The error text is set only on failure; on success the path is recorded.
            error = "the trash cannot be reached";
            return false;
        }
        trashed.push_back(path);
        return true;
    }
    void StartTransfer() override { ++transfers; }
    void AskWithCountdown(const std::string& message, std::function<void(int)> answer) override
    {
        journal.push_back("Ask " + message);
        if (deferDialogs)
            pendingAnswers.push_back(std::move(answer));
        else
            answer(countdownAnswer);
    }
    void ShowError(const std::string& message) override { errors.push_back(message); }
    void ShowWarning(const std::string& message) override { warnings.push_back(message); }
    void ShowBox(const std::string& message, std::function<void()> closed) override
    {
        // Boxes are recorded in errors, the same list ShowError uses.
        errors.push_back(message);
        if (deferDialogs)
            pendingBoxes.push_back(std::move(closed));
        else
            closed();
    }

    void OpenRecorderDlg(CRecorderDlg& dlg, DialogDone done) override
    {
        // dlg is captured by reference; a deferred window never calls recorderRun, so no run
        // function is called on it.
        Opened(
            "RunRecorderDlg", [this, &dlg] { return recorderRun(dlg); }, std::move(done));
    }
    void RaiseRecorderDlg() override { journal.push_back("RaiseRecorderDlg"); }
    void OpenRoomRecorderDlg(DialogDone done) override
    {
        // The room recorder window always ends with kIdCancel and the about window with kIdOk.
        Opened(
            "RunRoomRecorderDlg", [] { return kIdCancel; }, std::move(done));
    }
    void OpenOptionsDlg(COptionsDlg& dlg, DialogDone done) override
    {
        Opened(
            "RunOptionsDlg", [this, &dlg] { return optionsRun(dlg); }, std::move(done));
    }
    void OpenAboutDlg(CAboutDlg&, DialogDone done) override
    {
        Opened(
            "RunAboutDlg", [] { return kIdOk; }, std::move(done));
    }
    void OpenAfterCallDlg(CAfterCallDlg& dlg, DialogDone done) override
    {
        Opened(
            "RunAfterCallDlg", [this, &dlg] { return afterCallRun(dlg); }, std::move(done));
    }
    void RaiseOpenDialog() override { journal.push_back("RaiseOpenDialog"); }
    // With deferDialogs set, windows stay open until the test closes them: the oldest first.
    void CloseOldest(int result)
    {
        // The entry is moved out and erased before done runs, so done can open another window
        // without touching the element being used. At least one window must be pending.
        auto pending = std::move(pendingDialogs.front());
        pendingDialogs.erase(pendingDialogs.begin());
        pending.second(result);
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
        // Always reports success.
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
    template <class Run> void Opened(const std::string& name, Run run, DialogDone done)
    {
        // The name goes into journal before run, so a window opened from inside run is listed
        // after it.
        journal.push_back(name);
        if (deferDialogs)
            pendingDialogs.emplace_back(name, std::move(done));
        else
            done(run());
    }
    bool Did(const std::string& entry) const
    {
        // True if any entry matches exactly; the order of entries is not checked.
        for (const std::string& e : journal)
            if (e == entry)
                return true;
        return false;
    }
};
