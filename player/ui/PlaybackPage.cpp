/*
 * Builds the Playback page's widgets and hands the page's behaviour to CPlaybackDlg, with the page
 * serving as its view, progress sink and device owner. Buttons and labels are kept in maps by
 * control id and bound through binding_ to the logic's table of controls. Every button, list
 * action, hotkey press and wave double click reaches the logic inside binding_.Act. Notices from
 * the catalogue and the playback device are queued onto the page's thread. The constructor builds
 * and binds every control before OnInitDialog runs, and the destructor detaches the wave,
 * catalogue and hotkeys before the logic's OnDestroy.
 */
#include "player/ui/PlaybackPage.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdlib>
#include <exception>
#include <thread>

#include "player/ui/AudioWaveWidget.h"
#include "player/ui/CallDetailsCtrl.h"
#include "player/ui/GlobalHotkeys.h"
#include "player/ui/ProgressWindow.h"
#include "player/ui/RecordingCommands.h"
#include "ui/IconButton.h"
#include "ui/Icons.h"
#include "ui/WhiteBackground.h"

namespace {

using P = CPlaybackDlg;

// One toolbar button: its control id, the standard icon and the tooltip.
struct ButtonInfo
{
    int id;
    QStyle::StandardPixmap pixmap;
    const char* tooltip;
};

// MakeButtons looks ids up here, so every id it is given needs an entry.
const ButtonInfo kButtons[] = {
    {P::kHome, QStyle::SP_DirHomeIcon, "Return to the location where the calls are stored"},
    {P::kBrowse, QStyle::SP_DirOpenIcon, "Browse for calls"},
    {P::kRefresh, QStyle::SP_BrowserReload, "Refresh the call list"},
    {P::kSearch, QStyle::SP_FileDialogContentsView, "Search for calls"},
    {P::kMailWav, QStyle::SP_DialogYesButton, "Email the call in Windows WAV format"},
    {P::kMailZyr, QStyle::SP_DialogApplyButton, "Email call(s) in native ZYR format"},
    {P::kExportWav, QStyle::SP_DialogSaveButton, "Export call(s) in Windows WAV format"},
    {P::kExportZyr, QStyle::SP_DriveFDIcon, "Export call(s) in native ZYR format"},
    {P::kDelete, QStyle::SP_TrashIcon, "Delete the call(s)"},
    {P::kAnnotate, QStyle::SP_FileDialogDetailedView, "Annotate the call"},
    {P::kImportant, QStyle::SP_MessageBoxWarning, "Mark the call(s) as important"},
    {P::kBack30, QStyle::SP_MediaSkipBackward, "Step the call back 30 seconds"},
    {P::kBack10, QStyle::SP_MediaSeekBackward, "Step the call back 10 seconds"},
    {P::kPlay, QStyle::SP_MediaPlay, "Play the call"},
    {P::kPause, QStyle::SP_MediaPause, "Pause playback of the call"},
    {P::kStop, QStyle::SP_MediaStop, "Stop playing the call"},
    {P::kForward10, QStyle::SP_MediaSeekForward, "Step the call forward 10 seconds"},
    {P::kForward30, QStyle::SP_MediaSkipForward, "Step the call forward 30 seconds"},
    {P::kBookmark, QStyle::SP_FileDialogNewFolder, "Bookmark the call"},
    {P::kBookmarkSpare, QStyle::SP_FileDialogNewFolder, "Bookmark the call"},
    {P::kDeleteBookmark, QStyle::SP_DialogDiscardButton, "Bookmark the call"},
};

// Turns the logic's indicator number into a 16x16 pixmap. Any other number, including the 0 that
// atoi gives for non-numeric text, gives a transparent blank that clears the indicator.
QPixmap IndicatorPixmap(QWidget& w, int icon)
{
    switch (icon) {
    case P::kIconImportant:
        return zyr::ui::DrawIcon(zyr::ui::Glyph::Important).pixmap(16, 16);
    case P::kIconBookmark:
        return w.style()->standardIcon(QStyle::SP_FileDialogNewFolder).pixmap(16, 16);
    case P::kIconComment:
        return w.style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(16, 16);
    case P::kIconEncrypted:
        return zyr::ui::DrawIcon(zyr::ui::Glyph::TrayError).pixmap(16, 16);
    default: {
        QPixmap blank(16, 16);
        blank.fill(Qt::transparent);
        return blank;
    }
    }
}

} // namespace

