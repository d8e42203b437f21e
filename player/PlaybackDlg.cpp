/*
 * Runs the Playback page's list, loading and status logic against the catalogue, settings and the
 * page seams it is handed, keeping the shown entries, the sorted selected rows, the focus row and
 * the current entry. A query or text search fills the list through SetEntries, and SetSelection
 * moves the view and then OnSelectionChanged, which opens the focused recording through
 * LoadSelectedRecording. Opening may prompt for a passphrase, fills the detail labels and passes
 * decoded audio to the waveform and player in ShowAudio. Catalogue notices and the two timers
 * drive the one-time startup query and the disk-space label. busy_ keeps a second query or search
 * from starting while one runs.
 */
#include "player/PlaybackDlg.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"

namespace {

// Texts shown instead of a recording's fields while its entry is not loaded, chosen in GetCell;
// the next two are captions for the progress window.
constexpr const char* kEncryptedText = "* Encrypted *";
constexpr const char* kFileErrorText = "* File Error *";
constexpr const char* kSearching = "Searching...";
constexpr const char* kLoadingCache = "Loading cache";
constexpr const char* kDecryptionError =
    "Decryption error! Unable to decrypt the file using the passphrase specified!";
// Thirty days counted in seconds (30 × 86400), taken off the time given to OnInitDialog to set
// where the first query's window starts.
constexpr int64_t kThirtyDays = 2592000;

// Formats a sample count for the detail labels; the list's duration column calls the same
// formatter with its flag set to false instead.
std::string Tenths(int64_t samples)
{
    return QVSysUtils::FormatDuration(samples, true);
}
std::string ShownTime(int64_t time)
{
    // The format string follows strftime conventions: the locale's date, then its time.
    return QVSysUtils::FormatTimeW(static_cast<std::time_t>(time), "%x %X");
}

} // namespace

// Only references are stored, so every seam passed here must outlive the page.
CPlaybackDlg::CPlaybackDlg(ZyRCache& cache, player::CSettings& settings, PagePlayer& player,
                           PageWaveform& wave, PageView& view, PageDialogs& dialogs, PageProgress& progress)
    : cache_(cache), settings_(settings), player_(player), wave_(wave), view_(view), dialogs_(dialogs),
      progress_(progress)
{
}

void CPlaybackDlg::SetLabel(int id, const std::string& text)
{
    // Each of these four helpers changes one control in the table and announces it at once, so a
    // loop over several ids sends one announcement per control.
    controls_.SetText(id, text);
    ControlsChanged();
}

void CPlaybackDlg::SetIndicator(int id, int icon)
{
    // The indicator's text is the icon id written as a decimal number, for example kIconBlank
    // becomes "162".
    controls_.SetText(id, std::to_string(icon));
    ControlsChanged();
}

void CPlaybackDlg::ShowControl(int id, bool show)
{
    controls_.Show(id, show);
    ControlsChanged();
}

void CPlaybackDlg::EnableControl(int id, bool enable)
{
    controls_.Enable(id, enable);
    ControlsChanged();
}

void CPlaybackDlg::OnInitDialog(int64_t now)
{
    // Mail and export are hidden when blockExport is set and Delete when disableDelete is set;
    // pause, the spare bookmark button and delete-bookmark always start hidden.
    if (settings_.blockExport)
        for (int id : {kMailWav, kMailZyr, kExportWav, kExportZyr})
            ShowControl(id, false);
    if (settings_.disableDelete)
        ShowControl(kDelete, false);
    for (int id : {kPause, kBookmarkSpare, kDeleteBookmark})
        ShowControl(id, false);
    for (int id : {kImportantIndicator, kBookmarkIndicator, kCommentIndicator, kEncryptedIndicator})
        SetIndicator(id, kIconBlank);
    // The disk label is filled once here and again whenever OnTimer receives kDiskTimer.
    progress_.StartTimer(kDiskTimer, 30000);
    UpdateDiskSpace();
    // The query starts from defaults, then takes only the first configured folder, or the default
    // calls folder when none is configured. It is built here but not run.
    query_ = ZyRFilterConfig();
    query_.folders = {settings_.folders.empty() ? QVSysUtils::GetDefaultCallsFolder()
                                                : settings_.folders.front()};
    query_.includeSubfolders = settings_.includeSubDirs != 0;
    // For example, now = 1,000,000,000 gives a start time of 997,408,000.
    query_.startTime = now - kThirtyDays;
    query_.timeCode = 11;
    query_.endTime = -1;
    SetLabel(kFolderLabel, "");
    UpdateTransportButtons();
    UpdateFileIndicators();
}

