// The page's changes to recordings (bookmark, important mark, comment, caller ID), deletion
// to the trash, sorting and dropped files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/QVLogger.h"
#include "common/QVSysUtils.h"
#include "platform/Trash.h"
#include "player/PlaybackDlg.h"

namespace {

// Holds the wait cursor for a scope.
class WaitCursor
{
public:
    // The cursor is reset on every way out of the scope, including early returns and exceptions.
    explicit WaitCursor(PageView& view) : view_(view) { view_.SetWaitCursor(true); }
    ~WaitCursor() { view_.SetWaitCursor(false); }

private:
    PageView& view_;
};

bool Writable(const std::string& path)
{
    // Access is checked with the effective ids. A path that does not exist counts as writable,
    // which leaves the later open to report the problem.
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

// Another user's file in a folder with the sticky bit (as /tmp, or a shared 1777 folder):
// the user may write it but not replace it, which a change does when it rewrites the file.
bool OnlyItsOwnerMayReplace(const std::string& path, const std::string& folder)
{
    struct stat file, dir;
    // The answer is false when either stat fails or the folder has no sticky bit.
    if (stat(path.c_str(), &file) != 0 || stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX))
        return false;
    const uid_t me = geteuid();
    // Root is never refused. For example, with user 1000, a file owned by 1001 and a 1777 folder
    // owned by root, the result is true.
    return me != 0 && file.st_uid != me && dir.st_uid != me;
}

// Why the user may not change the recording (nullptr when they may): every change may
// rewrite the file through a new one made beside it, and deleting moves it out of its folder.
const char* WhyUnchangeable(const std::string& path)
{
    // The checks run in order: the file, then its folder, then the sticky-folder rule. A path with
    // no parent folder is checked only on the file.
    if (!Writable(path))
        return CPlaybackDlg::kReadOnlyError;
    const std::string folder = QVSysUtils::GetParentFolder(path);
    if (folder.empty())
        return nullptr;
    if (!Writable(folder))
        return CPlaybackDlg::kReadOnlyFolderError;
    return OnlyItsOwnerMayReplace(path, folder) ? CPlaybackDlg::kOwnerOnlyFolderError : nullptr;
}

// Whether another program holds the recording locked (as our programs lock what they
// write, with an OFD or POSIX lock, or with flock as other programs do), so that a change
// could not open it now.
bool HeldByAnotherProgram(const std::string& path)
{
    // A file that cannot be opened here counts as not held, so its failure surfaces later when it
    // is opened for the change.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The zero-initialised flock struct leaves l_pid at 0, which open file description lock
    // requests require. F_OFD_GETLK reports any lock that would block a whole-file write lock,
    // including traditional POSIX record locks; F_UNLCK means none.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    // flock has no question of its own: the lock is tried on this open file only (which none
    // of ours shares) and let go at once. Where flock is record locking underneath (NFS), the
    // question above has answered already.
    if (!held && flock(fd, LOCK_EX | LOCK_NB) != 0)
        held = errno == EWOULDBLOCK;
    ::close(fd); // lets go of the trial lock too
    // False also covers an flock failure with an error other than EWOULDBLOCK.
    return held;
}

} // namespace

void CPlaybackDlg::ReportSaveError(const std::string& operation, const std::string& path)
{
    AppLog().Printf("ZyRFile: *** ERROR *** Could not save file '%s' (%s)\n", path.c_str(),
                    operation.c_str());
    // The box says the file's state is unknown, because a failed save may have written part of the
    // file.
    view_.Message(kSaveError, PageView::Icon::kError, PageView::Buttons::kOk);
}

bool CPlaybackDlg::RefuseReadOnly(const ZyRFile& file, const std::string& operation, const std::string& path)
{
    // This checks the already opened file, which may be read-only even when the permission checks
    // on its path passed.
    if (!file.IsReadOnly())
        return false;
    AppLog().Printf("ZyRFile: *** ERROR *** File '%s' is read-only (%s)\n", path.c_str(), operation.c_str());
    view_.Message(kReadOnlyError, PageView::Icon::kWarning, PageView::Buttons::kOk);
    return true;
}

