#pragma once
// What each control of a window shows: visible, enabled, checked, its text and, for a list
// of rows, its rows and the rows selected, by the control id of the design. The window's logic class writes
// this table; the Qt window copies it onto its widgets, and the tests read it.
#include <map>
#include <set>
#include <string>
#include <vector>

struct ControlState
{
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool indeterminate = false; // a three-state check box neither checked nor clear
    std::string text;
    std::vector<std::vector<std::string>> rows; // a list's rows, each its column texts
    std::set<int> selected;                     // the rows of the list selected
};

class DialogControls
{
public:
    ControlState& operator[](int id) { return controls_[id]; }
    const ControlState& Get(int id) const;

    void Show(int id, bool on) { controls_[id].visible = on; }
    void Enable(int id, bool on) { controls_[id].enabled = on; }
    void Check(int id, bool on) { controls_[id].checked = on; }
    // A three-state check box: -1 neither, 0 clear, 1 checked.
    void SetTriState(int id, int state)
    {
        controls_[id].indeterminate = state == -1;
        controls_[id].checked = state == 1;
    }
    void SetText(int id, const std::string& text) { controls_[id].text = text; }
    void SetRows(int id, std::vector<std::vector<std::string>> rows) { controls_[id].rows = std::move(rows); }
    void SetSelected(int id, std::set<int> rows) { controls_[id].selected = std::move(rows); }
    // Shows and enables, as the window code does for the one button of a pair in use.
    void ShowEnabled(int id)
    {
        Show(id, true);
        Enable(id, true);
    }

    bool Visible(int id) const { return Get(id).visible; }
    bool Enabled(int id) const { return Get(id).enabled; }
    bool Checked(int id) const { return Get(id).checked; }
    int TriState(int id) const { return Get(id).indeterminate ? -1 : (Get(id).checked ? 1 : 0); }
    const std::string& Text(int id) const { return Get(id).text; }
    const std::vector<std::vector<std::string>>& Rows(int id) const { return Get(id).rows; }
    const std::set<int>& Selected(int id) const { return Get(id).selected; }

    const std::map<int, ControlState>& All() const { return controls_; }

private:
    std::map<int, ControlState> controls_;
};

// Timers of a window, by the design's timer ids; the Qt window runs them, tests fire them.
class DialogTimers
{
public:
    virtual ~DialogTimers() = default;
    // Starts the timer, or restarts it with the new period when it runs.
    virtual void StartTimer(int id, int periodMs) = 0;
    virtual void StopTimer(int id) = 0;
};

// The results of a modal run.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