void CPlaybackDlg::OnDestroy(const std::vector<int>& columnWidths)
{
    // Only as many widths as both sides hold are copied: with 5 given and 4 stored, the first 4
    // are kept.
    for (size_t i = 0; i < columnWidths.size() && i < settings_.columnWidths.size(); ++i)
        settings_.columnWidths[i] = columnWidths[i];
    settings_.includeSubDirs = query_.includeSubfolders ? 1 : 0;
    // Dropping the list, the selection and the current entry releases the page's shared hold on
    // the entries.
    entries_.clear();
    selected_.clear();
    current_.reset();
}

// ---- the list ----

CPlaybackDlg::Cell CPlaybackDlg::GetCell(int row, int column)
{
    Cell cell;
    // A row outside the list gets an empty cell with no image (-1), no text and no editing.
    if (row < 0 || size_t(row) >= entries_.size())
        return cell;
    const EntryPtr& e = entries_[row];
    // Only caller ID and comment are editable, the same two columns OnBeginEdit accepts.
    cell.editable = column == recsort::kCallerId || column == recsort::kComment;
    // An entry that failed to decrypt is reloaded as soon as the known passphrase keys can open
    // it, so a passphrase added later shows up when the row is next drawn.
    if (e->GetState() == ZyRCacheEntry::kDecryptionError && e->CanDecrypt(passphraseKeys_))
        cache_.ReloadEntry(e);
    const bool loaded = e->GetState() == ZyRCacheEntry::kLoaded;
    // A recording that could not be read is a file error even though it cannot be decrypted
    // either; only a readable encrypted one waits for its passphrase.
    const bool fileError = e->GetState() == ZyRCacheEntry::kLoadError && !e->IsEncrypted();
    const bool locked = !fileError && !e->CanDecrypt(passphraseKeys_);
    // Worked cases: a loaded entry shows its own value; an unloaded one the keys cannot open shows
    // "* Encrypted *"; an unreadable unencrypted one shows "* File Error *"; any other unloaded
    // entry shows its own value.
    const char* fallback =
        loaded ? nullptr : (locked ? kEncryptedText : (fileError ? kFileErrorText : nullptr));
    auto text = [&](std::string value) { cell.text = fallback ? fallback : value; };
    switch (column) {
    // Image columns return early so the closing step cannot replace their tooltip with the empty
    // cell text.
    case recsort::kEncrypted:
        cell.image = (e->IsEncrypted() || locked) ? kImageEncrypted : kImageBlank;
        if (cell.image == kImageEncrypted)
            cell.tooltip = "Call Encrypted";
        return cell;
    case recsort::kImportant:
        cell.image = e->GetImportant() ? kImageImportant : kImageBlank;
        if (cell.image == kImageImportant)
            cell.tooltip = "Important";
        return cell;
    case recsort::kUserId:
        text(e->GetTerminalId());
        break;
    case recsort::kCallerId:
        text(e->GetCallerId());
        break;
    case recsort::kDateTime:
        // Date and file name bypass the fallback and are always shown, because they come from the
        // entry's time and path rather than the recording's contents.
        cell.text = ShownTime(e->GetTime());
        break;
    case recsort::kDuration:
        // The duration is scaled by kSamplesPerSecond into a sample count, so 12 becomes 96,000
        // samples before formatting.
        text(QVSysUtils::FormatDuration(int64_t(e->GetDuration()) * kSamplesPerSecond, false));
        break;
    case recsort::kFileName:
        cell.text = recsort::FileNameOf(e->GetPath());
        break;
    case recsort::kBookmark:
        if (HasBookmark(e))
            cell.image = kImageBookmark, cell.tooltip = "Bookmark the call";
        return cell;
    case recsort::kComment:
        text(e->GetComment());
        break;
    default:
        return cell;
    }
    // Each text column's tooltip repeats its text, so values too wide for the column can still be
    // read in full.
    cell.tooltip = cell.text;
    return cell;
}