bool CPlaybackDlg::RefuseUnchangeable(const std::string& operation, const std::string& path)
{
    const char* why = WhyUnchangeable(path);
    // The lock test runs only when the permissions allow the change, so a file that is both
    // read-only and locked is reported as read-only.
    if (!why && HeldByAnotherProgram(path))
        why = kInUseError;
    if (!why)
        return false;
    // The log line is picked by comparing the message pointer with the constants; anything else
    // falls to the last line, which matches the owner-only folder case.
    const char* line =
        why == kReadOnlyError         ? "ZyRFile: *** ERROR *** File '%s' is read-only (%s)\n"
        : why == kReadOnlyFolderError ? "ZyRFile: *** ERROR *** The folder of file '%s' is read-only (%s)\n"
        : why == kInUseError          ? "ZyRFile: *** ERROR *** File '%s' is in use by another program (%s)\n"
                             : "ZyRFile: *** ERROR *** File '%s' belongs to another user in a folder "
                               "where only the owner may replace it (%s)\n";
    AppLog().Printf(line, path.c_str(), operation.c_str());
    view_.Message(why, PageView::Icon::kWarning, PageView::Buttons::kOk);
    return true;
}

void CPlaybackDlg::AfterChange(const EntryPtr& entry)
{
    // The catalogue reads the changed file again before the row and indicators are redrawn, so
    // they show the saved values.
    cache_.ReloadEntry(entry);
    const int row = RowOf(entry);
    if (row >= 0)
        view_.RedrawRows(row, row);
    UpdateFileIndicators();
}

void CPlaybackDlg::ChangeBookmarks(const std::vector<ZyRFile::Bookmark>& marks, const char* action,
                                   const char* operation)
{
    // Callers check that current_ is set. The order is: permission check, open, read-only check,
    // replace, log, save.
    const EntryPtr entry = current_;
    if (RefuseUnchangeable(operation, entry->GetPath()))
        return;
    ZyRFile file;
    if (!file.Open(entry->GetPath())) {
        AppLog().Printf("ZyRFile: *** ERROR *** Could not open file '%s' for writing (%s)\n",
                        entry->GetPath().c_str(), operation);
        view_.Message(kOpenForWriteError, PageView::Icon::kWarning, PageView::Buttons::kOk);
        return;
    }
    if (RefuseReadOnly(file, operation, entry->GetPath()))
        return;
    // The whole bookmark list is replaced, so an empty list removes them all.
    file.SetBookmarks(marks);
    file.LogAction("%s", action);
    if (!file.Save()) {
        ReportSaveError(operation, entry->GetPath());
        file.Close(false);
        return;
    }
    // After a successful save, ShowAudio decodes the still-open file again and closes it, so the
    // waveform shows the new bookmark list.
    ShowAudio(file);
    AfterChange(entry);
    UpdateTransportButtons();
}

void CPlaybackDlg::OnBookmark()
{
    const auto [start, end] = wave_.GetSelection();
    // A recording holds at most one bookmark here. The selection must be non-empty and
    // non-negative: samples 8000 to 16000 mark the second second at 8000 samples per second. The
    // bookmark's name is empty.
    if (!current_ || HasBookmark(current_) || start == end || start < 0 || end < 0)
        return;
    ChangeBookmarks({{"", start, end}}, "added bookmark", "add bookmark");
}

void CPlaybackDlg::OnDeleteBookmark()
{
    if (!current_ || !HasBookmark(current_))
        return;
    ChangeBookmarks({}, "removed bookmark", "delete bookmark");
}

void CPlaybackDlg::OnImportant()
{
    if (selected_.empty())
        return;
    WaitCursor wait(view_);
    // Since selected_ is sorted, these give the redraw range for the whole selection.
    const int lowest = selected_.front(), highest = selected_.back();
    recsort::EntryList changed;
    // One not read because another program held it is refused below with the reason.
    for (int row : selected_)
        if (size_t(row) < entries_.size() && (entries_[row]->GetState() == ZyRCacheEntry::kLoaded ||
                                              entries_[row]->GetState() == ZyRCacheEntry::kNotRead))
            changed.push_back(entries_[row]);
    // Each recording's flag is flipped on its own, so a mixed selection swaps states rather than
    // all becoming important. Each refusal shows its own box and the rest go on.
    for (const auto& entry : changed) {
        ZyRFile file;
        const std::string& path = entry->GetPath();
        if (RefuseUnchangeable("mark important", path))
            continue;
        if (!file.Open(path)) {
            AppLog().Printf("ZyRFile: *** ERROR *** Could not open file '%s' for writing (mark important)\n",
                            path.c_str());
            view_.Message(kOpenForWriteError, PageView::Icon::kWarning, PageView::Buttons::kOk);
            continue;
        }
        if (RefuseReadOnly(file, "mark important", path))
            continue;
        const bool was = file.GetImportant() != 0;
        file.SetImportant(!was);
        file.LogAction(was ? "Reset important flag" : "Set important flag");
        if (file.Save()) {
            AppLog().Printf("ZyRFile: saving file '%s' (mark important)\n", path.c_str());
            file.Close(false);
        } else {
            ReportSaveError("mark important", path);
            file.Close(false);
        }
    }
    // Every attempted entry is reloaded, including refused ones, so the list shows each file's
    // actual state.
    for (const auto& entry : changed)
        cache_.ReloadEntry(entry);
    view_.RedrawRows(lowest, highest);
    UpdateFileIndicators();
}

