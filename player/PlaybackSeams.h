#pragma once
// What the Playback page's logic (CPlaybackDlg) needs of the things around it, each as a
// small interface so that the page runs and is tested without a window, a sound card or a
// dialog: the player, the waveform, the page's own controls, and the dialogs it opens.
// Everything here is called on the user-interface thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/ZyRFile.h"

class ProgressView;
class ZyRFilterConfig;

// The player of the page: one recording's samples at 8000 Hz and the sound device.
class PagePlayer
{
public:
    enum State : int { kStopped = 0, kPlaying = 1, kPaused = 2, kWriteError = 3 };
    virtual ~PagePlayer() = default;

    virtual int GetState() const = 0;
    virtual size_t GetSampleCount() const = 0;
    // The sample the oldest block still held by the device begins with.
    virtual size_t GetPosition() const = 0;
    // Where the next block starts: min(position, sample count).
    virtual void SetPosition(size_t position) = 0;
    // Stops, then takes a copy of the samples (empty: no recording).
    virtual void SetSamples(const std::vector<int16_t>& samples) = 0;
    // Starts from stopped or resumes from paused.
    virtual void Play() = 0;
    // Pauses the device; false when the device refused.
    virtual bool Pause() = 0;
    // Closes the device; its close notification then reaches the page.
    virtual void Stop() = 0;
    // The device told the page it closed (or playback ended): state stopped, no device,
    // nothing in flight, next block from the start.
    virtual void OnClosed() = 0;
};

// The waveform control: a copy of the samples and bookmarks, cursor, play marker and the
// user's selection (sample indices).
class PageWaveform
{
public:
    virtual ~PageWaveform() = default;
    // Also clears selection and second range and puts cursor and marker at 0.
    virtual void SetSamples(const std::vector<int16_t>& samples) = 0;
    virtual void SetBookmarks(const std::vector<ZyRFile::Bookmark>& bookmarks) = 0;
    virtual void ClearBookmarks() = 0;
    virtual void SetCursor(int sample) = 0;
    virtual void SetMarker(int sample) = 0;
    // 0 blinking, 1 hidden, 2 steady.
    virtual void SetMarkerMode(int mode) = 0;
    // {start, end}; both -1 when nothing is selected.
    virtual std::pair<int, int> GetSelection() const = 0;
    virtual void Redraw() = 0;
};

// What of the page is no state of its table of controls: the list over the catalogue (too
// large to copy into the table), its focus, the cursor, message boxes and busy runs.
class PageView
{
public:
    enum class Icon { kError, kWarning };
    enum class Buttons { kOk, kRetryCancel, kOkCancel };
    enum class Answer { kOk, kRetry, kCancel };

    virtual ~PageView() = default;
    // The list's rows: count changed (redraw all) or some rows changed.
    virtual void SetItemCount(size_t count) = 0;
    virtual void RedrawRows(int first, int last) = 0;
    // Shows the page's selection: the selected rows and the focused one (-1 none).
    virtual void ShowSelection(const std::vector<int>& rows, int focus, bool scrollToFocus) = 0;
    virtual void FocusList() = 0;
    virtual void SetWaitCursor(bool on) = 0;
    // A message box with a text of the string table (already formatted).
    virtual Answer Message(const std::string& text, Icon icon, Buttons buttons) = 0;
    // Runs work (which touches no control) while the page's pending messages, the catalogue's
    // reports among them, go on running; the user's input waits until it is done.
    virtual void RunBusy(const std::function<void()>& work) = 0;
};

// The dialogs the page opens; each returns true on OK.
class PageDialogs
{
public:
    virtual ~PageDialogs() = default;
    // The query dialog: edits the query; makeHome is the "make home" box; password is its
    // passphrase field (empty when none typed).
    virtual bool Query(ZyRFilterConfig& query, bool& makeHome, std::string& password) = 0;
    // The search dialog: the text and the field (0 user ID, 1 caller ID, 2 comment, 3 all).
    virtual bool Search(std::string& text, int& field) = 0;
    // The annotate dialog with the current comment.
    virtual bool Annotate(std::string& comment) = 0;
    // The passphrase prompt of an encrypted recording.
    virtual bool Passphrase(const std::string& path, std::string& passphrase) = 0;
    // Confirms moving the recordings to the trash.
    virtual bool ConfirmDelete(const std::vector<std::string>& paths) = 0;
};

// The page's progress window (catalogue loading and queries; the page's UpdateProgressWindow
// drives it) and its timers.
class PageProgress
{
public:
    virtual ~PageProgress() = default;
    virtual ProgressView& View() = 0;
    // Hides the progress window and gives its owner back the focus.
    virtual void HideProgress() = 0;
    virtual void StartTimer(int id, int ms) = 0;
    virtual void StopTimer(int id) = 0;
};
