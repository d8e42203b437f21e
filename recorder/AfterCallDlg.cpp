#include "recorder/AfterCallDlg.h"

#include "common/QVRecordFileHdr.h"
#include "recorder/RecorderControl.h"
#include "recorder/RecorderStrings.h"
#include "recorder/Settings.h"
#include "recorder/WindowServices.h"

CAfterCallDlg::CAfterCallDlg(CSettings& settings, RecorderControl& control, WindowServices& services,
                             std::string configFolder)
    : settings_(settings), control_(control), services_(services), configFolder_(std::move(configFolder))
{
}

CAfterCallDlg::~CAfterCallDlg() = default;

void CAfterCallDlg::SetFile(const std::string& path, bool saveCurrent)
{
    if (path.empty())
        return;
    if (asking_ && IsOpen()) {
        waiting_.push_back(path);
        return;
    }
    if (saveCurrent && header_ && !path_.empty()) {
        WriteCallInfo(*header_, hold_, path_, fields_);
        hold_.Release();
        control_.NotifySavedFile(path_);
    }
    // Every recording gets a header object of its own: a loaded one never reads again.
    auto header = std::make_unique<CQVRecordFileHdr>();
    if (header->Load(path, "") <= 0)
        return;
    header_ = std::move(header);
    // Not held (a pass is copying it this instant): the details are written under a lock of
    // their own, as far as the file is still there.
    hold_.Take(path, true);
    fields_ = {LegacyHeader::Text(header_->hdr.callerId), LegacyHeader::Text(header_->hdr.comment),
               header_->hdr.important != 0};
    startTime_ = FormatStartTime(static_cast<std::time_t>(header_->CorrectedStartTime()));
    path_ = path;
    if (IsOpen()) {
        ShowFields();
        controls_.SetText(kComments, {});
    }
}

void CAfterCallDlg::OnInitDialog()
{
    Opened();
    controls_.Enable(kErase, settings_.Flag(Setting::DeleteAllowed));
    comments_ = LoadComments(configFolder_);
    ShowFields();
    RestartCloseTimer();
}

void CAfterCallDlg::ShowFields()
{
    controls_.SetText(kCaller, fields_.caller);
    controls_.SetText(kComment, fields_.comment);
    controls_.SetText(kStartTime, startTime_);
    ShowImportance();
}

void CAfterCallDlg::ShowImportance()
{
    controls_.Show(kNotImportant, fields_.important);
    controls_.Show(kImportant, !fields_.important);
}

void CAfterCallDlg::RestartCloseTimer()
{
    const int seconds = settings_.Get(Setting::PromptAfterTime);
    if (seconds != 0)
        StartTimer(kCloseTimer, seconds * 1000);
}

void CAfterCallDlg::OnToggleImportant()
{
    fields_.important = !fields_.important;
    ShowImportance();
    focus_ = fields_.important ? kNotImportant : kImportant;
    RestartCloseTimer();
}

void CAfterCallDlg::OnCommentSelected(int index)
{
    if (index < 0 || index >= static_cast<int>(comments_.size()))
        return;
    fields_.comment = comments_[index];
    controls_.SetText(kComment, fields_.comment);
}

// The control keeps what was typed: the window shows the control's text after every key.
void CAfterCallDlg::OnCallerChanged(const std::string& text)
{
    fields_.caller = text;
    controls_.SetText(kCaller, text);
    RestartCloseTimer();
}

void CAfterCallDlg::OnCommentChanged(const std::string& text)
{
    fields_.comment = text;
    controls_.SetText(kComment, text);
    RestartCloseTimer();
}

void CAfterCallDlg::OnSave()
{
    if (header_ && !path_.empty() && !WriteCallInfo(*header_, hold_, path_, fields_))
        services_.ShowError(kDetailsNotSaved);
    Finish(kIdOk);
}

void CAfterCallDlg::OnErase()
{
    // The dialog does not close under the question: the countdown answers by itself.
    asking_ = true;
    StopTimer(kCloseTimer);
    services_.AskWithCountdown(RecorderText(text::kDeleteCall),
                               [this](int answer) { OnEraseAnswered(answer); });
}

void CAfterCallDlg::OnEraseAnswered(int answer)
{
    // The dialog may have ended meanwhile (the program closing): then nothing is erased.
    if (!asking_ || !IsOpen())
        return;
    asking_ = false;
    const bool erased = answer == kIdOk && EraseShown();
    // The calls that waited take their turn, each in the same window as it would have.
    std::vector<std::string> waiting;
    waiting.swap(waiting_);
    for (const std::string& path : waiting)
        SetFile(path, true);
    if (erased && path_.empty())
        CloseCancelled();
    else
        RestartCloseTimer();
}

bool CAfterCallDlg::EraseShown()
{
    std::string error;
    if (!services_.MoveToTrash(path_, error)) {
        services_.ShowError("The call could not be erased:\n" + error);
        return false;
    }
    Forget();
    return true;
}

// Nothing is written into a recording the dialog no longer shows.
void CAfterCallDlg::Forget()
{
    hold_.Release();
    header_.reset();
    fields_ = {};
    startTime_.clear();
    path_.clear();
}

void CAfterCallDlg::OnTimer(int id)
{
    if (id == kCloseTimer && IsOpen())
        CloseCancelled();
}

void CAfterCallDlg::CloseCancelled()
{
    fields_ = {};
    startTime_.clear();
    path_.clear();
    Finish(kIdCancel);
}

// The lock goes before the dialog ends: what follows its end (the transfer pass) takes the file.
void CAfterCallDlg::Finish(int result)
{
    hold_.Release();
    StopTimer(kCloseTimer);
    asking_ = false;
    waiting_.clear();
    End(result);
}
