/*
 * Implements the Playback page's seam interfaces with plain public fields that a test presets to
 * steer answers and reads afterwards to see what the page did. FakePlayer keeps play state the way
 * the page expects: Stop only counts, and the state goes back to stopped only when the test calls
 * OnClosed. FakeView reads enabled, visible and label state through a DialogControls pointer that
 * the test has to set before using those readers. FakeProgress owns a FakeProgressView that
 * records each call as a line of text, and it keeps started timers in a map keyed by id.
 */
#pragma once
// Stand-ins for what the Playback page's logic talks to: a player that keeps its state as
// the playback manager does (without a device), a waveform that keeps what it was given,
// a view that reads the page's table of controls and keeps the list's state, and dialogs
// that answer as told.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/DialogControls.h"
#include "player/PlaybackSeams.h"
#include "player/ProgressUpdate.h"
#include "player/ZyRFilter.h"

namespace pagetest {

class FakePlayer : public PagePlayer
{
public:
    int GetState() const override { return state; }
    size_t GetSampleCount() const override { return samples.size(); }
    size_t GetPosition() const override { return position; }
    // The position is clamped to the sample count, so SetPosition(1000) with 10 samples leaves 10.
    void SetPosition(size_t p) override { position = std::min(p, samples.size()); }
    // New samples always reset to stopped at position 0, whatever the player was doing.
    void SetSamples(const std::vector<int16_t>& s) override
    {
        state = kStopped;
        samples = s;
        position = 0;
    }
    // Every call is counted, but only a stopped or paused player changes to playing; a Play while
    // playing changes nothing.
    void Play() override
    {
        ++plays;
        if (state == kStopped || state == kPaused)
            state = kPlaying;
    }
    // With failPause set, the state is left as it was; otherwise the player becomes paused from
    // any state, stopped included.
    bool Pause() override
    {
        if (failPause)
            return false;
        state = kPaused;
        return true;
    }
    // As the device's close arrives later, the state stays until OnClosed.
    void Stop() override { ++stops; }
    // The position is also reset, so a test that calls this sees the player rewound.
    void OnClosed() override
    {
        state = kStopped;
        position = 0;
    }

    int state = kStopped;
    std::vector<int16_t> samples;
    size_t position = 0;
    int plays = 0, stops = 0;
    bool failPause = false;
};

class FakeWave : public PageWaveform
{
public:
    // Only the sample count is kept; new samples also clear the selection to {-1,-1} and set
    // cursor and marker to 0, while the marker mode stays as it was.
    void SetSamples(const std::vector<int16_t>& s) override
    {
        samples = s.size();
        selection = {-1, -1};
        cursor = marker = 0;
    }
    void SetBookmarks(const std::vector<ZyRFile::Bookmark>& b) override { bookmarks = b; }
    void ClearBookmarks() override { bookmarks.clear(); }
    void SetCursor(int s) override { cursor = s; }
    void SetMarker(int s) override { marker = s; }
    void SetMarkerMode(int m) override { mode = m; }
    // Returns whatever the test stored, which starts as {-1,-1}.
    std::pair<int, int> GetSelection() const override { return selection; }
    void Redraw() override {}

    size_t samples = 0;
    std::vector<ZyRFile::Bookmark> bookmarks;
    int cursor = 0, marker = 0, mode = 1;
    std::pair<int, int> selection{-1, -1};
};

class FakeView : public PageView
{
public:
    void SetItemCount(size_t count) override { itemCount = count; }
    // The row range is ignored; only the number of redraw calls is kept.
    void RedrawRows(int, int) override { ++redraws; }
    // The last flag is ignored; the rows and focus of the last call are kept.
    void ShowSelection(const std::vector<int>& rows, int f, bool) override
    {
        selection = rows;
        focus = f;
    }
    void FocusList() override {}
    // Counts nesting: each "on" adds one and each "off" takes one away, so 0 after an action shows
    // that every wait cursor was restored.
    void SetWaitCursor(bool on) override { waitDepth += on ? 1 : -1; }
    // Records the text and icon and returns the preset answer (kOk unless the test changes it);
    // the buttons are ignored.
    Answer Message(const std::string& text, Icon icon, Buttons) override
    {
        messages.push_back({text, icon});
        return answer;
    }
    // Runs the work at once on the caller's thread, so its effects can be seen as soon as the
    // page's call returns.
    void RunBusy(const std::function<void()>& work) override
    {
        ++busyRuns;
        work();
    }
    // The page's table of controls, read as the Qt page shows it.
    bool On(int id) const { return controls->Enabled(id); }
    bool Shown(int id) const { return controls->Visible(id); }
    const std::string& Label(int id) const { return controls->Text(id); }
    // atoi gives 0 for a label that does not begin with a number.
    int Indicator(int id) const { return std::atoi(controls->Text(id).c_str()); }