PlaybackPage::PlaybackPage(ZyRCache& cache, player::CSettings& settings, PagePlayer& player,
                           player::AudioWaveCtrl& wave, PageDialogs& dialogs, QWidget* parent)
    : QWidget(parent), wave_(wave), logic_(cache, settings, player, wave, *this, dialogs, *this),
      cache_(cache), model_(new RecordingsModel(logic_, this)), list_(new CCallDetailsCtrl(this)),
      waveWidget_(new AudioWaveWidget(wave, this)), binding_(logic_, [this] { ShowIndicators(); }),
      commands_(std::make_unique<RecordingCommands>(this, settings.mailCommand))
{
    // The wave control reaches the logic through this pointer until the destructor clears it.
    wave_.SetPage(&logic_);
    zyr::ui::PaintWhite(*this);
    list_->setModel(model_);
    // The nine column widths come from settings, with columns 2 and 3 one wider: a stored 80 shows
    // as 81.
    for (int c = 0; c < 9; ++c)
        list_->setColumnWidth(c, settings.columnWidths[c] + (c == 2 || c == 3 ? 1 : 0));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeButtons({P::kHome, P::kBrowse, P::kRefresh, P::kSearch, P::kMailZyr, P::kMailWav,
                                   P::kExportWav, P::kExportZyr, P::kDelete, P::kAnnotate, P::kImportant}));
    auto* places = new QHBoxLayout;
    // Each label is stored by control id as it is laid out, so BindControls and Label can find it.
    for (int id : {P::kFolderLabel, P::kDiskLabel})
        places->addWidget(labels_[id] = new QLabel(this), 1);
    layout->addLayout(places);
    layout->addWidget(list_, 1);
    auto* details = new QHBoxLayout;
    for (int id : {P::kDateLabel, P::kDurationLabel, P::kPositionLabel})
        details->addWidget(labels_[id] = new QLabel(this));
    details->addStretch(1);
    for (int id :
         {P::kImportantIndicator, P::kBookmarkIndicator, P::kCommentIndicator, P::kEncryptedIndicator})
        details->addWidget(labels_[id] = new QLabel(this));
    layout->addLayout(details);
    layout->addWidget(waveWidget_);
    layout->addWidget(MakeButtons({P::kBack30, P::kBack10, P::kPlay, P::kPause, P::kStop, P::kForward10,
                                   P::kForward30, P::kBookmark, P::kBookmarkSpare, P::kDeleteBookmark}));
    // Connect and BindControls both need the button and label maps that the layout code above has
    // just filled.
    Connect();
    BindControls();

    cache.SetStatusSink([this](int code, const std::string&, const ZyRCache::StatusBlock* block) {
        // Queuing makes OnCacheStatus run on the page's thread, after the sink has returned,
        // whichever thread calls the sink.
        QMetaObject::invokeMethod(
            this, [this, code, block] { logic_.OnCacheStatus(code, block); }, Qt::QueuedConnection);
    });
    // The hotkey handler routes through binding_ like a button, passing the key's virtual-key code
    // to OnHotkey.
    if (settings.allowHotkeys)
        hotkeys_ = std::make_unique<GlobalHotkeys>(
            std::vector<int>{settings.vkRewind, settings.vkPause, settings.vkPlay, settings.vkForward},
            [this](int key) { binding_.Act([&] { logic_.OnHotkey(key); }); });
    // Runs last, once every control, callback and sink is in place, with the current time.
    logic_.OnInitDialog(std::time(nullptr));
}

PlaybackPage::~PlaybackPage()
{
    // The wave control and the catalogue lose their way to the page first and the hotkeys are
    // released, so no notice reaches the logic while OnDestroy stores the list's column widths.
    wave_.SetPage(nullptr);
    cache_.SetStatusSink(nullptr);
    hotkeys_.reset();
    logic_.OnDestroy(list_->ColumnWidths());
}

QWidget* PlaybackPage::MakeButtons(const std::vector<int>& ids)
{
    auto* row = new QWidget(this);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    for (int id : ids) {
        const auto* info = std::find_if(std::begin(kButtons), std::end(kButtons),
                                        [id](const auto& b) { return b.id == id; });
        // Icon and tooltip come from kButtons; the button is stored by id for Connect,
        // BindControls and Button.
        auto* button = new zyr::ui::IconButton(style()->standardIcon(info->pixmap), info->tooltip, row);
        buttons_[id] = button;
        box->addWidget(button);
    }
    box->addStretch(1);
    return row;
}

