#pragma once
// The Playback page without its window: the list of the recordings a query or a text search
// selected, the recording whose row has the focus, its details, waveform and indicators, the
// transport, bookmarks, importance, edits of caller ID and comment, deletion to the trash,
// sorting and dropped files. The Qt page shows it and forwards the user's actions; tests
// drive it through the seams of PlaybackSeams.h.
//
// Every change to a recording goes through its file: open, change, log the action into the
// recording's own activity log, save, close; the catalogue then reads the entry again.
// User interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/DialogLogic.h"
#include "player/PlaybackSeams.h"
#include "player/ProgressUpdate.h"
#include "player/RecordingSort.h"
#include "player/Settings.h"
#include "player/ZyRCache.h"
#include "player/ZyRFilter.h"

// The labels, the indicators (their text is the icon id) and the buttons' shown and enabled
// states live in the table of controls; the list, the cursor, messages and busy runs go through
// the view. Each change to the table is announced (ControlsChanged): the page's changes come
// from its buttons, the list, the waveform, timers, hotkeys and the device's and catalogue's
// notices alike.
class CPlaybackDlg : public DialogLogic
{
public:
    using EntryPtr = std::shared_ptr<ZyRCacheEntry>;

    // Control ids of the page.
    enum Control : int {
        kHome = 1013,
        kBrowse = 1014,
        kRefresh = 1073,
        kSearch = 1015,
        kMailWav = 1017,
        kMailZyr = 1016,
        kExportWav = 1018,
        kExportZyr = 1021,
        kDelete = 1020,
        kAnnotate = 1022,
        kImportant = 1019,
        kBack30 = 1003,
        kBack10 = 1004,
        kPlay = 1005,
        kPause = 1051,
        kStop = 1006,
        kForward10 = 1007,
        kForward30 = 1008,
        kBookmark = 1023,
        kBookmarkSpare = 1024,
        kDeleteBookmark = 1025,
        kList = 1011,
        kWave = 1050,
        kFolderLabel = 1037,
        kDateLabel = 1046,
        kDurationLabel = 1044,
        kPositionLabel = 1045,
        kDiskLabel = 1057,
        kImportantIndicator = 1061,
        kBookmarkIndicator = 1063,
        kCommentIndicator = 1064,
        kEncryptedIndicator = 1065,
    };
    // Icons of the indicators.
    enum IconId : int {
        kIconBlank = 162,
        kIconImportant = 163,
        kIconBookmark = 164,
        kIconComment = 141,
        kIconEncrypted = 187
    };
    // Images of the list's cells.
    enum Image : int { kImageBlank = 0, kImageImportant = 1, kImageBookmark = 2, kImageEncrypted = 3 };
    enum Timer : int { kProgressTimer = 1, kDiskTimer = 3 };
    static constexpr int kSamplesPerSecond = 8000;
    static constexpr const char* kOpenForWriteError =
        "There was an error while opening the file for write. \nThe call file was not modified.";
    static constexpr const char* kReadOnlyError =
        "The call file is read-only.\nThe call file was not modified.";
    static constexpr const char* kReadOnlyFolderError =
        "The call file cannot be changed: its folder is read-only.\nThe call file was not modified.";
    static constexpr const char* kOwnerOnlyFolderError =
        "The call file cannot be changed: it belongs to another user, and its folder lets only a file's "
        "owner replace it.\nThe call file was not modified.";
    static constexpr const char* kInUseError = "The call file cannot be changed now: another program holds "
                                               "it open.\nThe call file was not modified.";
    static constexpr const char* kSaveError = "Error while saving call file.  File status is unknown.\nTry "
                                              "reloading the file to check if changes were saved.";

    struct Cell
    {
        std::string text;
        int image = -1; // an Image, or -1 for none
        std::string tooltip;
        bool editable = false;
    };

    CPlaybackDlg(ZyRCache& cache, player::CSettings& settings, PagePlayer& player, PageWaveform& wave,
                 PageView& view, PageDialogs& dialogs, PageProgress& progress);

    // Page start: buttons, query of the last 30 days of the first folder (not run yet).
    void OnInitDialog(int64_t now);
    // Page end: stores the column widths and the include-subfolders flag.
    void OnDestroy(const std::vector<int>& columnWidths);

    // The list.
    size_t RowCount() const { return entries_.size(); }
    const recsort::EntryList& Entries() const { return entries_; }
    Cell GetCell(int row, int column);
    EntryPtr Current() const { return current_; }
    const std::vector<int>& SelectedRows() const { return selected_; }
    int FocusRow() const { return focus_; }
    // The user changed the list's selection (rows) and focus (-1 none).
    void OnSelectionChanged(const std::vector<int>& rows, int focus);
    void OnListDoubleClick(int row);
    void SelectAll();