bool CPlaybackDlg::HasBookmark(const EntryPtr& entry) const
{
    return entry->HasBookmarks();
}

int CPlaybackDlg::RowOf(const EntryPtr& entry) const
{
    // Rows are matched by shared-pointer identity, not by path; an entry that is not shown gives
    // -1.
    const auto at = std::find(entries_.begin(), entries_.end(), entry);
    return at == entries_.end() ? -1 : int(at - entries_.begin());
}

void CPlaybackDlg::OnSelectionChanged(const std::vector<int>& rows, int focus)
{
    selected_ = rows;
    // Keeping selected_ sorted makes its front and back the lowest and highest rows, which
    // OnImportant relies on for its redraw range.
    std::sort(selected_.begin(), selected_.end());
    focus_ = focus;
    LoadSelectedRecording(focus);
}

void CPlaybackDlg::SetSelection(std::vector<int> rows, int focus, bool scroll)
{
    // The rows are taken by value, so sorting them leaves the caller's vector untouched; the view
    // is updated before the model.
    std::sort(rows.begin(), rows.end());
    view_.ShowSelection(rows, focus, scroll);
    OnSelectionChanged(rows, focus);
}

void CPlaybackDlg::SelectAll()
{
    std::vector<int> rows(entries_.size());
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = int(i);
    // Selecting every row keeps the current focus row.
    SetSelection(rows, focus_, false);
}

void CPlaybackDlg::OnListDoubleClick(int row)
{
    // A double click loads the row only when nothing is current, and plays only a fully loaded
    // recording.
    if (!current_)
        LoadSelectedRecording(row);
    if (current_ && current_->GetState() == ZyRCacheEntry::kLoaded)
        OnClickedPlay();
}

void CPlaybackDlg::SetEntries(recsort::EntryList entries)
{
    entries_ = std::move(entries);
    // Row numbers no longer point at the same entries, so the selection and focus are reset;
    // current_ is kept.
    selected_.clear();
    focus_ = -1;
    view_.SetItemCount(entries_.size());
}

// ---- query and search ----

void CPlaybackDlg::RunQuery(const ZyRFilterConfig& query)
{
    // A query that is already running makes this call return without doing anything.
    if (busy_)
        return;
    view_.SetWaitCursor(true);
    query_ = query;
    std::string folders;
    for (const auto& f : query_.folders)
        folders += (folders.empty() ? "" : ";") + QVSysUtils::StripLongPathPrefix(f);
    SetLabel(kFolderLabel, folders);
    ZyRFilter filter;
    recsort::EntryList found;
    // busy_ is set before the try block and cleared after it, so an error in the configuration,
    // scan or sort is only logged and whatever found holds at that point is shown.
    busy_ = true;
    try {
        filter.SetConfig(query_);
        UpdateProgressWindow(nullptr, kSearching);
        view_.RunBusy([&] {
            cache_.ScanFolder(filter, found);
            sortRecordings(sortColumn_, found, sortAscending_);
        });
    } catch (const std::exception& e) {
        AppLog().Printf("Playback - *** ERROR *** The query cannot be run: %s\n", e.what());
    }
    busy_ = false;
    SetEntries(std::move(found));
    progress_.HideProgress();
    view_.SetWaitCursor(false);
    // An empty result clears the details through row -1; otherwise the first row is selected and
    // scrolled into view, which loads it.
    if (entries_.empty())
        LoadSelectedRecording(-1);
    else
        SetSelection({0}, 0, true);
}