void CPlaybackDlg::OnAnnotate()
{
    const EntryPtr entry = current_;
    if (!entry)
        return;
    // Before the reload: a recording held locked would read as not loaded and be passed over
    // without a word.
    if (RefuseUnchangeable("add comment", entry->GetPath()))
        return;
    if (entry->GetState() != ZyRCacheEntry::kLoaded)
        cache_.ReloadEntry(entry);
    if (entry->GetState() != ZyRCacheEntry::kLoaded)
        return;
    const std::string old = entry->GetComment();
    std::string text = old;
    // Cancelling the dialog, or leaving the text unchanged, writes nothing.
    if (!dialogs_.Annotate(text) || text == old)
        return;
    WaitCursor wait(view_);
    ZyRFile file;
    if (!file.Open(entry->GetPath())) {
        AppLog().Printf("ZyRFile: *** ERROR *** Could not open file '%s' for writing (add comment)\n",
                        entry->GetPath().c_str());
        view_.Message(kOpenForWriteError, PageView::Icon::kWarning, PageView::Buttons::kOk);
        return;
    }
    if (RefuseReadOnly(file, "add comment", entry->GetPath()))
        return;
    file.SetHeaderString("Comment", text);
    file.LogAction("Modified comment");
    if (!file.Save()) {
        ReportSaveError("add comment", entry->GetPath());
        file.Close(false);
        return;
    }
    file.Close(false);
    AfterChange(entry);
}

bool CPlaybackDlg::OnBeginEdit(int row, int column)
{
    if (row < 0 || size_t(row) >= entries_.size() ||
        (column != recsort::kCallerId && column != recsort::kComment))
        return false;
    // Only the two editable columns open the editor. The permission check uses the row's own
    // entry.
    return !RefuseUnchangeable("OnValidate", entries_[row]->GetPath());
}

int CPlaybackDlg::OnValidate(int row, int column, const std::string& text)
{
    // The change is written to the current recording; row only chooses which row is redrawn. Text
    // equal to the stored value returns 0 without touching the file.
    const EntryPtr entry = current_;
    if (!entry || (column != recsort::kCallerId && column != recsort::kComment))
        return 0;
    const bool callerId = column == recsort::kCallerId;
    if (text == (callerId ? entry->GetCallerId() : entry->GetComment()))
        return 0;
    if (RefuseUnchangeable("OnValidate", entry->GetPath()))
        return 0;
    ZyRFile file;
    if (!file.Open(entry->GetPath())) {
        AppLog().Printf("ZyRFile: *** ERROR *** Could not open file '%s' for writing (OnValidate).\n",
                        entry->GetPath().c_str());
        view_.Message(kOpenForWriteError, PageView::Icon::kError, PageView::Buttons::kOk);
        return 0;
    }
    if (RefuseReadOnly(file, "OnValidate", entry->GetPath()))
        return 0;
    if (callerId) {
        file.SetCallerId(text);
        file.LogAction("modified caller ID");
    } else {
        file.SetHeaderString("Comment", text);
        file.LogAction("modified comment");
    }
    file.Save();
    file.Close(false);
    cache_.ReloadEntry(entry);
    view_.RedrawRows(row, row);
    UpdateFileIndicators();
    return 1;
}

void CPlaybackDlg::OnDelete()
{
    if (selected_.empty())
        return;
    recsort::EntryList chosen;
    std::vector<std::string> paths;
    // Rows outside the list are skipped, so chosen and paths stay paired index for index.
    for (int row : selected_) {
        if (size_t(row) >= entries_.size())
            continue;
        chosen.push_back(entries_[row]);
        paths.push_back(QVSysUtils::StripLongPathPrefix(entries_[row]->GetPath()));
    }
    if (chosen.empty() || !dialogs_.ConfirmDelete(paths))
        return;
    WaitCursor wait(view_);
    recsort::EntryList gone;
    const char* refusal = nullptr;
    for (size_t i = 0; i < chosen.size(); ++i) {
        // A recording the user may not write is not theirs to delete either, even where its
        // folder would let it be moved.
        const char* why = WhyUnchangeable(paths[i]);
        // A recording the user may not change counts as EACCES without any attempt to move it;
        // MoveToTrash gives 0 on success or an errno value.
        const int error = why ? EACCES : platform::MoveToTrash(paths[i]);
        if (error == 0) {
            gone.push_back(chosen[i]);
            continue;
        }
        AppLog().Printf("ZyRFile: *** ERROR *** Could not move '%s' to the trash: %s.\n", paths[i].c_str(),
                        std::strerror(error));
        // Only permission-type failures raise a box, and only one box appears after the loop, with
        // the last such reason. Other errors, such as ENOENT, are only logged.
        if (why || error == EACCES || error == EPERM || error == EROFS)
            refusal = why ? why : kReadOnlyError;
    }
    if (refusal)
        view_.Message(refusal, PageView::Icon::kWarning, PageView::Buttons::kOk);
    // Only what reached the trash leaves the list; the catalogue drops it when its watch
    // sees the file go.
    std::erase_if(entries_,
                  [&](const EntryPtr& e) { return std::find(gone.begin(), gone.end(), e) != gone.end(); });
    view_.SetItemCount(entries_.size());
    // Clearing the selection goes through OnSelectionChanged with focus -1, which also clears the
    // current recording and its details.
    SetSelection({}, -1, false);
    UpdateFileIndicators();
    UpdateTransportButtons();
}