    // Has to point at the page's controls before On, Shown, Label or Indicator is called.
    const DialogControls* controls = nullptr;
    size_t itemCount = 0;
    int redraws = 0, waitDepth = 0, focus = -1, busyRuns = 0;
    std::vector<int> selection;
    std::vector<std::pair<std::string, Icon>> messages;
    Answer answer = Answer::kOk;
};

class FakeDialogs : public PageDialogs
{
public:
    // Each call is counted; editQuery, when set, changes the query in place before the preset home
    // flag, password and result are handed back.
    bool Query(ZyRFilterConfig& q, bool& makeHome, std::string& password) override
    {
        ++queries;
        if (editQuery)
            editQuery(q);
        makeHome = tickHome;
        password = queryPassword;
        return queryOk;
    }
    bool Search(std::string& text, int& field) override
    {
        text = searchText;
        field = searchField;
        return true;
    }
    // Keeps the comment the page offered and replaces it with newComment, even when annotateOk is
    // false.
    bool Annotate(std::string& comment) override
    {
        shownComment = comment;
        comment = newComment;
        return annotateOk;
    }
    // Hands out the queued passphrases first to last and returns false once the queue is empty;
    // prompts counts every call, the failed ones included.
    bool Passphrase(const std::string&, std::string& passphrase) override
    {
        ++prompts;
        if (passphrases.empty())
            return false;
        passphrase = passphrases.front();
        passphrases.erase(passphrases.begin());
        return true;
    }
    // The paths are kept whether or not the delete is confirmed.
    bool ConfirmDelete(const std::vector<std::string>& paths) override
    {
        toDelete = paths;
        return deleteOk;
    }

    int queries = 0, prompts = 0;
    std::function<void(ZyRFilterConfig&)> editQuery;
    bool tickHome = false, queryOk = true;
    std::string queryPassword;
    std::string searchText;
    int searchField = 3;
    std::string shownComment, newComment;
    bool annotateOk = true;
    std::vector<std::string> passphrases;
    std::vector<std::string> toDelete;
    bool deleteOk = true;
};

// A progress window that keeps each call as a line ("caption Searching...", "range 0..100").
class FakeProgressView : public ProgressView
{
public:
    void SetCaption(const std::string& t) override { calls.push_back("caption " + t); }
    void SetStatus(const std::string& t) override { calls.push_back("status " + t); }
    // Recorded as, for example, "range 0..100".
    void SetRange(int32_t l, int32_t h) override
    {
        calls.push_back("range " + std::to_string(l) + ".." + std::to_string(h));
    }
    void SetPosition(int32_t p) override { calls.push_back("pos " + std::to_string(p)); }
    void SetMarquee(bool on) override { calls.push_back(on ? "marquee on" : "marquee off"); }
    bool IsShown() const override { return shown; }
    // Both show calls set shown, but they record different lines so a test can tell which one the
    // page used.
    void ShowWithoutActivating() override
    {
        shown = true;
        calls.push_back("show quietly");
    }
    void Show() override
    {
        shown = true;
        calls.push_back("show");
    }
    void PumpMessages() override { calls.push_back("pump"); }

    std::vector<std::string> calls;
    bool shown = false;
};

class FakeProgress : public PageProgress
{
public:
    ProgressView& View() override { return window; }
    // "hide" is recorded only when the window was shown, so hiding twice in a row adds only one
    // line.
    void HideProgress() override
    {
        if (window.shown)
            window.calls.push_back("hide");
        window.shown = false;
    }
    // Starting a timer again under the same id replaces its interval, and stopping removes it, so
    // the map holds only the running timers.
    void StartTimer(int id, int ms) override { timers[id] = ms; }
    void StopTimer(int id) override { timers.erase(id); }

    FakeProgressView window;
    std::map<int, int> timers;
};

} // namespace pagetest