void CPlaybackDlg::RunQueryDialog(bool makeHome)
{
    // Playback stops first. The dialog edits a copy, so cancelling leaves query_ as it was.
    OnStop();
    ZyRFilterConfig edited = query_;
    std::string password;
    if (!dialogs_.Query(edited, makeHome, password))
        return;
    query_ = edited;
    // A non-empty password from the dialog is added to the known passphrases before the query
    // runs, so encrypted results can open.
    if (!password.empty())
        ZyRFile::AddPassphrase(password);
    if (makeHome && !query_.folders.empty())
        settings_.SetHome(query_.folders.front(), cache_);
    RunQuery(query_);
}

void CPlaybackDlg::OnHome()
{
    // The home folder and subfolders are set before the dialog opens; they stay in query_ even if
    // the dialog is cancelled.
    query_.folders = {settings_.path};
    query_.includeSubfolders = true;
    RunQueryDialog(true);
}

void CPlaybackDlg::OnBrowse()
{
    RunQueryDialog(false);
}

void CPlaybackDlg::OnRefresh()
{
    OnStop();
    RunQuery(query_);
}

void CPlaybackDlg::OnSearch()
{
    // A search works on the current list only, and its result replaces that list.
    if (busy_ || entries_.empty())
        return;
    std::string text;
    int field = 3;
    if (!dialogs_.Search(text, field))
        return;
    // Surrounding whitespace is trimmed, so "  abc \n" becomes "abc"; text that is all whitespace
    // ends the search.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return;
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    view_.SetWaitCursor(true);
    recsort::EntryList found;
    busy_ = true;
    view_.RunBusy([&] { SearchList(entries_, text, field, found); });
    busy_ = false;
    // Unlike RunQuery, no row is selected after a search.
    SetEntries(std::move(found));
    view_.FocusList();
    view_.SetWaitCursor(false);
}

// ---- opening ----

void CPlaybackDlg::ClearDetails()
{
    for (int id : {kDateLabel, kDurationLabel, kPositionLabel})
        SetLabel(id, "");
    for (int id : {kImportantIndicator, kCommentIndicator, kEncryptedIndicator})
        SetIndicator(id, kIconBlank);
    wave_.SetSamples({});
    wave_.ClearBookmarks();
}

void CPlaybackDlg::LoadSelectedRecording(int row)
{
    const bool isRow = row >= 0 && size_t(row) < entries_.size();
    // Choosing the entry that is already current does nothing, so playback and the shown details
    // are left alone.
    if (isRow && entries_[row] == current_)
        return;
    playedOnce_ = false;
    current_ = isRow ? entries_[row] : nullptr;
    // With more than one row selected nothing is current, so the details stay empty.
    if (selected_.size() > 1)
        current_.reset();
    // The player and details are cleared before anything is opened, so every early return below
    // leaves them empty.
    player_.SetSamples({});
    ClearDetails();
    UpdateTransportButtons();
    UpdateFileIndicators();
    if (!current_)
        return;
    // The local copy keeps the entry alive and unchanged for the rest of the method, including
    // across the passphrase prompt.
    const EntryPtr entry = current_;
    if (!entry->CanDecrypt(passphraseKeys_) && !PromptPassphraseAndOpen(entry))
        return;
    // An entry that could not be read stops here with only the cleared details shown.
    if (entry->GetState() == ZyRCacheEntry::kLoadError)
        return;
    SetLabel(kDateLabel, ShownTime(entry->GetTime()));
    SetLabel(kDurationLabel, Tenths(int64_t(entry->GetDuration()) * kSamplesPerSecond));
    SetLabel(kPositionLabel, Tenths(0));
    ZyRFile file;
    // If opening fails and the file reports itself encrypted, the user is prompted and the open is
    // tried once more; any other failure leaves the page without audio.
    if (!file.Open(entry->GetPath())) {
        const bool encrypted = file.IsEncrypted();
        file.Close(false);
        if (!encrypted || !PromptPassphraseAndOpen(entry) || !file.Open(entry->GetPath())) {
            UpdateTransportButtons();
            UpdateFileIndicators();
            return;
        }
    }
    ShowAudio(file);
    UpdateTransportButtons();
    UpdateFileIndicators();
}