    // Query and search.
    ZyRFilterConfig& Query() { return query_; }
    void RunQuery(const ZyRFilterConfig& query);
    void OnHome();
    void OnBrowse();
    void OnRefresh();
    void OnSearch();
    // The search of the list by a text: entries whose field matches "*text*" (see .cpp).
    static bool SearchList(const recsort::EntryList& in, const std::string& text, int field,
                           recsort::EntryList& out);

    // Opening.
    void LoadSelectedRecording(int row);
    void SelectRecording(const std::string& path);
    void OpenCommandLineFile(std::string path);
    bool PromptPassphraseAndOpen(const EntryPtr& entry);

    // Catalogue status and timers.
    void OnCacheStatus(int code, const ZyRCache::StatusBlock* block);
    void OnTimer(int id);
    void SetPendingFileSource(std::function<std::string()> take) { takePendingFile_ = std::move(take); }
    void SetStartQuery(bool on) { startQuery_ = on; }
    // The clock (milliseconds) that spaces the progress window's updates; tests give their own.
    void SetProgressClock(std::function<int64_t()> clockMs) { progressClock_ = std::move(clockMs); }
    void UpdateDiskSpace();
    static std::string DiskSpaceText(uint64_t freeBytes);

    // Transport.
    void OnClickedPlay();
    void OnPause();
    void OnStop();
    void OnBack30();
    void OnBack10();
    void OnForward10();
    void OnForward30();
    void OnDeviceOpen();
    void OnDeviceBlockDone();
    void OnDeviceClose();
    void OnWaveClick(int sample);
    void OnWaveCursor(int sample);
    void OnWaveSelection(bool set);
    void OnWaveDoubleClick() { OnClickedPlay(); }
    // A global hotkey (a key code of the settings); true when it was one of the four.
    bool OnHotkey(int keyCode);

    // Bookmarks, edits and file operations.
    void OnBookmark();
    void OnDeleteBookmark();
    void OnImportant();
    void OnAnnotate();
    // Whether the in-place editor may open on a cell: a recording that cannot be changed
    // says so at once, before anything is typed that could not be kept.
    bool OnBeginEdit(int row, int column);
    // In-place edit of a cell; 1 when the change was stored.
    int OnValidate(int row, int column, const std::string& text);
    void OnDelete();
    void OnSort(int column, bool ascending);
    void OnDropFile(const std::string& path);
    void OnDropDone();
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return sortAscending_; }

    void UpdateTransportButtons();
    void UpdateFileIndicators();

private:
    void SetLabel(int id, const std::string& text);
    void SetIndicator(int id, int icon);
    void ShowControl(int id, bool show);
    void EnableControl(int id, bool enable);
    bool OneRowSelected() const { return selected_.size() == 1; }
    bool HasBookmark(const EntryPtr& entry) const;
    void ClearDetails();
    void ShowAudio(ZyRFile& file);
    void ReportSaveError(const std::string& operation, const std::string& path);
    // Says so when the file was opened for reading only; true then.
    bool RefuseReadOnly(const ZyRFile& file, const std::string& operation, const std::string& path);
    // Says so when the user may not change the file or its folder (every change may rewrite
    // the file through a new one beside it); true then.
    bool RefuseUnchangeable(const std::string& operation, const std::string& path);
    void ChangeBookmarks(const std::vector<ZyRFile::Bookmark>& marks, const char* action,
                         const char* operation);
    void AfterChange(const EntryPtr& entry);
    int RowOf(const EntryPtr& entry) const;
    // Puts the entry into the list at its sorted place when it is not shown yet, and selects it.
    void ShowAndSelect(const EntryPtr& entry);
    void SetSelection(std::vector<int> rows, int focus, bool scroll);
    void ShowPosition(size_t position);
    void SetEntries(recsort::EntryList entries);
    void StartupQuery(bool asHome);
    void UpdateProgressWindow(const ZyRCache::StatusBlock* block, const std::string& caption);
    void RunQueryDialog(bool makeHome);

    ZyRCache& cache_;
    player::CSettings& settings_;
    PagePlayer& player_;
    PageWaveform& wave_;
    PageView& view_;
    PageDialogs& dialogs_;
    PageProgress& progress_;

    recsort::EntryList entries_;
    std::vector<int> selected_;
    int focus_ = -1;
    EntryPtr current_;
    bool playedOnce_ = false;
    ZyRFilterConfig query_;
    int sortColumn_ = recsort::kDateTime;
    bool sortAscending_ = false;
    std::vector<size_t> passphraseKeys_;
    bool scanDone_ = false;
    bool startQuery_ = true;
    bool busy_ = false;
    std::function<std::string()> takePendingFile_;
    std::function<int64_t()> progressClock_;
    // Made on first use: the window is the page's, and its indeterminate mode lasts between calls.
    std::unique_ptr<ProgressWindowUpdate> progressUpdate_;
};