void PlaybackPage::Connect()
{
    // The mail and export buttons are missing here because ConnectExport wires them straight to
    // the recording commands.
    const std::map<int, void (CPlaybackDlg::*)()> actions = {
        {P::kHome, &P::OnHome},           {P::kBrowse, &P::OnBrowse},
        {P::kRefresh, &P::OnRefresh},     {P::kSearch, &P::OnSearch},
        {P::kDelete, &P::OnDelete},       {P::kAnnotate, &P::OnAnnotate},
        {P::kImportant, &P::OnImportant}, {P::kBack30, &P::OnBack30},
        {P::kBack10, &P::OnBack10},       {P::kPlay, &P::OnClickedPlay},
        {P::kPause, &P::OnPause},         {P::kStop, &P::OnStop},
        {P::kForward10, &P::OnForward10}, {P::kForward30, &P::OnForward30},
        {P::kBookmark, &P::OnBookmark},   {P::kDeleteBookmark, &P::OnDeleteBookmark},
    };
    for (const auto& [id, action] : actions)
        connect(buttons_[id], &QAbstractButton::clicked, this,
                [this, action = action] { binding_.Act([&] { (logic_.*action)(); }); });
    list_->onSort = [this](int column, bool ascending) {
        binding_.Act([&] { logic_.OnSort(column, ascending); });
    };
    list_->onSelection = [this](const std::vector<int>& rows, int focus) {
        binding_.Act([&] { logic_.OnSelectionChanged(rows, focus); });
    };
    list_->onDropFile = [this](const std::string& path) { binding_.Act([&] { logic_.OnDropFile(path); }); };
    list_->onDropDone = [this] { binding_.Act([this] { logic_.OnDropDone(); }); };
    list_->onDoubleClick = [this](int row) { binding_.Act([&] { logic_.OnListDoubleClick(row); }); };
    list_->onBeginEdit = [this](int row, int column) {
        bool may = false;
        // may stays false unless the logic is called and allows the edit.
        binding_.Act([&] { may = logic_.OnBeginEdit(row, column); });
        return may;
    };
    waveWidget_->installEventFilter(this);
    // Select All on the list goes through the logic like every other action.
    auto* selectAll = new QShortcut(QKeySequence::SelectAll, list_);
    connect(selectAll, &QShortcut::activated, this, [this] { binding_.Act([this] { logic_.SelectAll(); }); });
    ConnectExport();
}

void PlaybackPage::ConnectExport()
{
    // These bypass binding_ and pass the selected entries, or the current one for WAV mail, to
    // RecordingCommands.
    connect(buttons_[P::kMailZyr], &QAbstractButton::clicked, this,
            [this] { commands_->EmailRecordings(Selected()); });
    connect(buttons_[P::kMailWav], &QAbstractButton::clicked, this,
            [this] { commands_->EmailRecordingAsWav(logic_.Current()); });
    connect(buttons_[P::kExportWav], &QAbstractButton::clicked, this,
            [this] { commands_->ExportRecordings(Selected()); });
    connect(buttons_[P::kExportZyr], &QAbstractButton::clicked, this,
            [this] { commands_->CopyRecordings(Selected()); });
}

ZyRCache::EntryList PlaybackPage::Selected() const
{
    std::vector<int> rows = logic_.SelectedRows();
    // Sorting gives list order whatever order the rows were selected in, and rows outside the
    // entries are dropped: rows {5, 2, 99} with 10 entries give entries 2 then 5.
    std::sort(rows.begin(), rows.end());
    ZyRCache::EntryList selected;
    for (int row : rows)
        if (row >= 0 && size_t(row) < logic_.Entries().size())
            selected.push_back(logic_.Entries()[row]);
    return selected;
}

bool PlaybackPage::eventFilter(QObject* watched, QEvent* event)
{
    // A double click on the waveform plays, after the control has had it.
    if (watched == waveWidget_ && event->type() == QEvent::MouseButtonDblClick)
        QMetaObject::invokeMethod(
            this, [this] { binding_.Act([this] { logic_.OnWaveDoubleClick(); }); }, Qt::QueuedConnection);
    // The event is never consumed, so the waveform widget still gets its double click.
    return QWidget::eventFilter(watched, event);
}