// Decodes the open file's audio, closes it, and hands samples and bookmarks on.
void CPlaybackDlg::ShowAudio(ZyRFile& file)
{
    std::vector<int16_t> samples;
    file.GetAudio(samples);
    // Bookmarks are read before the file is closed. With no samples, the waveform and player stay
    // as the caller cleared them.
    const auto bookmarks = file.GetBookmarks();
    file.Close(true);
    if (samples.empty())
        return;
    wave_.SetSamples(samples);
    wave_.SetBookmarks(bookmarks);
    wave_.SetMarker(0);
    player_.SetSamples(samples);
}

bool CPlaybackDlg::PromptPassphraseAndOpen(const EntryPtr& entry)
{
    if (entry->GetState() == ZyRCacheEntry::kLoadError)
        return false;
    // The loop ends only when a passphrase opens the file, the dialog is cancelled, or the user
    // declines to retry after the error box.
    for (;;) {
        std::string passphrase;
        if (!dialogs_.Passphrase(entry->GetPath(), passphrase))
            return false;
        ZyRFile file;
        file.SetPassphrase(passphrase);
        if (file.Open(entry->GetPath())) {
            file.Close(false);
            // A passphrase that opens the file while empty is not stored; a non-empty one is
            // added, the key list is rebuilt and the catalogue is signalled.
            if (!passphrase.empty()) {
                ZyRFile::AddPassphrase(passphrase);
                passphraseKeys_ = MakePassphraseKeyList();
                cache_.SignalPassphrases();
            }
            view_.SetWaitCursor(true);
            cache_.ReloadEntry(entry);
            // Every row is redrawn because the new passphrase may unlock other rows too, and
            // GetCell reloads them as they are drawn.
            view_.RedrawRows(0, int(entries_.size()) - 1);
            view_.SetWaitCursor(false);
            return true;
        }
        AppLog().Printf("Playback - *** ERROR *** The passphrase does not open '%s'.\n",
                        entry->GetPath().c_str());
        if (view_.Message(kDecryptionError, PageView::Icon::kError, PageView::Buttons::kRetryCancel) !=
            PageView::Answer::kRetry)
            return false;
    }
}

void CPlaybackDlg::SelectRecording(const std::string& path)
{
    if (path.empty())
        return;
    // Nothing happens when the catalogue has no entry for the path.
    if (const EntryPtr entry = cache_.GetEntry(path, false))
        ShowAndSelect(entry);
}

void CPlaybackDlg::ShowAndSelect(const EntryPtr& entry)
{
    int row = RowOf(entry);
    if (row < 0) {
        // An entry that is not shown is inserted at its sorted place; if insertSorted gives a
        // negative row, nothing is selected. The count is updated before selecting so the view
        // knows about the new row.
        row = insertSorted(sortColumn_, sortAscending_, entry, entries_);
        if (row < 0)
            return;
        view_.SetItemCount(entries_.size());
    }
    SetSelection({row}, row, true);
}

void CPlaybackDlg::OpenCommandLineFile(std::string path)
{
    if (path.empty())
        return;
    // A named file the catalogue cannot provide is only logged. Otherwise it is selected, which
    // loads it, and then played.
    if (!cache_.GetEntry(path, false)) {
        AppLog().Printf("Playback - *** ERROR *** The recording '%s' named at start cannot be opened.\n",
                        path.c_str());
        return;
    }
    AppLog().Printf("Playback - Opening the recording '%s' named at start.\n", path.c_str());
    SelectRecording(path);
    OnClickedPlay();
}