void CPlaybackDlg::OnSort(int column, bool ascending)
{
    sortColumn_ = column;
    sortAscending_ = ascending;
    WaitCursor wait(view_);
    // Selected entries are remembered by pointer and found again after sorting, so the selection
    // follows the recordings, not their old row numbers. The focus follows the current entry.
    recsort::EntryList remembered;
    for (int row : selected_)
        if (size_t(row) < entries_.size())
            remembered.push_back(entries_[row]);
    sortRecordings(column, entries_, ascending);
    std::vector<int> rows;
    for (const auto& e : remembered)
        rows.push_back(RowOf(e));
    const int focus = current_ ? RowOf(current_) : -1;
    SetSelection(rows, focus, true);
    view_.RedrawRows(0, int(entries_.size()) - 1);
}

void CPlaybackDlg::OnDropFile(const std::string& path)
{
    // Only files the catalogue can provide are taken. Each drop is inserted at its sorted place
    // and selected.
    const EntryPtr entry = cache_.GetEntry(path, false);
    if (!entry)
        return;
    WaitCursor wait(view_);
    ShowAndSelect(entry);
    view_.RedrawRows(0, int(entries_.size()) - 1);
}

void CPlaybackDlg::OnDropDone()
{
    UpdateTransportButtons();
    UpdateFileIndicators();
    view_.SetItemCount(entries_.size());
    if (!entries_.empty()) {
        view_.FocusList();
        // The final sort keeps this selection, because OnSort maps the selected entries to their
        // new rows.
        SetSelection({0}, 0, true);
    }
    OnSort(sortColumn_, sortAscending_);
}

void CPlaybackDlg::UpdateFileIndicators()
{
    const bool rows = !entries_.empty();
    const bool current = current_ != nullptr;
    // Navigation buttons are always enabled; file actions need rows, and mail WAV and annotate
    // also need a current recording.
    for (int id : {kHome, kBrowse, kRefresh, kSearch})
        EnableControl(id, true);
    for (int id : {kMailZyr, kExportWav, kExportZyr, kImportant, kDelete})
        EnableControl(id, rows);
    EnableControl(kMailWav, rows && current);
    EnableControl(kAnnotate, rows && current);
    EnableControl(kBookmarkSpare, false);
    const bool marked = current && HasBookmark(current_);
    // Add-bookmark and delete-bookmark are enabled and shown as opposites, because a recording
    // holds at most one bookmark here.
    EnableControl(kBookmark, rows && current && !marked);
    EnableControl(kDeleteBookmark, rows && current && marked);
    if (current) {
        ShowControl(kBookmark, !marked);
        ShowControl(kDeleteBookmark, marked);
        const std::string comment = current_->GetComment();
        SetIndicator(kImportantIndicator, current_->GetImportant() ? kIconImportant : kIconBlank);
        // A comment made only of whitespace, such as "  \n", shows the blank icon.
        SetIndicator(kCommentIndicator,
                     comment.find_first_not_of(" \t\r\n") != std::string::npos ? kIconComment : kIconBlank);
        SetIndicator(kEncryptedIndicator, current_->IsEncrypted() ? kIconEncrypted : kIconBlank);
        SetIndicator(kBookmarkIndicator, marked ? kIconBookmark : kIconBlank);
    } else {
        // With nothing current, the detail labels and all four indicators are cleared.
        for (int id : {kDateLabel, kDurationLabel, kPositionLabel})
            SetLabel(id, "");
        for (int id : {kImportantIndicator, kBookmarkIndicator, kCommentIndicator, kEncryptedIndicator})
            SetIndicator(id, kIconBlank);
    }
    wave_.Redraw();
}