QAbstractButton* PlaybackPage::Button(int id) const
{
    // An id with no button gives null.
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

QLabel* PlaybackPage::Label(int id) const
{
    const auto it = labels_.find(id);
    return it == labels_.end() ? nullptr : it->second;
}

void PlaybackPage::BindControls()
{
    for (const auto& [id, button] : buttons_)
        binding_.Bind(id, button, false); // the buttons show icons, no captions
    for (int id : {P::kFolderLabel, P::kDiskLabel, P::kDateLabel, P::kDurationLabel, P::kPositionLabel})
        binding_.Bind(id, labels_[id]);
    for (int id :
         {P::kImportantIndicator, P::kBookmarkIndicator, P::kCommentIndicator, P::kEncryptedIndicator})
        binding_.Bind(id, labels_[id], false);
}

void PlaybackPage::ShowIndicators()
{
    const DialogControls& controls = logic_.Controls();
    for (int id :
         {P::kImportantIndicator, P::kBookmarkIndicator, P::kCommentIndicator, P::kEncryptedIndicator}) {
        // The logic's text for an indicator is its icon number. An empty text leaves the last
        // icon, and an unchanged one is not drawn again.
        const std::string& icon = controls.Text(id);
        std::string& shown = indicatorsShown_[id];
        QLabel* label = Label(id);
        if (!label || icon.empty() || icon == shown)
            continue;
        label->setPixmap(IndicatorPixmap(*this, std::atoi(icon.c_str())));
        shown = icon;
    }
}

void PlaybackPage::SetItemCount(size_t)
{
    // The count is not used; the whole model is reset.
    model_->Reset();
}
void PlaybackPage::RedrawRows(int first, int last)
{
    model_->RowsChanged(first, last);
}
void PlaybackPage::ShowSelection(const std::vector<int>& rows, int focus, bool scroll)
{
    list_->ShowSelection(rows, focus, scroll);
}
void PlaybackPage::FocusList()
{
    list_->setFocus();
}

// Qt stacks override cursors, so each true must be matched by a false.
void PlaybackPage::SetWaitCursor(bool on)
{
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

PageView::Answer PlaybackPage::Message(const std::string& text, Icon icon, Buttons buttons)
{
    // kError shows a critical icon and every other icon a warning, titled with the window's title.
    QMessageBox box(icon == Icon::kError ? QMessageBox::Critical : QMessageBox::Warning,
                    window()->windowTitle(), QString::fromStdString(text), QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    if (buttons == Buttons::kRetryCancel)
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
    else if (buttons == Buttons::kOkCancel)
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    else
        box.setStandardButtons(QMessageBox::Ok);
    const int answer = box.exec();
    // Any answer other than Retry or Cancel counts as kOk.
    return answer == QMessageBox::Retry    ? Answer::kRetry
           : answer == QMessageBox::Cancel ? Answer::kCancel
                                           : Answer::kOk;
}

// The work runs on its own thread while this loop keeps the catalogue's reports and the
// progress window going; the user's input waits, so nothing can start another query or
// search until it is done (the progress window of a query also holds the page's window).
void PlaybackPage::RunBusy(const std::function<void()>& work)
{
    QEventLoop loop;
    std::exception_ptr failure;
    // The worker and this thread share failure; the join below orders the worker's write before it
    // is read here.
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The quit is posted to this thread's queue, so if the work ends before exec starts, it
        // waits there and ends the loop as soon as it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    // An exception from the work is rethrown here, on the caller's thread.
    if (failure)
        std::rethrow_exception(failure);
}

ProgressWindow& PlaybackPage::Progress()
{
    // Made on first use as a child of the page, which deletes it.
    if (!progress_)
        progress_ = new ProgressWindow(this);
    return *progress_;
}

ProgressView& PlaybackPage::View()
{
    return Progress();
}

void PlaybackPage::HideProgress()
{
    if (!progress_ || !progress_->isVisible())
        return;
    progress_->hide();
    // Gives the focus back to the page's window once the progress window is hidden.
    window()->activateWindow();
}

void PlaybackPage::StartTimer(int id, int ms)
{
    // One timer per id, made on the first start and reused: starting it again restarts its
    // interval.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { logic_.OnTimer(id); });
    }
    timer->start(ms);
}

void PlaybackPage::StopTimer(int id)
{
    // operator[] leaves a null entry for an id never started, so stopping it does nothing.
    if (QTimer* timer = timers_[id])
        timer->stop();
}

// The manager may tell of a returned block on the device's thread, and of an opening or a
// closing from inside a call of the page: each notice runs later, on the page's thread.
void PlaybackPage::OnDeviceOpen()
{
    QMetaObject::invokeMethod(
        this, [this] { logic_.OnDeviceOpen(); }, Qt::QueuedConnection);
}

void PlaybackPage::OnDeviceBlockDone()
{
    QMetaObject::invokeMethod(
        this, [this] { logic_.OnDeviceBlockDone(); }, Qt::QueuedConnection);
}

void PlaybackPage::OnDeviceClose()
{
    QMetaObject::invokeMethod(
        this, [this] { logic_.OnDeviceClose(); }, Qt::QueuedConnection);
}

void PlaybackPage::ShowError(const std::string& text)
{
    // The text is copied into the queued call, so it outlives the caller's string.
    QMetaObject::invokeMethod(
        this, [this, text] { Message(text, Icon::kError, Buttons::kOk); }, Qt::QueuedConnection);
}