// ---- catalogue status, timers, disk space ----

void CPlaybackDlg::StartupQuery(bool asHome)
{
    // A pending file is taken on every call and wins over the query: when one is given, no query
    // runs.
    if (takePendingFile_) {
        std::string pending = takePendingFile_();
        if (!pending.empty())
            return OpenCommandLineFile(pending);
    }
    if (!startQuery_ || !settings_.showAtStartup)
        return;
    // Clearing startQuery_ makes the startup query run at most once, whether the catalogue's ready
    // notice or the progress timer calls first.
    startQuery_ = false;
    if (asHome)
        OnHome();
    else
        RunQueryDialog(false);
}

void CPlaybackDlg::OnCacheStatus(int code, const ZyRCache::StatusBlock* block)
{
    switch (code) {
    // The loading caption is shown only until the first ready notice.
    case ZyRCache::kLoadStarted:
        if (!scanDone_)
            UpdateProgressWindow(nullptr, kLoadingCache);
        break;
    case ZyRCache::kProgress:
        // Each progress notice refreshes the window and starts the 1-second timer again; if the
        // notices stop, OnTimer hides the window and runs the startup query as a browse dialog
        // instead of Home.
        if (progress_.View().IsShown() && block) {
            UpdateProgressWindow(block, kLoadingCache);
            progress_.StartTimer(kProgressTimer, 1000);
        }
        break;
    case ZyRCache::kReady:
        progress_.HideProgress();
        scanDone_ = true;
        progress_.StopTimer(kProgressTimer);
        StartupQuery(true);
        break;
    default:
        break;
    }
}

void CPlaybackDlg::UpdateProgressWindow(const ZyRCache::StatusBlock* block, const std::string& caption)
{
    // The updater is made on first use and then reused, so its state carries over between updates.
    if (!progressUpdate_)
        progressUpdate_ = std::make_unique<ProgressWindowUpdate>(progress_.View(), progressClock_);
    progressUpdate_->UpdateProgressWindow(block, caption);
}

void CPlaybackDlg::OnTimer(int id)
{
    if (id == kDiskTimer)
        return UpdateDiskSpace();
    if (id != kProgressTimer)
        return;
    progress_.StopTimer(kProgressTimer);
    progress_.HideProgress();
    StartupQuery(false);
}

void CPlaybackDlg::UpdateDiskSpace()
{
    // With no folders configured, or if statvfs fails, the label keeps its previous text.
    if (settings_.folders.empty())
        return;
    struct statvfs fs
    {
    };
    if (statvfs(settings_.folders.front().c_str(), &fs) != 0)
        return;
    // Free space is the blocks available to unprivileged users times the fragment size.
    SetLabel(kDiskLabel, DiskSpaceText(uint64_t(fs.f_bavail) * fs.f_frsize));
}

std::string CPlaybackDlg::DiskSpaceText(uint64_t freeBytes)
{
    // Gigabytes are decimal. For example, 5e9 bytes gives 5 GB and 840 hours, shown as "5.000 Gb
    // Approx: 840 hours (GSM).".
    const double gigabytes = double(freeBytes) / 1e9;
    const double hours = gigabytes * 168;
    char text[160];
    if (hours < 1000) {
        std::snprintf(text, sizeof text, "Disk Space Left = %.3f Gb  Approx: %.0f hours (GSM).", gigabytes,
                      hours);
    } else {
        // From 1000 hours up, a comma separates the thousands: 1e10 bytes gives 1680 hours, shown
        // as "1,680". Only one separator is added, so 1,234,567 hours shows as "1234,567".
        const auto whole = static_cast<uint64_t>(hours);
        std::snprintf(text, sizeof text, "Disk Space Left = %.2f Gb  Approx: %llu,%03llu hours (GSM).",
                      gigabytes, static_cast<unsigned long long>(whole / 1000),
                      static_cast<unsigned long long>(whole % 1000));
    }
    return text;
}
